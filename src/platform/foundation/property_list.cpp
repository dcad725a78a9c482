#include "platform/foundation/property_list.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

#include <plist/plist.h>

namespace platform {

// ---- values -----------------------------------------------------------------------------------

PropertyValue PropertyValue::string(std::string text) {
    PropertyValue v;
    v.kind_ = Kind::String;
    v.text_ = std::move(text);
    return v;
}

PropertyValue PropertyValue::boolean(bool value) {
    PropertyValue v;
    v.kind_ = Kind::Boolean;
    v.integer_ = value ? 1 : 0;
    return v;
}

PropertyValue PropertyValue::integer(std::int64_t value) {
    PropertyValue v;
    v.kind_ = Kind::Integer;
    v.integer_ = value;
    return v;
}

PropertyValue PropertyValue::real(double value) {
    PropertyValue v;
    v.kind_ = Kind::Real;
    v.real_ = value;
    return v;
}

PropertyValue PropertyValue::date(std::int64_t seconds, std::int32_t microseconds) {
    PropertyValue v;
    v.kind_ = Kind::Date;
    v.integer_ = seconds;
    v.micro_ = microseconds;
    return v;
}

PropertyValue PropertyValue::data(std::string bytes) {
    PropertyValue v;
    v.kind_ = Kind::Data;
    v.text_ = std::move(bytes);
    return v;
}

PropertyValue PropertyValue::array(Array items) {
    PropertyValue v;
    v.kind_ = Kind::Array;
    v.array_ = std::move(items);
    return v;
}

PropertyValue PropertyValue::dictionary(Dictionary entries) {
    PropertyValue v;
    v.kind_ = Kind::Dictionary;
    v.dict_ = std::move(entries);
    return v;
}

PropertyValue PropertyValue::uid(std::uint64_t value) {
    PropertyValue v;
    v.kind_ = Kind::Uid;
    v.integer_ = static_cast<std::int64_t>(value);
    return v;
}

bool PropertyValue::operator==(const PropertyValue& o) const {
    if (kind_ != o.kind_)
        return false;
    switch (kind_) {
    case Kind::String:
    case Kind::Data:
        return text_ == o.text_;
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Uid:
        return integer_ == o.integer_;
    case Kind::Real:
        return real_ == o.real_ || (real_ != real_ && o.real_ != o.real_);
    case Kind::Date:
        return integer_ == o.integer_ && micro_ == o.micro_;
    case Kind::Array:
        return array_ == o.array_;
    case Kind::Dictionary:
        return dict_ == o.dict_;
    }
    return false;
}

// ---- libplist in and out ----------------------------------------------------------------------

namespace {

std::optional<PropertyValue> fromNode(plist_t node, int depth);

std::optional<PropertyValue> fromNode(plist_t node, int depth) {
    if (!node || depth > 512)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t len = 0;
        const char* p = plist_get_string_ptr(node, &len);
        return PropertyValue::string(p ? std::string(p, len) : std::string());
    }
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return PropertyValue::boolean(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // libplist keeps signed integers in the same 64 bits.
        return PropertyValue::integer(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return PropertyValue::real(d);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        return PropertyValue::date(sec, usec);
    }
    case PLIST_DATA: {
        uint64_t len = 0;
        const char* p = plist_get_data_ptr(node, &len);
        return PropertyValue::data(p ? std::string(p, len) : std::string());
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return PropertyValue::uid(u);
    }
    case PLIST_ARRAY: {
        PropertyValue::Array items;
        const uint32_t n = plist_array_get_size(node);
        items.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            items.push_back(std::move(*item));
        }
        return PropertyValue::array(std::move(items));
    }
    case PLIST_DICT: {
        PropertyValue::Dictionary entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return PropertyValue::dictionary();
        for (;;) {
            char* key = nullptr;
            plist_t val = nullptr;
            plist_dict_next_item(node, it, &key, &val);
            if (!val) {
                std::free(key);
                break;
            }
            auto v = fromNode(val, depth + 1);
            if (!v || !key) {
                std::free(key);
                std::free(it);
                return std::nullopt;
            }
            entries.insert_or_assign(std::string(key), std::move(*v));
            std::free(key);
        }
        std::free(it);
        return PropertyValue::dictionary(std::move(entries));
    }
    default:
        return std::nullopt;
    }
}

