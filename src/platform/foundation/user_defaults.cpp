#include "platform/foundation/user_defaults.h"

// One domain file, shared by processes that never talk to each other:
// - a read stats the file and re-parses only when its identity (device, inode, size,
//   modification time) changed;
// - a write holds an exclusive flock on "<file>.lock", re-reads, changes, writes "<file>.tmp",
//   fsyncs it and renames it over the file, so a reader or a crash only ever sees a whole file;
// - a file that does not parse is moved aside, never overwritten, and the domain reads empty.

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/bundle.h"
#include "platform/foundation/paths.h"

namespace platform {

namespace {

struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;

    static FileIdentity of(const struct stat& st) {
        FileIdentity id;
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        id.size = st.st_size;
        id.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return id;
    }
    bool operator==(const FileIdentity& o) const {
        if (exists != o.exists)
            return false;
        return !exists || (dev == o.dev && ino == o.ino && size == o.size && mtimeNs == o.mtimeNs);
    }
};

std::int64_t wallClockNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// File times come from a coarse clock, and a freed inode can come back at once: two writes in
// the same tick can leave files with one identity. A file read this soon after its last change
// is therefore read again next time, whatever its identity says.
constexpr std::int64_t kRacyWindowNs = 2'000'000'000;

bool readAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void makeFolders(const std::string& folder) {
    if (folder.empty() || folder == "/" || folder == ".")
        return;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0)
        return;
    makeFolders(parentFolder(folder));
    mkdir(folder.c_str(), 0700);
}

// Desktop frameworks read "YES", "true", "1" ... as true: after blanks, a sign and zeros, the
// first character decides.
bool textAsBoolean(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    while (i < s.size() && s[i] == '0')
        ++i;
    if (i == s.size())
        return false;
    const char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// A decimal number at the start of the text (blanks before it skipped); 0 when none.
double textAsNumber(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
        ++i;
    if (i < s.size() && s[i] == '+')
        ++i;
    double v = 0;
    const auto res = std::from_chars(s.data() + i, s.data() + s.size(), v);
    return res.ec == std::errc() ? v : 0.0;
}

} // namespace

struct UserDefaults::Impl {
    std::string path, lockPath, tempPath, folder;
    bool readOnly = false;

    // The cached domain, as last read from (or written to) the file.
    mutable std::mutex mutex;
    mutable bool loaded = false;
    mutable bool trusted = false; // identity alone may tell whether the file changed
    mutable bool parsed = false;  // the file is there and reads as a domain
    mutable FileIdentity identity;
    mutable FileIdentity reportedBad; // a bad file already told about and left in place
    mutable PropertyValue::Dictionary values;

    std::mutex observerMutex;
    std::map<ObserverToken, std::pair<std::string, std::function<void(const std::string&)>>>
        observers;
    ObserverToken nextToken = 1;

    enum class Refresh { Ok, Corrupt };

