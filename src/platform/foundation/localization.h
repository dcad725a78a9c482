#pragma once
// Texts shown to the user, looked up in the main bundle's translation table.

#include <map>
#include <optional>
#include <string>

namespace platform {

// The translation of text for the current language (ProcessInfo::languageCode()) from
// Resources/<language>.lproj/Localizable.strings of the main bundle; the text itself when there
// is no such table or the table lacks it. The comment is for translators only.
std::string localized(const std::string& text, const std::string& comment = {});

// A table in the strings format: "key" = "value"; pairs, with /* */ and // comments and the
// escapes \" \\ \n \t. Absent when the text does not parse.
std::optional<std::map<std::string, std::string>> parseStringsTable(const std::string& text);

} // namespace platform
