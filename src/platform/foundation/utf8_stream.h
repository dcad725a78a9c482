#pragma once
// UTF-8 of a byte stream that arrives in pieces, and Base64 for reporting the pieces that are not.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// How far `bytes` are UTF-8 when the data may stop in the middle of a character.
struct Utf8Scan {
    bool valid = true;     // false: some byte can never be part of UTF-8 text here
    std::size_t whole = 0; // valid: length of the whole characters; the rest (0-3 bytes) begins one
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF); NUL is a character.
Utf8Scan scanUtf8(std::string_view bytes);
bool isValidUtf8(std::string_view bytes);

// Decodes a stream chunk by chunk. A character split across two chunks is carried over and
// arrives whole with the second; bytes that are invalid in themselves make the chunk invalid.
class Utf8StreamDecoder {
  public:
    enum class Result { Text, Invalid };

    // Text: `out` is the carried-over bytes and `chunk` up to the last whole character (may be
    // empty); an incomplete character at the end is kept for the next call.
    // Invalid: `out` is the raw bytes, carried-over ones first; nothing is kept.
    Result decode(std::string_view chunk, std::string& out);

    // End of data: the bytes of an unfinished character still kept (empty when none); they are
    // given up.
    std::string finish();

    const std::string& pending() const { return carry_; }

  private:
    std::string carry_;
};

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

} // namespace platform
