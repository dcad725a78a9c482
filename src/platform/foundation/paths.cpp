#include "platform/foundation/paths.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::optional<std::string> temporaryFolder() {
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
        folder = std::string(runtime) + "/zentrova";
    else
        folder = "/tmp/zentrova-" + std::to_string(getuid());

    if (mkdir(folder.c_str(), 0700) == 0)
        chmod(folder.c_str(), 0700); // whatever the umask left
    else if (errno != EEXIST)
        return std::nullopt;

    // Someone else may have made it first (in /tmp anyone can): trust only our own real folder
    // that nobody else can enter.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return folder + "/";
}

std::string preferencesFilePath(const std::string& domain) {
    return homeFolder() + "/Library/Preferences/" + domain + ".plist";
}

} // namespace platform
