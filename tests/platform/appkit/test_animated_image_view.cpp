// AnimatedImageView: size and place in its host, the frame it shows, playing on the main thread
// with the image's delays and play count, and start and stop that keep to their state.

#include <chrono>
#include <cstdlib>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include "apng_fixtures.h"
#include "platform/appkit/animated_image_view.h"
#include "support/zt_test.h"

using namespace apng_test;
using namespace std::chrono_literals;
using platform::AnimatedImage;
using platform::AnimatedImageView;
using Clock = std::chrono::steady_clock;

namespace {

// dispose-blend.png (12 x 10, 8 different frames) with these frame delays in milliseconds, one
// after another round the frames, and this play count.
std::shared_ptr<const AnimatedImage> timed(std::vector<std::uint16_t> delaysMs,
                                           std::uint32_t plays) {
    auto chunks = chunksOf(readBytes(fixture("dispose-blend.png")));
    set32(nth(chunks, "acTL").data, 4, plays);
    std::size_t n = 0;
    for (auto& c : chunks)
        if (c.type == "fcTL") {
            set16(c.data, 20, delaysMs[n++ % delaysMs.size()]);
            set16(c.data, 22, 1000);
        }
    auto image = decode(assemble(chunks));
    EXPECT_TRUE(image);
    return image;
}

QWidget& widgetOf(const AnimatedImageView& view) {
    auto* w = static_cast<QWidget*>(view.nativeWidget());
    if (!w)
        std::abort(); // every test here keeps its views' widgets
    return *w;
}

// What the view paints, against a frame of its image; both premultiplied as painting is.
::testing::AssertionResult showsFrame(const AnimatedImageView& view, std::size_t index) {
    const AnimatedImage& image = *view.image();
    const QImage want = QImage(image.frame(index).rgba.data(), image.width(), image.height(),
                               image.width() * 4, QImage::Format_RGBA8888)
                            .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Painted on transparent pixels: without the host's background that shows through it.
    QImage got(widgetOf(view).size(), QImage::Format_ARGB32_Premultiplied);
    got.fill(Qt::transparent);
    widgetOf(view).render(&got, QPoint(), QRegion(), QWidget::DrawChildren);
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "painted size differs";
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x) {
            const QRgb a = got.pixel(x, y), b = want.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                std::abs(qBlue(a) - qBlue(b)) > 1 || std::abs(qAlpha(a) - qAlpha(b)) > 1)
                return ::testing::AssertionFailure()
                       << "frame " << index << " differs at (" << x << "," << y << "): painted "
                       << QColor::fromRgba(a).name(QColor::HexArgb).toStdString() << ", frame "
                       << QColor::fromRgba(b).name(QColor::HexArgb).toStdString();
        }
    return ::testing::AssertionSuccess();
}

struct Tick {
    std::size_t frame;
    bool onMainThread;
    Clock::time_point at;
};

// Records every frame change of a view.
struct Recorder {
    std::vector<Tick> ticks;
    void watch(AnimatedImageView& view) {
        view.setFrameHandler([this](std::size_t i) {
            ticks.push_back({i, QThread::currentThread() == qApp->thread(), Clock::now()});
        });
    }
    std::vector<std::size_t> frames() const {
        std::vector<std::size_t> out;
        for (const auto& t : ticks)
            out.push_back(t.frame);
        return out;
    }
};

class AnimatedImageViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_ = std::make_unique<QWidget>();
        host_->resize(128, 128);
        host_->show();
    }
    void* host() { return static_cast<QWidget*>(host_.get()); }
    std::unique_ptr<QWidget> host_;
};

TEST_F(AnimatedImageViewTest, OnNothingHasNoSizeAndShowsNothing) {
    AnimatedImageView view;
    EXPECT_FALSE(view.image());
    EXPECT_EQ(view.width(), 0);
    EXPECT_EQ(view.height(), 0);
    view.attachTo(host());
    EXPECT_EQ(view.superview(), host());
    EXPECT_EQ(widgetOf(view).size(), QSize(0, 0));
    EXPECT_FALSE(view.isPlaying());
    view.startPlaying();
    view.stopPlaying();
    EXPECT_FALSE(view.isPlaying());
}

TEST_F(AnimatedImageViewTest, HasTheImageSizeAtTheHostOriginUnscaled) {
    AnimatedImageView view(AnimatedImage::fromFile(fixture("dispose-blend.png")));
    EXPECT_EQ(view.width(), 12);
    EXPECT_EQ(view.height(), 10);
    EXPECT_EQ(view.superview(), nullptr);
    view.attachTo(host());
    EXPECT_EQ(view.superview(), host());
    EXPECT_EQ(widgetOf(view).parentWidget(), host_.get());
    EXPECT_EQ(widgetOf(view).geometry(), QRect(0, 0, 12, 10)); // the host is 128 x 128
    EXPECT_EQ(view.x(), 0);
    EXPECT_EQ(view.y(), 0);
    EXPECT_TRUE(widgetOf(view).isVisible());
}

TEST_F(AnimatedImageViewTest, ShowsTheFirstFrameAndWaitsForStart) {
    AnimatedImageView idle(timed({10}, 0));
    AnimatedImageView other(timed({10}, 0));
    Recorder idleTicks;
    idleTicks.watch(idle);
    idle.attachTo(host());
    other.attachTo(host());
    EXPECT_TRUE(showsFrame(idle, 0));
    EXPECT_FALSE(showsFrame(idle, 1)); // the frames do differ

    other.startPlaying();
    ASSERT_TRUE(zt_test::waitUntil([&] { return other.currentFrame() >= 4; }));
    EXPECT_FALSE(idle.isPlaying());
    EXPECT_EQ(idle.currentFrame(), 0u);
    EXPECT_TRUE(idleTicks.ticks.empty());
    EXPECT_TRUE(showsFrame(idle, 0));
}