    // With `mutex` held. Brings the cache up to the file; Corrupt (and `bad` set) when the file
    // does not parse and has not been dealt with yet.
    Refresh refreshLocked(FileIdentity& bad) const {
        const std::int64_t now = wallClockNs(); // before the stat: see kRacyWindowNs
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            values.clear();
            identity = FileIdentity{};
            loaded = true;
            trusted = true;
            parsed = false;
            return Refresh::Ok;
        }
        if (loaded && trusted && identity == FileIdentity::of(st))
            return Refresh::Ok;

        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) { // gone between stat and open, or not ours to read
            values.clear();
            identity = FileIdentity{};
            loaded = true;
            trusted = false;
            parsed = false;
            return Refresh::Ok;
        }
        struct stat fst {};
        std::string bytes;
        const bool ok = fstat(fd, &fst) == 0 && readAll(fd, bytes);
        close(fd);
        const FileIdentity id = ok ? FileIdentity::of(fst) : FileIdentity{};
        loaded = true;
        identity = id;
        trusted = ok && now - id.mtimeNs > kRacyWindowNs;
        values.clear();
        parsed = false;
        if (!ok)
            return Refresh::Ok;
        if (bytes.empty()) { // an empty file holds no keys
            parsed = true;
            return Refresh::Ok;
        }
        auto root = parsePropertyList(bytes);
        if (root && root->is(PropertyValue::Kind::Dictionary)) {
            values = std::move(root->entries());
            parsed = true;
            return Refresh::Ok;
        }
        if (reportedBad.exists && reportedBad == id)
            return Refresh::Ok;
        bad = id;
        return Refresh::Corrupt;
    }

    // Moves a file that does not parse aside, under the lock (a writer must not replace it in
    // between, or the good file would go). Never overwrites an earlier one.
    void moveAside(const FileIdentity& bad) const {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !(FileIdentity::of(st) == bad))
            return; // already replaced or moved by someone else
        if (!readOnly) {
            char stamp[32];
            const std::time_t t = std::time(nullptr);
            std::tm tm{};
            localtime_r(&t, &tm);
            std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
            const std::string base = path + ".corrupt-" + stamp;
            for (int n = 0; n < 1000; ++n) {
                const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
                if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) ==
                    0) {
                    std::fprintf(stderr,
                                 "zentrova: settings file %s does not parse; moved it to %s and "
                                 "started empty\n",
                                 path.c_str(), aside.c_str());
                    return;
                }
                if (errno != EEXIST)
                    break;
            }
        }
        if (!readOnly)
            std::fprintf(stderr, "zentrova: settings file %s does not parse; reading it as empty\n",
                         path.c_str());
        reportedBad = bad;
    }

    int takeLock() const {
        makeFolders(folder);
        const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return -1;
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        return fd;
    }

    static void releaseLock(int fd) {
        if (fd >= 0) {
            flock(fd, LOCK_UN);
            close(fd);
        }
    }

    // Runs f over the cache brought up to the file, with `mutex` held.
    template <typename F> auto withFresh(F f) const {
        for (int attempt = 0;; ++attempt) {
            std::unique_lock lock(mutex);
            FileIdentity bad;
            if (refreshLocked(bad) == Refresh::Ok || attempt >= 3)
                return f();
            lock.unlock();
            if (readOnly) {
                lock.lock();
                moveAside(bad);
                continue;
            }
            const int lfd = takeLock();
            {
                std::lock_guard again(mutex);
                moveAside(bad);
            }
            releaseLock(lfd);
        }
    }

    // With the file lock held: the cache up to the file, a bad file moved aside.
    PropertyValue::Dictionary currentUnderFileLock() const {
        std::lock_guard lock(mutex);
        for (int attempt = 0; attempt < 3; ++attempt) {
            FileIdentity bad;
            if (refreshLocked(bad) == Refresh::Ok)
                break;
            moveAside(bad);
        }
        return values;
    }

    bool writeFile(const PropertyValue::Dictionary& domain, FileIdentity& written) const {
        const std::string xml = xmlPropertyList(PropertyValue::dictionary(domain));
        const int fd =
            open(tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "zentrova: cannot write %s: %s\n", tempPath.c_str(),
                         std::strerror(errno));
            return false;
        }
        struct stat st {};
        const bool ok = writeAll(fd, xml) && fsync(fd) == 0 && fstat(fd, &st) == 0;
        close(fd);
        if (!ok || rename(tempPath.c_str(), path.c_str()) != 0) {
            std::fprintf(stderr, "zentrova: cannot write %s: %s\n", path.c_str(),
                         std::strerror(errno));
            unlink(tempPath.c_str());
            return false;
        }
        written = FileIdentity::of(st); // rename keeps inode, size and modification time
        return true;
    }

    // Changes the domain under the file lock. `change` edits the domain, lists the keys to
    // notify, and says whether anything changed (nothing changed: no file write).
    bool mutate(
        const std::function<bool(PropertyValue::Dictionary&, std::vector<std::string>&)>& change) {
        std::vector<std::string> touched;
        bool stored = false;
        if (!readOnly) {
            const int lfd = takeLock();
            PropertyValue::Dictionary domain = currentUnderFileLock();
            stored = true;
            if (change(domain, touched)) {
                FileIdentity written;
                stored = writeFile(domain, written);
                if (stored) {
                    std::lock_guard lock(mutex);
                    values = std::move(domain);
                    identity = written;
                    loaded = true;
                    parsed = true;
                    trusted = false; // just written: inside the racy window
                }
            }
            releaseLock(lfd);
        }
        notify(touched);
        return stored;
    }

    void notify(const std::vector<std::string>& keys) {
        if (keys.empty())
            return;
        std::vector<std::pair<std::string, std::function<void(const std::string&)>>> calls;
        {
            std::lock_guard lock(observerMutex);
            for (const auto& key : keys)
                for (const auto& [token, entry] : observers)
                    if (entry.first == key)
                        calls.emplace_back(key, entry.second);
        }
        for (const auto& [key, fn] : calls)
            fn(key);
    }
};

