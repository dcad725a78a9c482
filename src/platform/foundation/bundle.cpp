#include "platform/foundation/bundle.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/property_list.h"

namespace platform {

namespace {

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string executableOfThisProcess() {
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0)
        return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

std::string readWholeFile(const std::string& path) {
    std::string out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[16384];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return out;
}

std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}

// Bundles handed out by main() stay alive, so a reference taken before a test swaps the main
// bundle never dangles.
std::vector<std::unique_ptr<Bundle>>& mainBundles() {
    static std::vector<std::unique_ptr<Bundle>> bundles;
    return bundles;
}

} // namespace

Bundle::Bundle(std::string bundlePath) : path_(std::move(bundlePath)) {
    while (path_.size() > 1 && path_.back() == '/')
        path_.pop_back();
}

const Bundle& Bundle::main() {
    std::lock_guard lock(mainMutex());
    auto& bundles = mainBundles();
    if (bundles.empty()) {
        // <bundle>/Contents/MacOS/<executable>
        const std::string exe = executableOfThisProcess();
        bundles.push_back(std::make_unique<Bundle>(parentFolder(parentFolder(parentFolder(exe)))));
    }
    return *bundles.back();
}

void Bundle::setMainForTesting(const std::string& bundlePath) {
    std::lock_guard lock(mainMutex());
    mainBundles().push_back(std::make_unique<Bundle>(bundlePath));
}

std::string Bundle::bundleURL() const {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path_) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xF];
        }
    }
    return url + "/";
}

std::string Bundle::contentsPath() const {
    return path_ + "/Contents";
}

std::string Bundle::resourcePath() const {
    return contentsPath() + "/Resources";
}

std::string Bundle::executablePath() const {
    return auxiliaryExecutablePath(infoString("CFBundleExecutable").value_or("Zentrova"));
}

std::string Bundle::auxiliaryExecutablePath(const std::string& name) const {
    return contentsPath() + "/MacOS/" + name;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name,
                                                   const std::string& type) const {
    std::string path = resourcePath();
    if (name.empty() || name.front() != '/')
        path += '/';
    path += name;
    if (!type.empty())
        path += (type.front() == '.' ? "" : ".") + type;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return path;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    const auto info = parsePropertyList(readWholeFile(contentsPath() + "/Info.plist"));
    if (!info || !info->is(PropertyValue::Kind::Dictionary))
        return std::nullopt;
    const auto it = info->entries().find(key);
    if (it == info->entries().end() || !it->second.is(PropertyValue::Kind::String))
        return std::nullopt;
    return it->second.text();
}

std::string Bundle::bundleIdentifier() const {
    return infoString("CFBundleIdentifier").value_or("org.zentrova.app");
}

std::optional<std::string> Bundle::shortVersion() const {
    return infoString("CFBundleShortVersionString");
}

} // namespace platform
