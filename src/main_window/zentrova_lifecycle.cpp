#include "main_window/zentrova.h"

#include "core/settings_store.h"
#include "platform/appkit/application.h"
#include "platform/appkit/dispatch.h"

void Zentrova::quit_app(platform::Sender) {
    SettingsStore::removeWithPrefix("dl-");
    // Nobody waits for "exitapp": the application may end before the script has run.
    platform::GlobalQueue::async([keep = self()]() mutable {
        keep->syncShellExec(keep->scriptPath(), {"exitapp"});
        // The controller's widgets live on the main thread: let a last reference go there.
        platform::MainQueue::async([keep = std::move(keep)] {});
    });
    // Runs the delegate's will-terminate handler, which sweeps and sends "exitapp" once more.
    platform::Application::shared().terminate();
}

// Powering off: end the event loop without the will-terminate handler.
void Zentrova::AppShutdown(const platform::Notification&) {
    platform::Application::shared().stop();
}
