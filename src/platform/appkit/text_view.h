#pragma once
// The console: a plain-text view that scripts stream their output into.

#include <string>

#include "platform/appkit/view.h"
#include "platform/foundation/console_sink.h"

namespace platform {

struct Rgb {
    int red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum class TextColor { Standard, Green, Red, Orange, Yellow };

class TextView : public View, public ConsoleSink {
  public:
    static constexpr const char* kind = "TextView";
    using View::View;
    const char* kindName() const override { return kind; }

    std::string string() const;
    void setString(const std::string& text);
    void clear();
    // Adds the text at the end and scrolls to the end. Only the new text is laid out, so a
    // long run costs the same per chunk at its end as at its start.
    void append(const std::string& text);
    void scrollToEnd();

    // The installed font family at that size in points; false when no installed family has
    // that name, and the font stays as it was. A size of 0 or less keeps the current size.
    bool setFont(const std::string& family, double pointSize);
    std::string fontFamily() const;
    double fontSize() const;

    // The colour of all of the text (the standard one is the view's own text colour).
    void setTextColor(TextColor color);
    Rgb textColor() const;
    static Rgb rgb(TextColor color);

    // ConsoleSink: on the main thread; a chunk from another thread is queued to it in order.
    // Chunks that arrive after the widget has gone are dropped.
    void appendChunk(const std::string& text) override;
};

} // namespace platform
