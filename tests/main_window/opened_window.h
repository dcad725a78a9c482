#pragma once
// The main window opened once per test, with the words it sends after its start-up told apart
// from those of the start-up.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "platform/appkit/window.h"

namespace main_window_test {

class OpenedWindow : public MainWindow {
  protected:
    // Opens the main window; the words it has sent so far are the start-up's.
    void open() {
        ASSERT_TRUE(openMain());
        window_ = main_->window();
        ASSERT_TRUE(window_);
        baseWords_ = wordsSeen().size();
    }

    std::vector<std::string> wordsSinceOpen() const {
        auto all = wordsSeen();
        return {all.begin() + static_cast<long>(std::min(baseWords_, all.size())), all.end()};
    }

    std::shared_ptr<platform::Window> window_;

  private:
    std::size_t baseWords_ = 0;
};

} // namespace main_window_test
