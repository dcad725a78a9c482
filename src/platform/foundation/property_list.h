#pragma once
// Property-list values and their two file forms (XML and binary in, XML out), plus the old-style
// text form that `defaults read` prints.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class PropertyValue {
  public:
    enum class Kind { String, Boolean, Integer, Real, Date, Data, Array, Dictionary, Uid };
    using Array = std::vector<PropertyValue>;
    using Dictionary = std::map<std::string, PropertyValue>;

    PropertyValue() = default; // the empty text

    static PropertyValue string(std::string text);
    static PropertyValue boolean(bool value);
    static PropertyValue integer(std::int64_t value);
    static PropertyValue real(double value);
    // Seconds and microseconds since 2001-01-01 00:00:00 UTC, the property-list epoch.
    static PropertyValue date(std::int64_t seconds, std::int32_t microseconds = 0);
    static PropertyValue data(std::string bytes);
    static PropertyValue array(Array items = {});
    static PropertyValue dictionary(Dictionary entries = {});
    static PropertyValue uid(std::uint64_t value);

    Kind kind() const { return kind_; }
    bool is(Kind k) const { return kind_ == k; }

    const std::string& text() const { return text_; }      // String; Data as bytes
    bool flag() const { return integer_ != 0; }            // Boolean
    std::int64_t integerValue() const { return integer_; } // Integer, Uid, Date seconds
    std::int32_t microseconds() const { return micro_; }   // Date
    double realValue() const { return real_; }             // Real
    const Array& items() const { return array_; }
    Array& items() { return array_; }
    const Dictionary& entries() const { return dict_; }
    Dictionary& entries() { return dict_; }

    bool operator==(const PropertyValue& other) const;

  private:
    Kind kind_ = Kind::String;
    std::string text_;
    std::int64_t integer_ = 0;
    std::int32_t micro_ = 0;
    double real_ = 0;
    Array array_;
    Dictionary dict_;
};

// Parses the bytes of an XML or binary property list; absent when they are not one.
std::optional<PropertyValue> parsePropertyList(std::string_view bytes);

// The XML file form of a value.
std::string xmlPropertyList(const PropertyValue& root);

// The old-style text form, as `defaults read` prints a domain or a value inside one:
// dictionaries "{\n    key = value;\n}", arrays "(\n    a,\n    b\n)", Booleans 1/0.
std::string oldStyleText(const PropertyValue& value, int depth = 0);

// The shortest decimal text that reads back as the same double ("14", "14.5", "0.1").
std::string shortestDecimal(double value);

} // namespace platform
