#pragma once
// A busy indicator ("gear"): shown or hidden, animating or still.

#include "platform/appkit/view.h"

namespace platform {

class ProgressIndicator : public View {
  public:
    static constexpr const char* kind = "ProgressIndicator";
    using View::View;
    const char* kindName() const override { return kind; }

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;
};

} // namespace platform
