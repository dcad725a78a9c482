#include "platform/appkit/animated_image.h"

// Debian's libpng has no APNG support, so the animation chunks are read here: each frame's
// data is wrapped in a PNG stream of its own (the file's header with the frame's size, the
// chunks that shape the pixels, the frame's data as IDAT), libpng decodes that, and the
// frames are composed onto the canvas by their dispose and blend rules.

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/foundation/bundle.h"

namespace platform {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};

// Beyond these the file is not a busy indicator but a memory hazard.
constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint64_t kMaxCanvasBytes = 64ull << 20; // one composed frame
constexpr std::uint64_t kMaxTotalBytes = 256ull << 20; // all composed frames together
constexpr std::uint32_t kMaxChunkLength = 0x7fffffffu; // the PNG limit
constexpr std::uintmax_t kMaxFileBytes = 256ull << 20;

constexpr std::uint32_t tag(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

constexpr std::uint32_t IHDR = tag("IHDR"), PLTE = tag("PLTE"), IDAT = tag("IDAT"),
                        IEND = tag("IEND"), tRNS = tag("tRNS"), gAMA = tag("gAMA"),
                        cHRM = tag("cHRM"), sRGB = tag("sRGB"), sBIT = tag("sBIT"),
                        acTL = tag("acTL"), fcTL = tag("fcTL"), fdAT = tag("fdAT");

constexpr std::uint8_t DisposeNone = 0, DisposeBackground = 1, DisposePrevious = 2;
constexpr std::uint8_t BlendSource = 0, BlendOver = 1;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}
std::uint16_t be16(const std::uint8_t* p) {
    return std::uint16_t(p[0] << 8 | p[1]);
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

const std::array<std::uint32_t, 256>& crcTable() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    const auto& t = crcTable();
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i)
        crc = t[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

void putChunk(std::vector<std::uint8_t>& out, std::uint32_t type,
              std::span<const std::uint8_t> data) {
    put32(out, std::uint32_t(data.size()));
    const std::size_t typeAt = out.size();
    put32(out, type);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(0, out.data() + typeAt, 4 + data.size()));
}

struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colour = 0, interlace = 0;
};

bool validHeader(const Header& h) {
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide)
        return false;
    if (std::uint64_t(h.width) * h.height * 4 > kMaxCanvasBytes)
        return false;
    switch (h.colour) {
    case 0:
        return h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8 || h.depth == 16;
    case 3:
        return h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8;
    case 2:
    case 4:
    case 6:
        return h.depth == 8 || h.depth == 16;
    default:
        return false;
    }
}

struct Control {
    std::uint32_t width = 0, height = 0, x = 0, y = 0;
    std::uint16_t delayNum = 0, delayDen = 0;
    std::uint8_t dispose = DisposeNone, blend = BlendSource;
};

struct PendingFrame {
    Control control;
    std::vector<std::span<const std::uint8_t>> data; // zlib data, fdAT's sequence number cut off
};

// What the chunk walk found. The default image (the IDAT data) alone makes a still image; the
// animation is used only when every one of its chunks checked out.
struct Layout {
    Header header;
    std::vector<std::span<const std::uint8_t>> sharedChunks; // whole chunks, copied as they are
    std::vector<std::span<const std::uint8_t>> defaultData;
    bool animated = false;
    bool defaultIsFirstFrame = false;
    std::uint32_t playCount = 0;
    std::vector<PendingFrame> frames;
};

