// UTF-8 of a stream in pieces, and Base64.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/utf8_stream.h"

using platform::base64Encode;
using platform::isValidUtf8;
using platform::scanUtf8;
using platform::Utf8StreamDecoder;

namespace {

// A decoder written from the code points' side, to hold the scanner against: decode a sequence
// by its lead byte's length, then reject what the value makes invalid.
std::optional<std::size_t> referenceLength(const std::string& s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const unsigned c = b(0);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + len > s.size())
        return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    return len;
}

bool referenceValid(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto len = referenceLength(s, i);
        if (!len)
            return false;
        i += *len;
    }
    return true;
}

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list)
        s += static_cast<char>(b);
    return s;
}

} // namespace

TEST(Utf8Scan, AgreesWithCodePointRulesOnEveryShortSequence) {
    // Every one- and two-byte string, and every three-byte one; four-byte leads with each second
    // byte and a fixed tail. Each also inside ASCII, so that the 16-byte step meets it.
    std::vector<std::string> cases;
    for (int a = 0; a < 256; ++a) {
        cases.push_back(bytes({a}));
        for (int b = 0; b < 256; ++b) {
            cases.push_back(bytes({a, b}));
            if (a >= 0xE0 && a <= 0xEF)
                for (int c = 0; c < 256; c += 17)
                    cases.push_back(bytes({a, b, c}));
            if (a >= 0xF0)
                cases.push_back(bytes({a, b, 0x80, 0xBF}));
        }
    }
    const std::string pad(19, 'p');
    for (const auto& s : cases) {
        const std::string framed = pad + s + pad;
        ASSERT_EQ(isValidUtf8(s), referenceValid(s)) << testing::PrintToString(s);
        ASSERT_EQ(isValidUtf8(framed), referenceValid(framed)) << testing::PrintToString(s);
    }
}

TEST(Utf8Scan, StopsBeforeACharacterCutOffAtTheEnd) {
    struct Case {
        std::string bytes;
        bool valid;
        std::size_t whole;
    } cases[] = {
        {"", true, 0},
        {"abc", true, 3},
        {std::string("a\0b", 3), true, 3},
        {"a\xC3", true, 1},
        {"\xE2\x82", true, 0},
        {"ok\xF0\x9F\x98", true, 2},
        {"\xF4\x8F\xBF", true, 0}, // U+10FFFF begun
        {"\xE0\x80", false, 0},    // an overlong form shows at the second byte
        {"\xED\xA0", false, 0},    // so does a surrogate
        {"\xF4\x90", false, 0},    // and a code point past U+10FFFF
        {"\xC3\x28", false, 0},    // the lead is followed by no continuation
        {"\x80", false, 0},        // a continuation with no lead
        {std::string(40, 'a') + "\xFF", false, 0},
        {std::string(40, 'a') + "\xE2\x82\xAC\xE2", true, 43},
    };
    for (const auto& c : cases) {
        const auto s = scanUtf8(c.bytes);
        EXPECT_EQ(s.valid, c.valid) << testing::PrintToString(c.bytes);
        if (c.valid) {
            EXPECT_EQ(s.whole, c.whole) << testing::PrintToString(c.bytes);
        }
    }
}

TEST(Utf8Scan, FindsTheFirstNonAsciiByteWhereverItSits) {
    // The scan steps over ASCII in blocks of 16 and 8 bytes, then byte by byte: a character at
    // every offset meets each of them.
    for (std::size_t at = 0; at <= 45; ++at) {
        SCOPED_TRACE(at);
        std::string valid(48, 'a'), invalid(48, 'a');
        valid.replace(at, 2, "\xC3\xA9");
        invalid[at] = '\xFF';
        EXPECT_TRUE(isValidUtf8(valid));
        EXPECT_FALSE(scanUtf8(invalid).valid);
        const std::string cut = std::string(at, 'a') + "\xE2\x9C";
        const auto s = scanUtf8(cut);
        EXPECT_TRUE(s.valid);
        EXPECT_EQ(s.whole, at);
    }
}

TEST(Utf8StreamDecoder, EverySplitOfATextGivesTheTextBack) {
    const std::string text = "Lilu \xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF end";
    for (std::size_t a = 0; a <= text.size(); ++a) {
        for (std::size_t b = a; b <= text.size(); ++b) {
            Utf8StreamDecoder d;
            std::string all, out;
            for (const auto& piece : {text.substr(0, a), text.substr(a, b - a), text.substr(b)}) {
                ASSERT_EQ(d.decode(piece, out), Utf8StreamDecoder::Result::Text);
                ASSERT_TRUE(isValidUtf8(out)) << a << "," << b;
                all += out;
            }
            EXPECT_EQ(all, text) << a << "," << b;
            EXPECT_EQ(d.finish(), "");
        }
    }
}

TEST(Utf8StreamDecoder, ACharacterInFourPiecesArrivesWithTheLast) {
    Utf8StreamDecoder d;
    std::string out;
    for (const char* piece : {"\xF0", "\x9F", "\x98"}) {
        ASSERT_EQ(d.decode(piece, out), Utf8StreamDecoder::Result::Text);
        EXPECT_EQ(out, "");
    }
    ASSERT_EQ(d.decode("\x80!", out), Utf8StreamDecoder::Result::Text);
    EXPECT_EQ(out, "\xF0\x9F\x98\x80!");
}

TEST(Utf8StreamDecoder, AnInvalidChunkIsGivenRawAndTheNextStartsAfresh) {
    Utf8StreamDecoder d;
    std::string out;
    ASSERT_EQ(d.decode("before\xE2", out), Utf8StreamDecoder::Result::Text);
    EXPECT_EQ(out, "before");
    // The carried lead byte is not continued: the whole unit, carried byte first, is invalid.
    ASSERT_EQ(d.decode("\x28oops\xFF", out), Utf8StreamDecoder::Result::Invalid);
    EXPECT_EQ(out, "\xE2\x28oops\xFF");
    EXPECT_EQ(d.pending(), "");
    ASSERT_EQ(d.decode("after", out), Utf8StreamDecoder::Result::Text);
    EXPECT_EQ(out, "after");
}

TEST(Utf8StreamDecoder, EndOfDataGivesUpAnUnfinishedCharacter) {
    Utf8StreamDecoder d;
    std::string out;
    ASSERT_EQ(d.decode("ok\xE2\x82", out), Utf8StreamDecoder::Result::Text);
    EXPECT_EQ(out, "ok");
    EXPECT_EQ(d.finish(), "\xE2\x82");
    EXPECT_EQ(d.finish(), "");
}

TEST(Base64, StandardAlphabetAndPaddingWithoutLineBreaks) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\xFE\x00", 3), "//4A"},
        {"\xFB\xEF\xBE", "++++"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(base64Encode(in), want) << testing::PrintToString(in);

    const std::string longer = base64Encode(std::string(1000, '\x80'));
    EXPECT_EQ(longer.size(), 1336u);
    EXPECT_EQ(longer.find_first_of("\r\n"), std::string::npos);
}
