#pragma once
// The application's settings domain, shared with the job script (through zentrova-defaults) and
// with the controls bound to keys in the interface files. Every operation is safe from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class SettingsStore {
public:
    // A stored text as is, a Boolean as "1"/"0", a number as its decimal text; absent otherwise.
    static std::optional<std::string> readText(const std::string& key);
    // A Boolean as stored, a number when not zero; false when absent.
    static bool readFlag(const std::string& key);
    // A number as stored, a text parsed as a decimal number; 0 when absent or not numeric.
    static double readNumber(const std::string& key);

    static void writeText(const std::string& key, const std::optional<std::string>& value);
    static void writeFlag(const std::string& key, bool value);
    static void writeNumber(const std::string& key, double value); // bound sliders store numbers
    static void remove(const std::string& key);
    static void writeDefault(const std::string& key, const std::string& value);
    static void writeDefaultFlag(const std::string& key, bool value);
    static void removeWithPrefix(const std::string& prefix);
    static void removeDomain();
    static void flush();

    // The key names present now, and every key with its text read (the domain as a dictionary).
    static std::vector<std::string> keys();
    static std::map<std::string, std::optional<std::string>> dictionary();

    // In-process writes call the observers of the key synchronously on the writing thread,
    // after the write is stored. A write that changes nothing still notifies.
    using ObserverToken = std::uint64_t;
    static ObserverToken addObserver(const std::string& key,
                                     std::function<void(const std::string& key)> observer);
    static void removeObserver(ObserverToken token);

    static std::string domainName();     // the main bundle's identifier
    static std::string domainFilePath(); // $HOME/Library/Preferences/<domain>.plist

    // Forgets the cached domain and takes $HOME and the main bundle anew (each test has its own);
    // observers added before are dropped with the old domain.
    static void reload();
};

// Start-up rules of the settings (the main window's start-up calls them in its order).
namespace settings_defaults {
// "Chime"/"Speakervolume" fold-over, run at every start.
void migrateSoundSetting();
} // namespace settings_defaults