// ---- the standard domain ----------------------------------------------------------------------

namespace {
std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
// Instances handed out stay alive after a reset, so no reference taken earlier dangles.
std::vector<std::unique_ptr<UserDefaults>>& standardInstances() {
    static std::vector<std::unique_ptr<UserDefaults>> v;
    return v;
}
bool& standardStale() {
    static bool stale = true;
    return stale;
}
} // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& all = standardInstances();
    if (standardStale() || all.empty()) {
        all.push_back(
            std::make_unique<UserDefaults>(preferencesFilePath(Bundle::main().bundleIdentifier())));
        standardStale() = false;
    }
    return *all.back();
}

void UserDefaults::resetStandard() {
    std::lock_guard lock(standardMutex());
    standardStale() = true;
}

// ---- the domain -------------------------------------------------------------------------------

UserDefaults::UserDefaults(std::string domainFilePath)
    : UserDefaults(std::move(domainFilePath), Access::ReadWrite) {}

UserDefaults::UserDefaults(std::string domainFilePath, Access access)
    : impl_(std::make_unique<Impl>()) {
    impl_->path = std::move(domainFilePath);
    impl_->lockPath = impl_->path + ".lock";
    impl_->tempPath = impl_->path + ".tmp";
    impl_->folder = parentFolder(impl_->path);
    impl_->readOnly = access == Access::ReadOnly;
}

UserDefaults::~UserDefaults() = default;

const std::string& UserDefaults::filePath() const {
    return impl_->path;
}

std::optional<PropertyValue> UserDefaults::value(const std::string& key) const {
    return impl_->withFresh([&]() -> std::optional<PropertyValue> {
        const auto it = impl_->values.find(key);
        if (it == impl_->values.end())
            return std::nullopt;
        return it->second;
    });
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    return impl_->withFresh([&]() -> std::optional<std::string> {
        const auto it = impl_->values.find(key);
        if (it == impl_->values.end())
            return std::nullopt;
        const PropertyValue& v = it->second;
        switch (v.kind()) {
        case PropertyValue::Kind::String:
            return v.text();
        case PropertyValue::Kind::Boolean:
            return v.flag() ? "1" : "0";
        case PropertyValue::Kind::Integer:
            return std::to_string(v.integerValue());
        case PropertyValue::Kind::Real:
            return shortestDecimal(v.realValue());
        default:
            return std::nullopt;
        }
    });
}

bool UserDefaults::boolean(const std::string& key) const {
    return impl_->withFresh([&]() {
        const auto it = impl_->values.find(key);
        if (it == impl_->values.end())
            return false;
        const PropertyValue& v = it->second;
        switch (v.kind()) {
        case PropertyValue::Kind::Boolean:
            return v.flag();
        case PropertyValue::Kind::Integer:
            return v.integerValue() != 0;
        case PropertyValue::Kind::Real:
            return v.realValue() != 0.0;
        case PropertyValue::Kind::String:
            return textAsBoolean(v.text());
        default:
            return false;
        }
    });
}

