#include "platform/foundation/utf8_stream.h"

#include <cstdint>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// Index of the first byte at or after `i` with its top bit set, or `n`. Console text is mostly
// ASCII, so this is where the time goes: 16 bytes a step.
std::size_t skipAscii(const unsigned char* p, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (const int high = _mm_movemask_epi8(block))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (const std::uint64_t high = word & 0x8080808080808080ULL)
            return i + static_cast<std::size_t>(__builtin_ctzll(high) >> 3);
    }
#endif
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

} // namespace

Utf8Scan scanUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (;;) {
        i = skipAscii(p, i, n);
        if (i >= n)
            break;
        const unsigned c = p[i];
        // The lead byte gives the length and the range allowed for the second byte, which is
        // where overlong forms, surrogates and code points past U+10FFFF show.
        std::size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            return {false, 0};
        }
        for (std::size_t k = 1; k < len; ++k) {
            if (i + k >= n)
                return {true, i}; // the data stops inside this character
            const unsigned d = p[i + k];
            if (d < (k == 1 ? lo : 0x80u) || d > (k == 1 ? hi : 0xBFu))
                return {false, 0};
        }
        i += len;
    }
    return {true, n};
}

bool isValidUtf8(std::string_view bytes) {
    const Utf8Scan s = scanUtf8(bytes);
    return s.valid && s.whole == bytes.size();
}

Utf8StreamDecoder::Result Utf8StreamDecoder::decode(std::string_view chunk, std::string& out) {
    if (carry_.empty()) {
        out.assign(chunk);
    } else {
        out.assign(carry_);
        out.append(chunk);
    }
    const Utf8Scan s = scanUtf8(out);
    if (!s.valid) {
        carry_.clear();
        return Result::Invalid;
    }
    carry_.assign(out, s.whole, std::string::npos);
    out.resize(s.whole);
    return Result::Text;
}

std::string Utf8StreamDecoder::finish() {
    return std::exchange(carry_, {});
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v =
            (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = std::uint32_t{p[i]} << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace platform
