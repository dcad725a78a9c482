#include "platform/appkit/application.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/appkit/notification_center.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/detached_spawn.h"
#include "platform/foundation/log.h"

namespace platform {

namespace {

struct RelaunchRecording {
    std::mutex mutex;
    bool on = false;
    std::vector<std::vector<std::string>> commands;
};

RelaunchRecording& relaunchRecording() {
    static RelaunchRecording r;
    return r;
}

bool onMainThread() {
    const auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The windows that make up the application: not its alerts and panels, not pop-ups, not
// windows that belong to another window.
bool isApplicationWindow(const QWidget* w) {
    if (!w->isWindow() || w->parentWidget() || !w->testAttribute(Qt::WA_QuitOnClose))
        return false;
    switch (w->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        break;
    }
    return !qobject_cast<const QMessageBox*>(w) && !qobject_cast<const QFileDialog*>(w);
}

// Qt reports the last closed window only inside its own exec() and would quit by itself; the
// delegate decides here instead.
class LastWindowWatch : public QObject {
public:
    explicit LastWindowWatch(std::function<void()> closed)
        : QObject(QCoreApplication::instance()), closed_(std::move(closed)) {}

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Close && object->isWidgetType() &&
            isApplicationWindow(static_cast<QWidget*>(object)))
            // Looked at once the close has been carried out (or refused).
            QMetaObject::invokeMethod(this, closed_, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> closed_;
};

} // namespace

struct Application::Impl {
    std::shared_ptr<ApplicationDelegate> delegate;
    QPointer<QObject> watch;
    bool running = false;
    bool endRequested = false;
    bool terminating = false;

    void hook(Application& app) {
        auto* qapp = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!qapp || watch)
            return;
        qapp->setQuitOnLastWindowClosed(false);
        watch = new LastWindowWatch([&app] { app.impl_->windowClosed(app); });
        qapp->installEventFilter(watch);
    }

    void windowClosed(Application& app) {
        if (!delegate || terminating)
            return;
        for (const QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && isApplicationWindow(w))
                return;
        const auto keep = delegate;
        if (keep->applicationShouldTerminateAfterLastWindowClosed())
            app.terminate();
    }

    void endLoop() {
        endRequested = true;
        if (running)
            QCoreApplication::exit(0);
    }
};

Application& Application::shared() {
    static Application* app = new Application; // outlives every static that might use it
    return *app;
}

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

int Application::main(int& argc, char** argv, const std::function<void()>& launch) {
    // The web engine must be told before the toolkit starts: as root Chromium refuses its
    // sandbox and would end the whole process.
    if (geteuid() == 0)
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qapp(argc, argv);
    const auto& bundle = Bundle::main();
    QCoreApplication::setApplicationName(
        QString::fromStdString(bundle.infoString("CFBundleName").value_or("Zentrova")));
    if (const auto version = bundle.shortVersion())
        QCoreApplication::setApplicationVersion(QString::fromStdString(*version));
    shared().impl_->hook(shared());
    if (launch)
        launch();
    shared().run();
    return 0;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    impl_->delegate = std::move(delegate);
    impl_->hook(*this);
}

std::shared_ptr<ApplicationDelegate> Application::delegate() const {
    return impl_->delegate;
}

int Application::run() {
    if (!onMainThread()) {
        std::fprintf(stderr, "Application::run needs the toolkit's application object and the "
                             "main thread\n");
        std::abort();
    }
    impl_->hook(*this);
    if (const auto d = impl_->delegate)
        d->applicationDidFinishLaunching();
    if (!impl_->endRequested) {
        impl_->running = true;
        QCoreApplication::exec();
        impl_->running = false;
    }
    impl_->endRequested = false;
    impl_->terminating = false;
    return 0;
}

bool Application::isRunning() const {
    return impl_->running;
}

void Application::stop() {
    if (!onMainThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { stop(); }, Qt::QueuedConnection);
        return;
    }
    impl_->endLoop();
}

void Application::terminate() {
    if (!onMainThread()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { terminate(); }, Qt::QueuedConnection);
        return;
    }
    if (impl_->terminating)
        return;
    impl_->terminating = true;
    if (const auto d = impl_->delegate)
        d->applicationWillTerminate();
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification);
    impl_->endLoop();
    if (!impl_->running)
        impl_->terminating = false; // done; the request waits for run()
}

bool Application::relaunch() {
    const auto& bundle = Bundle::main();
    struct stat st {};
    if (stat(bundle.resourcePath().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    log("restart " + bundle.bundleURL());
    std::vector<std::string> argv{bundle.executablePath()};
    {
        auto& r = relaunchRecording();
        std::lock_guard lock(r.mutex);
        if (r.on) {
            r.commands.push_back(std::move(argv));
            return true;
        }
    }
    spawnDetached(argv);
    return true;
}

void Application::setRecordingRelaunches(bool on) {
    auto& r = relaunchRecording();
    std::lock_guard lock(r.mutex);
    r.on = on;
}

std::vector<std::vector<std::string>> Application::recordedRelaunches() {
    auto& r = relaunchRecording();
    std::lock_guard lock(r.mutex);
    return r.commands;
}

void Application::clearRecordedRelaunches() {
    auto& r = relaunchRecording();
    std::lock_guard lock(r.mutex);
    r.commands.clear();
}

void Application::resetForTesting() {
    auto& impl = *shared().impl_;
    impl.delegate.reset();
    if (!impl.running) {
        impl.endRequested = false;
        impl.terminating = false;
    }
}

} // namespace platform
