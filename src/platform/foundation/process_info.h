#pragma once
// Facts about this process, its user and the system it runs on.

#include <optional>
#include <string>

namespace platform {

struct ProcessInfo {
    static int processIdentifier();

    // "Version 12 (Build 6.1.0-18-amd64)": the system's version from os-release (VERSION_ID,
    // else VERSION, PRETTY_NAME, NAME) and the kernel release as the build. The text always
    // holds "Build " followed by the build and ")".
    static std::string operatingSystemVersionString();

    // The passwd entry's full name (first comma field of GECOS), the login name when empty.
    static std::string fullUserName();
    // The login name; the user id as text when the user has no passwd entry.
    static std::string userName();
    static std::string homeDirectory();

    // The language of the current locale (LC_ALL, else LC_MESSAGES, else LANG, the first that
    // is set and not empty): "de" for "de_DE.UTF-8"; absent for "C", "POSIX" or no locale.
    static std::optional<std::string> languageCode();

    // CFBundleShortVersionString of the main bundle's Info.plist.
    static std::optional<std::string> shortVersion();

    // The rules above on given inputs.
    static std::string systemVersionText(const std::string& osReleaseText,
                                         const std::string& kernelRelease);
    static std::optional<std::string> languageOfLocale(const std::string& localeName);
    static std::string fullNameFromGecos(const std::string& gecos, const std::string& login);
};

} // namespace platform
