#pragma once
// The main window's fixture for the start-up, footer and keychain tests: a start can be ended
// and another begun in the same home.

#include "main_window_fixture.h"
#include "platform/appkit/window.h"

namespace main_window_test {

class StartupWindow : public MainWindow {
  protected:
    // Ends the running start as the application's end would: the window and its controller go.
    void endStart() {
        main_.reset();
        for (const auto& w : platform::Window::openWindows())
            w->close();
        flushEvents();
    }

    const Zentrova::Outlets& ui() const { return main_->outlets(); }
};

} // namespace main_window_test