double UserDefaults::number(const std::string& key) const {
    return impl_->withFresh([&]() {
        const auto it = impl_->values.find(key);
        if (it == impl_->values.end())
            return 0.0;
        const PropertyValue& v = it->second;
        switch (v.kind()) {
        case PropertyValue::Kind::Real:
            return v.realValue();
        case PropertyValue::Kind::Integer:
            return static_cast<double>(v.integerValue());
        case PropertyValue::Kind::Boolean:
            return v.flag() ? 1.0 : 0.0;
        case PropertyValue::Kind::String:
            return textAsNumber(v.text());
        default:
            return 0.0;
        }
    });
}

bool UserDefaults::setValue(const std::string& key, const PropertyValue& value) {
    return impl_->mutate([&](PropertyValue::Dictionary& d, std::vector<std::string>& touched) {
        touched.push_back(key);
        const auto it = d.find(key);
        if (it != d.end() && it->second == value)
            return false;
        d.insert_or_assign(key, value);
        return true;
    });
}

void UserDefaults::setString(const std::string& key, const std::string& value) {
    setValue(key, PropertyValue::string(value));
}

void UserDefaults::setBoolean(const std::string& key, bool value) {
    setValue(key, PropertyValue::boolean(value));
}

void UserDefaults::setNumber(const std::string& key, double value) {
    setValue(key, PropertyValue::real(value));
}

void UserDefaults::setInteger(const std::string& key, std::int64_t value) {
    setValue(key, PropertyValue::integer(value));
}

void UserDefaults::remove(const std::string& key) {
    impl_->mutate([&](PropertyValue::Dictionary& d, std::vector<std::string>& touched) {
        touched.push_back(key);
        return d.erase(key) > 0;
    });
}

void UserDefaults::removeWithPrefix(const std::string& prefix) {
    impl_->mutate([&](PropertyValue::Dictionary& d, std::vector<std::string>& touched) {
        for (const auto& [key, v] : d)
            if (key.compare(0, prefix.size(), prefix) == 0)
                touched.push_back(key);
        for (const auto& key : touched)
            d.erase(key);
        return !touched.empty();
    });
}

void UserDefaults::removeAll() {
    std::vector<std::string> touched;
    if (!impl_->readOnly) {
        const int lfd = impl_->takeLock();
        for (const auto& [key, v] : impl_->currentUnderFileLock())
            touched.push_back(key);
        {
            std::lock_guard lock(impl_->mutex);
            if (unlink(impl_->path.c_str()) == 0 || errno == ENOENT) {
                impl_->values.clear();
                impl_->identity = FileIdentity{};
                impl_->parsed = false;
                impl_->loaded = true;
                impl_->trusted = true;
            }
        }
        Impl::releaseLock(lfd);
    }
    impl_->notify(touched);
}

void UserDefaults::synchronize() {
    // Every write is already on disk; this makes the last rename durable as well.
    const int fd = open(impl_->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    impl_->withFresh([] { return 0; });
}

PropertyValue::Dictionary UserDefaults::dictionaryRepresentation() const {
    return impl_->withFresh([&] { return impl_->values; });
}

bool UserDefaults::exists() const {
    return impl_->withFresh([&] { return impl_->parsed; });
}

std::vector<std::string> UserDefaults::keys() const {
    return impl_->withFresh([&] {
        std::vector<std::string> names;
        names.reserve(impl_->values.size());
        for (const auto& [key, v] : impl_->values)
            names.push_back(key);
        return names;
    });
}

UserDefaults::ObserverToken
UserDefaults::addObserver(const std::string& key,
                          std::function<void(const std::string& key)> observer) {
    std::lock_guard lock(impl_->observerMutex);
    const ObserverToken token = impl_->nextToken++;
    impl_->observers.emplace(token, std::make_pair(key, std::move(observer)));
    return token;
}

void UserDefaults::removeObserver(ObserverToken token) {
    std::lock_guard lock(impl_->observerMutex);
    impl_->observers.erase(token);
}

} // namespace platform
