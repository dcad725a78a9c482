#pragma once
// Fixture files of tests/fixtures/apng and a chunk-level editor for variants of them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/appkit/animated_image.h"
#include "support/zt_test.h"

namespace apng_test {

using Bytes = std::vector<std::uint8_t>;

inline std::string fixture(const std::string& file) {
    return std::string(ZT_FIXTURES_DIR) + "/apng/" + file;
}

inline Bytes readBytes(const std::string& path) {
    const std::string text = zt_test::readFile(path);
    return Bytes(text.begin(), text.end());
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline std::uint32_t get32(const Bytes& b, std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        b[at + k] = std::uint8_t(v >> (24 - 8 * k));
}
inline void set16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
}

struct Chunk {
    std::string type;
    Bytes data;
};

// The chunks of a well-formed PNG, in order.
inline std::vector<Chunk> chunksOf(const Bytes& png) {
    std::vector<Chunk> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = get32(png, at);
        out.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                       Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)});
        at += 12 + length;
    }
    return out;
}

// A PNG of these chunks, each with its right CRC.
inline Bytes assemble(const std::vector<Chunk>& chunks) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const auto& c : chunks) {
        Bytes body(c.type.begin(), c.type.end());
        body.insert(body.end(), c.data.begin(), c.data.end());
        out.resize(out.size() + 4);
        set32(out, out.size() - 4, std::uint32_t(c.data.size()));
        out.insert(out.end(), body.begin(), body.end());
        out.resize(out.size() + 4);
        set32(out, out.size() - 4, crc32(body.data(), body.size()));
    }
    return out;
}

// The n-th chunk of this type.
inline Chunk& nth(std::vector<Chunk>& chunks, const std::string& type, int n = 0) {
    for (auto& c : chunks)
        if (c.type == type && n-- == 0)
            return c;
    ADD_FAILURE() << "no chunk " << type;
    static Chunk none;
    return none;
}

// Numbers the fcTL and fdAT chunks again from 0, in file order.
inline void renumber(std::vector<Chunk>& chunks) {
    std::uint32_t next = 0;
    for (auto& c : chunks)
        if (c.type == "fcTL" || c.type == "fdAT")
            set32(c.data, 0, next++);
}

inline std::shared_ptr<const platform::AnimatedImage> decode(const Bytes& bytes) {
    return platform::AnimatedImage::fromData(bytes);
}

} // namespace apng_test