TEST_F(AnimatedImageViewTest, PlaysEveryFrameOnTheMainThreadForThePlayCount) {
    AnimatedImageView view(timed({10}, 2));
    Recorder rec;
    rec.watch(view);
    view.attachTo(host());
    view.startPlaying();
    EXPECT_TRUE(view.isPlaying());
    ASSERT_TRUE(zt_test::waitUntil([&] { return !view.isPlaying(); }));

    const std::vector<std::size_t> twice = {1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(rec.frames(), twice);
    for (const auto& t : rec.ticks)
        EXPECT_TRUE(t.onMainThread);
    EXPECT_EQ(view.currentFrame(), 7u); // it stays on the last frame
    EXPECT_TRUE(showsFrame(view, 7));
}

TEST_F(AnimatedImageViewTest, HoldsEachFrameForItsOwnDelay) {
    const std::vector<std::uint16_t> delays = {15, 60, 30};
    AnimatedImageView view(timed(delays, 1));
    Recorder rec;
    rec.watch(view);
    const auto started = Clock::now();
    view.startPlaying();
    ASSERT_TRUE(zt_test::waitUntil([&] { return !view.isPlaying(); }));
    ASSERT_EQ(rec.ticks.size(), 7u);
    // A loaded machine may show a frame late, never early (1 ms for the timer's rounding).
    auto shownAt = started;
    for (std::size_t i = 0; i < rec.ticks.size(); ++i) {
        const auto held = rec.ticks[i].at - shownAt;
        EXPECT_GE(held, std::chrono::milliseconds(delays[i % delays.size()]) - 1ms)
            << "frame " << i;
        shownAt = rec.ticks[i].at;
    }
}

TEST_F(AnimatedImageViewTest, StartAndStopDoNothingInTheirOwnState) {
    AnimatedImageView view(timed({10}, 0));
    AnimatedImageView other(timed({10}, 0));
    Recorder rec;
    rec.watch(view);
    view.startPlaying();
    ASSERT_TRUE(zt_test::waitUntil([&] { return view.currentFrame() == 3; }));
    view.startPlaying(); // no restart, no second timer
    EXPECT_EQ(view.currentFrame(), 3u);
    ASSERT_TRUE(zt_test::waitUntil([&] { return rec.ticks.size() >= 12; }));
    for (std::size_t i = 0; i < rec.ticks.size(); ++i)
        ASSERT_EQ(rec.ticks[i].frame, (i + 1) % 8) << "tick " << i;

    view.stopPlaying();
    const std::size_t stoppedOn = view.currentFrame(), ticks = rec.ticks.size();
    view.stopPlaying();
    EXPECT_FALSE(view.isPlaying());
    other.startPlaying();
    ASSERT_TRUE(zt_test::waitUntil([&] { return other.currentFrame() >= 5; }));
    EXPECT_EQ(view.currentFrame(), stoppedOn);
    EXPECT_EQ(rec.ticks.size(), ticks);

    view.startPlaying(); // resumes where it stopped
    ASSERT_TRUE(zt_test::waitUntil([&] { return rec.ticks.size() > ticks; }));
    EXPECT_EQ(rec.ticks[ticks].frame, (stoppedOn + 1) % 8);
}

TEST_F(AnimatedImageViewTest, StartAfterThePlayCountRanOutPlaysItAgain) {
    AnimatedImageView view(timed({10}, 1));
    Recorder rec;
    rec.watch(view);
    view.startPlaying();
    ASSERT_TRUE(zt_test::waitUntil([&] { return !view.isPlaying(); }));
    ASSERT_EQ(rec.ticks.size(), 7u);
    view.startPlaying();
    EXPECT_TRUE(view.isPlaying());
    EXPECT_EQ(view.currentFrame(), 0u);
    ASSERT_TRUE(zt_test::waitUntil([&] { return !view.isPlaying(); }));
    EXPECT_EQ(rec.ticks.size(), 7u + 8u);
    EXPECT_EQ(view.currentFrame(), 7u);
}

TEST_F(AnimatedImageViewTest, TakenOutOfItsHostAndReleased) {
    auto view = std::make_unique<AnimatedImageView>(timed({10}, 0));
    view->attachTo(host());
    view->startPlaying();
    view->stopPlaying();
    view->detach();
    EXPECT_EQ(view->superview(), nullptr);
    EXPECT_EQ(widgetOf(*view).parentWidget(), nullptr);
    EXPECT_FALSE(widgetOf(*view).isVisible()); // not a window of its own either
    EXPECT_TRUE(host_->findChildren<QWidget*>().empty());

    view->attachTo(host());
    EXPECT_EQ(host_->findChildren<QWidget*>().size(), 1u);
    view.reset(); // the view goes, and its widget with it
    EXPECT_TRUE(host_->findChildren<QWidget*>().empty());
}

TEST_F(AnimatedImageViewTest, HostThatGoesAwayStopsThePlaying) {
    AnimatedImageView view(timed({10}, 0));
    view.attachTo(host());
    view.startPlaying();
    host_.reset();
    EXPECT_FALSE(view.isPlaying());
    EXPECT_EQ(view.nativeWidget(), nullptr);
    view.startPlaying();
    EXPECT_FALSE(view.isPlaying());
    EXPECT_EQ(view.width(), 12); // it still tells its image's size
}

} // namespace