// Walks the chunks, checking lengths and CRCs. Nothing when the file is not a sound PNG; a
// fault confined to the animation chunks only drops the animation (the format's advice: show
// the default image).
std::optional<Layout> readLayout(std::span<const std::uint8_t> file) {
    if (file.size() < kSignature.size() ||
        !std::equal(kSignature.begin(), kSignature.end(), file.begin()))
        return std::nullopt;

    Layout L;
    bool haveHeader = false, seenPLTE = false, seenIDAT = false, idatEnded = false;
    bool seenIEND = false;
    bool haveAnimControl = false, animationBroken = false;
    std::uint32_t declaredFrames = 0, nextSequence = 0;

    auto frameHasData = [&](std::size_t i) {
        return (i == 0 && L.defaultIsFirstFrame) ? true : !L.frames[i].data.empty();
    };
    auto sequenceOk = [&](const std::uint8_t* p) {
        if (be32(p) != nextSequence)
            return false;
        ++nextSequence;
        return true;
    };

    std::size_t pos = kSignature.size();
    while (!seenIEND) {
        if (file.size() - pos < 12)
            return std::nullopt; // truncated: no room for a chunk's length, type and CRC
        const std::uint32_t length = be32(&file[pos]);
        if (length > kMaxChunkLength || length > file.size() - pos - 12)
            return std::nullopt;
        const std::uint32_t type = be32(&file[pos + 4]);
        const auto raw = file.subspan(pos, std::size_t(length) + 12);
        const auto data = file.subspan(pos + 8, length);
        if (crc32(0, &file[pos + 4], std::size_t(length) + 4) != be32(&file[pos + 8 + length]))
            return std::nullopt;
        pos += std::size_t(length) + 12;

        if (!haveHeader) {
            if (type != IHDR || length != 13)
                return std::nullopt;
            L.header.width = be32(&data[0]);
            L.header.height = be32(&data[4]);
            L.header.depth = data[8];
            L.header.colour = data[9];
            L.header.interlace = data[12];
            if (data[10] != 0 || data[11] != 0 || data[12] > 1 || !validHeader(L.header))
                return std::nullopt;
            haveHeader = true;
            continue;
        }
        if (seenIDAT && type != IDAT)
            idatEnded = true;

        if (type == IHDR) {
            return std::nullopt;
        } else if (type == IDAT) {
            if (idatEnded)
                return std::nullopt; // IDAT chunks must follow one another
            seenIDAT = true;
            L.defaultData.push_back(data);
        } else if (type == IEND) {
            seenIEND = true;
        } else if (type == PLTE) {
            if (seenPLTE || seenIDAT)
                return std::nullopt;
            seenPLTE = true;
            L.sharedChunks.push_back(raw);
        } else if (type == tRNS || type == gAMA || type == cHRM || type == sRGB || type == sBIT) {
            if (!seenIDAT)
                L.sharedChunks.push_back(raw);
        } else if (type == acTL) {
            // An acTL after the image data does not make an animation; a second one spoils it.
            if (seenIDAT || haveAnimControl || length != 8 || be32(&data[0]) == 0) {
                animationBroken = true;
                continue;
            }
            haveAnimControl = true;
            declaredFrames = be32(&data[0]);
            L.playCount = be32(&data[4]);
        } else if (type == fcTL) {
            if (!haveAnimControl || animationBroken)
                continue;
            if (length != 26 || !sequenceOk(&data[0])) {
                animationBroken = true;
                continue;
            }
            Control c;
            c.width = be32(&data[4]);
            c.height = be32(&data[8]);
            c.x = be32(&data[12]);
            c.y = be32(&data[16]);
            c.delayNum = be16(&data[20]);
            c.delayDen = be16(&data[22]);
            c.dispose = data[24];
            c.blend = data[25];
            const bool fits = c.width > 0 && c.height > 0 && c.x <= L.header.width &&
                              c.width <= L.header.width - c.x && c.y <= L.header.height &&
                              c.height <= L.header.height - c.y;
            const bool beforeImage = !seenIDAT;
            const bool fullCanvas =
                c.x == 0 && c.y == 0 && c.width == L.header.width && c.height == L.header.height;
            if (!fits || c.dispose > DisposePrevious || c.blend > BlendOver ||
                (beforeImage && (!L.frames.empty() || !fullCanvas)) ||
                (!L.frames.empty() && !frameHasData(L.frames.size() - 1)) ||
                L.frames.size() >= declaredFrames) {
                animationBroken = true;
                continue;
            }
            if (beforeImage)
                L.defaultIsFirstFrame = true;
            L.frames.push_back(PendingFrame{c, {}});
        } else if (type == fdAT) {
            if (!haveAnimControl || animationBroken)
                continue;
            // fdAT belongs to the frame of the last fcTL, and never to the default image's.
            if (length < 4 || !sequenceOk(&data[0]) || !seenIDAT || L.frames.empty() ||
                (L.frames.size() == 1 && L.defaultIsFirstFrame)) {
                animationBroken = true;
                continue;
            }
            L.frames.back().data.push_back(data.subspan(4));
        } else if (!(type & 0x20000000u)) {
            return std::nullopt; // an unknown critical chunk: the image cannot be read right
        }
    }
    if (!seenIDAT)
        return std::nullopt;

    L.animated = haveAnimControl && !animationBroken && L.frames.size() == declaredFrames &&
                 frameHasData(L.frames.size() - 1);
    if (!L.animated) {
        L.frames.clear();
        L.defaultIsFirstFrame = false;
        L.playCount = 0;
    }
    return L;
}

