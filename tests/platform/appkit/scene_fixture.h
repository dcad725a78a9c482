#pragma once
// Scenes for the controls tests: the fixture scenes of tests/fixtures/ui in the sandbox bundle,
// and the controllers they name.

#include <map>
#include <string>
#include <vector>

#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/pop_up_button.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/slider.h"
#include "platform/appkit/storyboard.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/view_controller.h"
#include "platform/appkit/web_view.h"
#include "platform/appkit/window.h"
#include "support/zt_test.h"

namespace controls_test {

// Every action a probe receives, in order.
struct ActionRecord {
    std::string selector;
    platform::Sender sender;
    std::optional<std::string> boundValue; // the bound key's text when the action ran
};

class ControlsProbe : public platform::ViewController {
  public:
    struct {
        platform::Weak<platform::Button> push_button, hidden_button, disabled_button, open_hint,
            show_hint, open_missing, open_modal, anim_host;
        platform::Weak<platform::CheckBox> check_lilu, check_whatevergreen;
        platform::Weak<platform::TextField> name_field, status_label, font_field;
        platform::Weak<platform::SecureTextField> password_field;
        platform::Weak<platform::ImageView> logo, picture;
        platform::Weak<platform::PopUpButton> group_pulldown, partition_pulldown, colour_pulldown;
        platform::Weak<platform::MenuItem> group_placeholder;
        platform::Strong<platform::TextView> console;
        platform::Strong<platform::Button> strong_push;
        platform::Weak<platform::ProgressIndicator> gear;
        platform::Weak<platform::Slider> volume;
        platform::Weak<platform::View> group_box;
    } ui;

    std::vector<ActionRecord> actions;
    // What viewDidLoad() found.
    bool outletsAtLoad = false;
    bool hiddenAtLoad = false;
    bool tickedAtLoad = false;
    bool windowAtLoad = true;

    void viewDidLoad() override;
    std::vector<std::string> selectors() const;

  protected:
    void declareConnections(platform::Connections& c) override;

  private:
    void record(const std::string& selector, platform::Sender sender,
                const std::string& boundKey = {});
};

// The small window that segues open; counts its controllers.
class HintProbe : public platform::ViewController {
  public:
    HintProbe() { ++made; }
    ~HintProbe() override { ++released; }
    static inline int made = 0;
    static inline int released = 0;

    void viewDidLoad() override;
    void close_window(platform::Sender) {
        if (auto w = window())
            w->close();
    }
    platform::Weak<platform::Button> close_button;

  protected:
    void declareConnections(platform::Connections& c) override {
        c.outlet("close_window", close_button);
        c.action("close_window:", &HintProbe::close_window);
    }
};

class AppkitScene : public zt_test::Sandbox {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string uiFolder() const;
    std::shared_ptr<ControlsProbe> openControls();
    static void flushDeletes();
};

} // namespace controls_test
