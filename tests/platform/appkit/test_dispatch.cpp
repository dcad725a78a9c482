// Main queue, global queue and the main thread's waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include "platform/appkit/dispatch.h"
#include "support/zt_test.h"

using namespace std::chrono_literals;
using platform::GlobalQueue;
using platform::MainQueue;
using platform::RunLoop;
using Clock = std::chrono::steady_clock;

namespace {

// RunLoop::runUntil with a way out: false when the deadline came first.
bool runUntilOrGiveUp(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
    bool gaveUp = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { gaveUp = true; });
    timer.start(deadline);
    RunLoop::runUntil([&] { return gaveUp || done(); });
    return !gaveUp;
}

} // namespace

TEST(MainQueue, AsyncRunsTasksOnTheMainThreadInOrder) {
    std::vector<int> order;
    std::atomic<int> offMain{0};
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            MainQueue::async([&, i] {
                if (!MainQueue::isMainThread())
                    ++offMain;
                order.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(zt_test::waitUntil([&] { return order.size() == 200; }));
    EXPECT_EQ(offMain.load(), 0);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(MainQueue, SyncOnTheMainThreadRunsInline) {
    bool ran = false;
    MainQueue::sync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainQueue, SyncFromAnotherThreadReturnsOnceTheTaskHasRunOnTheMainThread) {
    int value = 0;
    bool onMain = false;
    int seenAfterReturn = -1;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        MainQueue::sync([&] {
            onMain = MainQueue::isMainThread();
            value = 42;
        });
        seenAfterReturn = value;
        returned = true;
    });
    ASSERT_TRUE(zt_test::waitUntil([&] { return returned.load(); }));
    caller.join();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(seenAfterReturn, 42);
}

TEST(MainQueue, SyncFromAnotherThreadIsServedWhileTheMainThreadWaits) {
    std::atomic<bool> finished{false};
    bool onMain = false;
    std::thread caller([&] {
        MainQueue::sync([&] { onMain = MainQueue::isMainThread(); });
        finished = true;
        RunLoop::wake();
    });
    EXPECT_TRUE(runUntilOrGiveUp([&] { return finished.load(); }));
    caller.join();
    EXPECT_TRUE(onMain);
}

TEST(MainQueue, AsyncAfterRunsOnTheMainThreadNoEarlierThanAsked) {
    for (const bool fromMain : {true, false}) {
        SCOPED_TRACE(fromMain ? "from the main thread" : "from another thread");
        std::atomic<bool> ran{false};
        bool onMain = false;
        Clock::time_point asked, at;
        auto schedule = [&] {
            asked = Clock::now();
            MainQueue::asyncAfter(150ms, [&] {
                at = Clock::now();
                onMain = MainQueue::isMainThread();
                ran = true;
            });
        };
        if (fromMain)
            schedule();
        else
            std::thread(schedule).join();
        ASSERT_TRUE(zt_test::waitUntil([&] { return ran.load(); }));
        EXPECT_TRUE(onMain);
        EXPECT_GE(at - asked, 149ms);
    }
}

TEST(GlobalQueue, NoTaskWaitsForAnotherToFinish) {
    // Every task blocks until all of them have started: a queue with fewer threads than tasks
    // never gets there.
    constexpr int kTasks = 32;
    std::mutex mutex;
    std::condition_variable cv;
    int started = 0, finished = 0, starved = 0, onMain = 0;
    for (int i = 0; i < kTasks; ++i)
        GlobalQueue::async([&] {
            std::unique_lock lock(mutex);
            if (MainQueue::isMainThread())
                ++onMain;
            ++started;
            cv.notify_all();
            if (!cv.wait_for(lock, 20s, [&] { return started == kTasks; }))
                ++starved;
            ++finished;
        });
    ASSERT_TRUE(zt_test::waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return finished == kTasks;
        },
        30s));
    EXPECT_EQ(starved, 0);
    EXPECT_EQ(onMain, 0);
}

TEST(GlobalQueue, SyncFromTheMainThreadKeepsTheMainQueueTurning) {
    // The task needs the main thread before it can finish: a caller that simply blocked would
    // wait for itself.
    bool workerOnMain = true, innerOnMain = false;
    GlobalQueue::sync([&] {
        workerOnMain = MainQueue::isMainThread();
        MainQueue::sync([&] { innerOnMain = MainQueue::isMainThread(); });
    });
    EXPECT_FALSE(workerOnMain);
    EXPECT_TRUE(innerOnMain);
}

TEST(GlobalQueue, SyncFromAnotherThreadReturnsOnceTheTaskHasRun) {
    std::atomic<bool> returned{false};
    int value = 0, seenAfterReturn = -1;
    std::thread::id caller, worker;
    std::thread t([&] {
        caller = std::this_thread::get_id();
        GlobalQueue::sync([&] {
            worker = std::this_thread::get_id();
            value = 7;
        });
        seenAfterReturn = value;
        returned = true;
    });
    ASSERT_TRUE(zt_test::waitUntil([&] { return returned.load(); }));
    t.join();
    EXPECT_EQ(seenAfterReturn, 7);
    EXPECT_NE(caller, worker);
}

TEST(RunLoop, RunUntilServesTimersAndPostedEvents) {
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10ms);
    bool posted = false;
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver, [&] { posted = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(runUntilOrGiveUp([&] { return ticks >= 5 && posted; }));
}

TEST(RunLoop, WakeMakesTheMainThreadLookAgain) {
    // The flag changes with no event behind it; only wake() tells the waiting loop.
    std::atomic<bool> waiting{false}, flag{false};
    std::thread setter([&] {
        while (!waiting.load())
            std::this_thread::yield();
        flag = true;
        RunLoop::wake();
    });
    EXPECT_TRUE(runUntilOrGiveUp([&] {
        waiting = true;
        return flag.load();
    }));
    setter.join();
}

TEST(RunLoop, RunUntilOnAnotherThreadReturnsAfterWake) {
    std::atomic<bool> flag{false}, returned{false};
    std::thread waiter([&] {
        RunLoop::runUntil([&] { return flag.load(); });
        returned = true;
    });
    flag = true;
    RunLoop::wake();
    ASSERT_TRUE(zt_test::waitUntil([&] { return returned.load(); }));
    waiter.join();
}

TEST(RunLoop, AWaitInsideATaskRunDuringAWaitReturnsToTheOuterOne) {
    std::vector<std::string> steps;
    bool outerDone = false;
    MainQueue::async([&] {
        steps.push_back("inner begins");
        std::atomic<bool> innerDone{false};
        GlobalQueue::async([&] {
            innerDone = true;
            RunLoop::wake();
        });
        RunLoop::runUntil([&] { return innerDone.load(); });
        steps.push_back("inner ends");
        outerDone = true;
    });
    EXPECT_TRUE(runUntilOrGiveUp([&] { return outerDone; }));
    EXPECT_EQ(steps, (std::vector<std::string>{"inner begins", "inner ends"}));
}
