// Zentrova's entry point. The main window has not landed yet: say so plainly and end.
#include <cstdio>

#include "core/settings_store.h"
#include "platform/foundation/bundle.h"

int main() {
    const auto& bundle = platform::Bundle::main();
    std::printf("Zentrova %s: the main window is not built yet. What works so far: the settings "
                "domain %s (%s), the job-script runner and the zentrova-defaults tool in %s.\n",
                bundle.shortVersion().value_or("?").c_str(), SettingsStore::domainName().c_str(),
                SettingsStore::domainFilePath().c_str(),
                bundle.auxiliaryExecutablePath("zentrova-defaults").c_str());
    return 0;
}