// A PNG stream of one frame: the file's header with the frame's size, the shared chunks, the
// frame's data as IDAT.
std::vector<std::uint8_t> frameStream(const Layout& L, std::uint32_t width, std::uint32_t height,
                                      const std::vector<std::span<const std::uint8_t>>& data) {
    std::size_t size = kSignature.size() + 25 + 12;
    for (const auto& c : L.sharedChunks)
        size += c.size();
    for (const auto& d : data)
        size += d.size() + 12;
    std::vector<std::uint8_t> out;
    out.reserve(size);
    out.insert(out.end(), kSignature.begin(), kSignature.end());
    std::vector<std::uint8_t> ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.insert(ihdr.end(), {L.header.depth, L.header.colour, 0, 0, L.header.interlace});
    putChunk(out, IHDR, ihdr);
    for (const auto& c : L.sharedChunks)
        out.insert(out.end(), c.begin(), c.end());
    for (const auto& d : data)
        putChunk(out, IDAT, d);
    putChunk(out, IEND, {});
    return out;
}

struct MemoryReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->pos)
        png_error(png, "read past the end");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

[[noreturn]] void onPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void onPngWarning(png_structp, png_const_charp) {}

// Decodes one PNG stream into 8-bit RGBA. Everything with a destructor lives in the caller, so
// libpng's longjmp on an error skips no destructor.
bool decodeRgba(const std::vector<std::uint8_t>& stream, std::uint32_t width, std::uint32_t height,
                std::vector<std::uint8_t>& pixels, std::vector<png_bytep>& rows) {
    MemoryReader reader{stream.data(), stream.size(), 0};
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onPngError, onPngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, width, height);
    png_set_benign_errors(png, 1);
    png_set_read_fn(png, &reader, readFromMemory);
    png_read_info(png, info);
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height)
        png_error(png, "size changed");

    const int colour = png_get_color_type(png, info);
    png_set_expand(png); // palette to RGB, low bit depths to 8, tRNS to alpha
    if (png_get_bit_depth(png, info) == 16)
        png_set_scale_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != png_size_t(width) * 4 || png_get_channels(png, info) != 4 ||
        png_get_bit_depth(png, info) != 8)
        png_error(png, "not RGBA");

    pixels.assign(std::size_t(width) * height * 4, 0);
    rows.resize(height);
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + std::size_t(y) * width * 4;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The canvas with its region of one frame, and what disposal does to it.
class Canvas {
  public:
    Canvas(std::uint32_t width, std::uint32_t height)
        : width_(width), pixels_(std::size_t(width) * height * 4, 0) {}

    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    void restore(const std::vector<std::uint8_t>& saved) { pixels_ = saved; }

    void clear(const Control& c) {
        for (std::uint32_t y = 0; y < c.height; ++y)
            std::fill_n(at(c.x, c.y + y), std::size_t(c.width) * 4, std::uint8_t(0));
    }

    void draw(const Control& c, const std::vector<std::uint8_t>& frame) {
        for (std::uint32_t y = 0; y < c.height; ++y) {
            const std::uint8_t* src = frame.data() + std::size_t(y) * c.width * 4;
            std::uint8_t* dst = at(c.x, c.y + y);
            if (c.blend == BlendSource) {
                std::copy_n(src, std::size_t(c.width) * 4, dst);
                continue;
            }
            for (std::uint32_t x = 0; x < c.width; ++x, src += 4, dst += 4)
                over(src, dst);
        }
    }

