#pragma once
// A view that plays an AnimatedImage, placed inside a host view at the host's origin.

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/appkit/animated_image.h"

namespace platform {

class AnimatedImageView {
  public:
    // On nothing (a null image) the view has zero size and shows nothing. It shows the first
    // frame and does not play until startPlaying(). Main thread only.
    explicit AnimatedImageView(std::shared_ptr<const AnimatedImage> image = nullptr);
    ~AnimatedImageView(); // takes the view out of its host
    AnimatedImageView(const AnimatedImageView&) = delete;
    AnimatedImageView& operator=(const AnimatedImageView&) = delete;

    const std::shared_ptr<const AnimatedImage>& image() const;
    // The frame in its superview: always the origin and the image's own size (0 x 0 on nothing).
    int x() const;
    int y() const;
    int width() const;
    int height() const;

    // Plays the frames with their delays on the main thread's event loop, as many times as the
    // image's play count says (0: for ever), then stays on the last frame and stops. Each call
    // does nothing when the view already is in that state. Playing resumes from the frame shown;
    // after the play count ran out it starts counting again.
    void startPlaying();
    void stopPlaying();
    bool isPlaying() const;
    std::size_t currentFrame() const;
    // Called on the main thread each time playing moves to another frame, with its index.
    void setFrameHandler(std::function<void(std::size_t)> handler);

    // The native view underneath (a QWidget*), for the controls that host it.
    void* nativeWidget() const;
    // Puts the view inside a host (a QWidget*), at its origin and unscaled; detach() takes it out
    // again. superview() is the host, or null. A host that goes away takes the view's native
    // widget with it and stops the playing.
    void attachTo(void* hostNativeWidget);
    void detach();
    void* superview() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace platform