plist_t toNode(const PropertyValue& v) {
    using K = PropertyValue::Kind;
    switch (v.kind()) {
    case K::String:
        return plist_new_string(v.text().c_str());
    case K::Boolean:
        return plist_new_bool(v.flag() ? 1 : 0);
    case K::Integer:
        return plist_new_uint(static_cast<uint64_t>(v.integerValue()));
    case K::Real:
        return plist_new_real(v.realValue());
    case K::Date:
        return plist_new_date(static_cast<int32_t>(v.integerValue()), v.microseconds());
    case K::Data:
        return plist_new_data(v.text().data(), v.text().size());
    case K::Uid:
        return plist_new_uid(static_cast<uint64_t>(v.integerValue()));
    case K::Array: {
        plist_t a = plist_new_array();
        for (const auto& item : v.items())
            plist_array_append_item(a, toNode(item));
        return a;
    }
    case K::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, item] : v.entries())
            plist_dict_set_item(d, key.c_str(), toNode(item));
        return d;
    }
    }
    return plist_new_string("");
}

} // namespace

std::optional<PropertyValue> parsePropertyList(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (!root)
        return std::nullopt;
    auto value = fromNode(root, 0);
    plist_free(root);
    return value;
}

std::string xmlPropertyList(const PropertyValue& root) {
    plist_t node = toNode(root);
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node, &xml, &len);
    std::string out = xml ? std::string(xml, len) : std::string();
    if (xml)
        plist_to_xml_free(xml);
    plist_free(node);
    return out;
}

// ---- old-style text ---------------------------------------------------------------------------

std::string shortestDecimal(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, res.ptr);
}

namespace {

bool isBareWord(const std::string& s) {
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

void appendUnit(std::string& out, unsigned unit) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\U%04x", unit & 0xFFFFu);
    out += buf;
}

// Quotes when the text is not a bare word; non-ASCII goes out as \Uxxxx (UTF-16 units).
std::string quoted(const std::string& s) {
    if (isBareWord(s))
        return s;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20)
                    appendUnit(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        int len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC0) ? 2 : 0;
        unsigned cp = (len == 4) ? (c & 0x07u) : (len == 3) ? (c & 0x0Fu) : (c & 0x1Fu);
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0u) != 0x80u)
                ok = false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        if (!ok) { // not UTF-8: pass the byte through
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            appendUnit(out, 0xD800u + (cp >> 10));
            appendUnit(out, 0xDC00u + (cp & 0x3FFu));
        } else {
            appendUnit(out, cp);
        }
        i += static_cast<std::size_t>(len);
    }
    out += '"';
    return out;
}

std::string indent(int depth) {
    return std::string(static_cast<std::size_t>(depth) * 4, ' ');
}

} // namespace

std::string oldStyleText(const PropertyValue& v, int depth) {
    using K = PropertyValue::Kind;
    switch (v.kind()) {
    case K::String:
        return quoted(v.text());
    case K::Boolean:
        return v.flag() ? "1" : "0";
    case K::Integer:
        return std::to_string(v.integerValue());
    case K::Real:
        return quoted(shortestDecimal(v.realValue()));
    case K::Uid:
        return "{value = " + std::to_string(static_cast<uint64_t>(v.integerValue())) + "}";
    case K::Date: {
        const std::time_t t = static_cast<std::time_t>(v.integerValue() + 978307200);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        return quoted(buf);
    }
    case K::Data: {
        static const char* hex = "0123456789abcdef";
        std::string out = "<";
        for (std::size_t i = 0; i < v.text().size(); ++i) {
            if (i > 0 && i % 4 == 0)
                out += ' ';
            const unsigned char b = static_cast<unsigned char>(v.text()[i]);
            out += hex[b >> 4];
            out += hex[b & 0xF];
        }
        return out + ">";
    }
    case K::Array: {
        std::string out = indent(depth) + "(\n";
        bool first = true;
        for (const auto& item : v.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out += indent(depth + 1) + oldStyleText(item, depth + 1);
        }
        if (!first)
            out += "\n";
        return out + indent(depth) + ")";
    }
    case K::Dictionary: {
        std::string out = indent(depth) + "{\n";
        for (const auto& [key, item] : v.entries())
            out += indent(depth + 1) + quoted(key) + " = " + oldStyleText(item, depth + 1) + ";\n";
        return out + indent(depth) + "}";
    }
    }
    return {};
}

} // namespace platform