  private:
    std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
        return pixels_.data() + (std::size_t(y) * width_ + x) * 4;
    }

    // Source over destination on straight alpha, rounded to the nearest value.
    static void over(const std::uint8_t* s, std::uint8_t* d) {
        const std::uint32_t sa = s[3], da = d[3];
        if (sa == 255 || (sa != 0 && da == 0)) {
            std::copy_n(s, 4, d);
            return;
        }
        if (sa == 0)
            return;
        const std::uint32_t u = sa * 255, v = (255 - sa) * da, sum = u + v;
        for (int k = 0; k < 3; ++k)
            d[k] = std::uint8_t((s[k] * u + d[k] * v + sum / 2) / sum);
        d[3] = std::uint8_t((sum + 127) / 255);
    }

    std::uint32_t width_;
    std::vector<std::uint8_t> pixels_;
};

} // namespace

std::chrono::microseconds AnimatedImage::Frame::delay() const {
    const std::uint64_t den = delayDen ? delayDen : 100;
    return std::chrono::microseconds((std::uint64_t(delayNum) * 1000000 + den / 2) / den);
}

class AnimatedImageDecoder {
  public:
    static std::shared_ptr<const AnimatedImage> decode(std::span<const std::uint8_t> file) {
        const auto layout = readLayout(file);
        if (!layout)
            return nullptr;
        const Layout& L = *layout;
        const std::uint64_t canvasBytes = std::uint64_t(L.header.width) * L.header.height * 4;

        std::vector<std::uint8_t> pixels;
        std::vector<png_bytep> rows;
        std::shared_ptr<AnimatedImage> image(new AnimatedImage);
        image->width_ = int(L.header.width);
        image->height_ = int(L.header.height);

        if (L.animated && canvasBytes * L.frames.size() <= kMaxTotalBytes &&
            compose(L, *image, pixels, rows))
            return image;

        // A still image, or an animation that did not decode: the default image alone.
        if (!decodeRgba(frameStream(L, L.header.width, L.header.height, L.defaultData),
                        L.header.width, L.header.height, pixels, rows))
            return nullptr;
        image->playCount_ = 0;
        image->frames_.assign(1, AnimatedImage::Frame{std::move(pixels), 0, 100});
        return image;
    }

  private:
    static bool compose(const Layout& L, AnimatedImage& image, std::vector<std::uint8_t>& pixels,
                        std::vector<png_bytep>& rows) {
        Canvas canvas(L.header.width, L.header.height);
        std::vector<std::uint8_t> saved;
        image.frames_.clear();
        image.frames_.reserve(L.frames.size());
        for (std::size_t i = 0; i < L.frames.size(); ++i) {
            const Control& c = L.frames[i].control;
            const auto& data = (i == 0 && L.defaultIsFirstFrame) ? L.defaultData : L.frames[i].data;
            if (!decodeRgba(frameStream(L, c.width, c.height, data), c.width, c.height, pixels,
                            rows)) {
                image.frames_.clear();
                return false;
            }
            // The first frame has nothing before it to go back to.
            const std::uint8_t dispose =
                (i == 0 && c.dispose == DisposePrevious) ? DisposeBackground : c.dispose;
            if (dispose == DisposePrevious)
                saved = canvas.pixels();
            canvas.draw(c, pixels);
            image.frames_.push_back(AnimatedImage::Frame{
                canvas.pixels(), c.delayNum, std::uint16_t(c.delayDen ? c.delayDen : 100)});
            if (dispose == DisposeBackground)
                canvas.clear(c);
            else if (dispose == DisposePrevious)
                canvas.restore(saved);
        }
        image.playCount_ = L.playCount;
        return true;
    }
};

std::shared_ptr<const AnimatedImage> AnimatedImage::fromData(std::span<const std::uint8_t> bytes) {
    return AnimatedImageDecoder::decode(bytes);
}

std::shared_ptr<const AnimatedImage> AnimatedImage::fromFile(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec); // fails on folders too
    if (ec || size > kMaxFileBytes)
        return nullptr;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return nullptr;
    std::vector<std::uint8_t> bytes(size);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    if (got != bytes.size())
        return nullptr;
    return fromData(bytes);
}

std::shared_ptr<const AnimatedImage> AnimatedImage::named(const std::string& name) {
    // A name is a path inside the resources folder, never outside it.
    if (name.empty() || name.front() == '/')
        return nullptr;
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0)
            return nullptr;
        start = end + 1;
    }
    return fromFile(Bundle::main().resourcePath() + "/" + name);
}

} // namespace platform
