#include "platform/appkit/mail.h"

#include <cstdio>
#include <mutex>

#include <sys/stat.h>

#include "platform/foundation/detached_spawn.h"

namespace platform {

namespace {

struct Recording {
    std::mutex mutex;
    bool on = false;
    std::vector<SharingService::Performed> performs;
};

Recording& recording() {
    static Recording r;
    return r;
}

} // namespace

std::unique_ptr<SharingService> SharingService::named(const std::string& name) {
    if (name != SharingServiceNameComposeEmail)
        return nullptr;
    std::string program = findOnPath("xdg-email");
    if (program.empty())
        return nullptr;
    return std::unique_ptr<SharingService>(new SharingService(std::move(program)));
}

SharingService::SharingService(std::string program) : program_(std::move(program)) {}

void SharingService::setRecipients(std::vector<std::string> recipients) {
    recipients_ = std::move(recipients);
}

void SharingService::setSubject(std::string subject) {
    subject_ = std::move(subject);
}

std::vector<std::string> SharingService::commandLine(const std::vector<SharingItem>& items) const {
    std::vector<std::string> argv{program_, "--utf8"};
    if (!subject_.empty())
        argv.insert(argv.end(), {"--subject", subject_});
    std::string body;
    bool hasBody = false;
    for (const auto& item : items) {
        if (item.kind != SharingItem::Kind::Text)
            continue;
        if (hasBody)
            body += '\n';
        body += item.value;
        hasBody = true;
    }
    if (hasBody && !body.empty()) // xdg-email refuses an empty body
        argv.insert(argv.end(), {"--body", body});
    for (const auto& item : items) {
        struct stat st {};
        if (item.kind == SharingItem::Kind::File && stat(item.value.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode))
            argv.insert(argv.end(), {"--attach", item.value});
    }
    argv.insert(argv.end(), recipients_.begin(), recipients_.end());
    return argv;
}

bool SharingService::performWithItems(const std::vector<SharingItem>& items) {
    for (const auto& r : recipients_) {
        if (r.empty() || r.front() == '-') {
            std::fprintf(stderr, "Mail not opened: \"%s\" is no recipient address\n", r.c_str());
            return false;
        }
    }
    auto argv = commandLine(items);
    {
        auto& rec = recording();
        std::lock_guard lock(rec.mutex);
        if (rec.on) {
            rec.performs.push_back({recipients_, subject_, items, std::move(argv)});
            return true;
        }
    }
    return spawnDetached(argv);
}

void SharingService::setRecording(bool on) {
    auto& rec = recording();
    std::lock_guard lock(rec.mutex);
    rec.on = on;
}

std::vector<SharingService::Performed> SharingService::recordedPerforms() {
    auto& rec = recording();
    std::lock_guard lock(rec.mutex);
    return rec.performs;
}

void SharingService::clearRecorded() {
    auto& rec = recording();
    std::lock_guard lock(rec.mutex);
    rec.performs.clear();
}

} // namespace platform
