#include "platform/foundation/process_info.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// os-release(5): KEY=value, the value maybe in single or double quotes, with backslash escapes
// inside double quotes.
std::map<std::string, std::string> parseOsRelease(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string key = line.substr(0, eq);
        std::string raw = line.substr(eq + 1), value;
        if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
            const char quote = raw[0];
            for (std::size_t i = 1; i < raw.size() && raw[i] != quote; ++i) {
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size())
                    ++i;
                value += raw[i];
            }
        } else {
            value = raw;
        }
        fields[key] = trim(value);
    }
    return fields;
}

struct PasswdEntry {
    bool found = false;
    std::string name, gecos;
};

PasswdEntry passwdEntry() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    PasswdEntry e;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found) {
        e.found = true;
        e.name = found->pw_name ? found->pw_name : "";
        e.gecos = found->pw_gecos ? found->pw_gecos : "";
    }
    return e;
}

} // namespace

int ProcessInfo::processIdentifier() {
    return static_cast<int>(getpid());
}

std::string ProcessInfo::systemVersionText(const std::string& osReleaseText,
                                           const std::string& kernelRelease) {
    const auto fields = parseOsRelease(osReleaseText);
    std::string version;
    for (const char* key : {"VERSION_ID", "VERSION", "PRETTY_NAME", "NAME"}) {
        const auto it = fields.find(key);
        if (it != fields.end() && !it->second.empty()) {
            version = it->second;
            break;
        }
    }
    if (version.empty())
        version = "Linux";
    const std::string build = kernelRelease.empty() ? "unknown" : kernelRelease;
    return "Version " + version + " (Build " + build + ")";
}

std::string ProcessInfo::operatingSystemVersionString() {
    std::string osRelease = readText("/etc/os-release");
    if (osRelease.empty())
        osRelease = readText("/usr/lib/os-release");
    utsname u{};
    const std::string kernel = uname(&u) == 0 ? u.release : "";
    return systemVersionText(osRelease, kernel);
}

std::string ProcessInfo::fullNameFromGecos(const std::string& gecos, const std::string& login) {
    const std::string name = trim(gecos.substr(0, gecos.find(',')));
    return name.empty() ? login : name;
}

std::string ProcessInfo::userName() {
    const auto e = passwdEntry();
    if (e.found && !e.name.empty())
        return e.name;
    return std::to_string(getuid());
}

std::string ProcessInfo::fullUserName() {
    const auto e = passwdEntry();
    if (!e.found)
        return userName();
    return fullNameFromGecos(e.gecos, e.name);
}

std::string ProcessInfo::homeDirectory() {
    return homeFolder();
}

std::optional<std::string> ProcessInfo::languageOfLocale(const std::string& localeName) {
    // language[_territory][.codeset][@modifier]
    const std::string lang = localeName.substr(0, localeName.find_first_of("_.@"));
    if (lang.empty() || lang == "C" || lang == "POSIX" || lang.size() > 8)
        return std::nullopt;
    std::string code;
    for (char c : lang) {
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return std::nullopt;
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return code;
}

std::optional<std::string> ProcessInfo::languageCode() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return languageOfLocale(v);
    }
    return std::nullopt;
}

std::optional<std::string> ProcessInfo::shortVersion() {
    return Bundle::main().shortVersion();
}

} // namespace platform
