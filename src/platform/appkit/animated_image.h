#pragma once
// An animated PNG decoded whole: every frame composed onto the canvas, ready to show.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {

class AnimatedImage {
  public:
    struct Frame {
        // width() * height() * 4 bytes: 8-bit RGBA, straight (not premultiplied) alpha, rows
        // top to bottom. The whole canvas as it shows while this frame is up.
        std::vector<std::uint8_t> rgba;
        // How long the frame stays, in seconds: delayNum / delayDen (a 0 denominator in the
        // file counts as 100). A still image has 0 / 100.
        std::uint16_t delayNum = 0;
        std::uint16_t delayDen = 100;

        std::chrono::microseconds delay() const;
    };

    // Loads "anim/progressanim.png" and the like from the main bundle's resources. Nothing when
    // the resource is missing, the name leaves the resources folder, or the file does not decode.
    static std::shared_ptr<const AnimatedImage> named(const std::string& name);
    static std::shared_ptr<const AnimatedImage> fromFile(const std::string& path);
    static std::shared_ptr<const AnimatedImage> fromData(std::span<const std::uint8_t> bytes);

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t frameCount() const { return frames_.size(); } // at least 1
    const Frame& frame(std::size_t index) const { return frames_.at(index); }
    // How many times the frames play: 0 means for ever. A still image has 0 as well.
    std::uint32_t playCount() const { return playCount_; }

  private:
    AnimatedImage() = default;
    friend class AnimatedImageDecoder;

    int width_ = 0;
    int height_ = 0;
    std::uint32_t playCount_ = 0;
    std::vector<Frame> frames_;
};

} // namespace platform
