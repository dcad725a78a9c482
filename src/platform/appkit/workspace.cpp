#include "platform/appkit/workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QFileInfo>
#include <QObject>
#include <QUrl>

#include "platform/appkit/recorder_internal.h"

namespace platform {

namespace {

constexpr char kLogindService[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindInterface[] = "org.freedesktop.login1.Manager";
constexpr char kPrepareForShutdown[] = "PrepareForShutdown";

Recorder<Workspace::OpenRequest>& recorder() {
    static Recorder<Workspace::OpenRequest> r;
    return r;
}

// Answers the request: records it while recording, else hands accepted ones to the desktop.
bool deliver(Workspace::OpenRequest::Kind kind, const std::string& target, const QUrl& url,
             bool accepted) {
    if (recorder().record({kind, target, accepted}))
        return accepted;
    return accepted && QDesktopServices::openUrl(url);
}

} // namespace

// Turns logind's signal into the workspace's notification, on the main thread.
class PowerOffWatch : public QObject {
    Q_OBJECT
public:
    explicit PowerOffWatch(NotificationCenter& centre) : centre_(centre) {}

    bool watch(const QDBusConnection& bus) {
        unwatch();
        if (!bus.isConnected())
            return false;
        bus_ = bus;
        // Naming the service makes Qt D-Bus match on its owner: a forged signal from any other
        // sender is never delivered.
        watching_ = bus_.connect(
            QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
            QString::fromLatin1(kLogindInterface), QString::fromLatin1(kPrepareForShutdown), this,
            SLOT(prepareForShutdown(bool)));
        return watching_;
    }

    void unwatch() {
        if (watching_)
            bus_.disconnect(QString::fromLatin1(kLogindService), QString::fromLatin1(kLogindPath),
                            QString::fromLatin1(kLogindInterface),
                            QString::fromLatin1(kPrepareForShutdown), this,
                            SLOT(prepareForShutdown(bool)));
        watching_ = false;
    }

public Q_SLOTS:
    void prepareForShutdown(bool starting) {
        // false comes when a shutdown was called off.
        if (starting)
            centre_.post(WorkspaceWillPowerOffNotification);
    }

private:
    NotificationCenter& centre_;
    QDBusConnection bus_{QString()};
    bool watching_ = false;
};

namespace {

struct WorkspaceState {
    NotificationCenter centre;
    PowerOffWatch* watch = nullptr; // made on first use, on the main thread
    bool systemBusTried = false;

    PowerOffWatch& powerOff() {
        if (!watch)
            watch = new PowerOffWatch(centre); // lives as long as the process
        return *watch;
    }
};

WorkspaceState& state() {
    static WorkspaceState* s = new WorkspaceState;
    return *s;
}

} // namespace

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

NotificationCenter& Workspace::notificationCenter() {
    auto& s = state();
    if (!s.systemBusTried) {
        s.systemBusTried = true;
        if (QCoreApplication::instance())
            s.powerOff().watch(QDBusConnection::systemBus());
    }
    return s.centre;
}

bool Workspace::watchPowerOffOnBus(const std::string& address, const std::string& connectionName) {
    auto& s = state();
    s.systemBusTried = true; // the test's bus takes the system bus's place
    return s.powerOff().watch(QDBusConnection::connectToBus(
        QString::fromStdString(address), QString::fromStdString(connectionName)));
}

bool Workspace::openFolder(const std::string& path) {
    const bool isFolder = !path.empty() && QFileInfo(QString::fromStdString(path)).isDir();
    return deliver(OpenRequest::Kind::Folder, path,
                   QUrl::fromLocalFile(QString::fromStdString(path)), isFolder);
}

bool Workspace::openURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool ok = !url.empty() && parsed.isValid() &&
                    (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                     scheme == QLatin1String("mailto")) &&
                    (scheme == QLatin1String("mailto") || !parsed.host().isEmpty());
    return deliver(OpenRequest::Kind::URL, url, parsed, ok);
}

void Workspace::setRecording(bool on) {
    recorder().setOn(on);
}

std::vector<Workspace::OpenRequest> Workspace::recordedRequests() {
    return recorder().items();
}

void Workspace::clearRecorded() {
    recorder().clear();
}

} // namespace platform

#include "workspace.moc"
