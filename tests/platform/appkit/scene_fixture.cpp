#include "scene_fixture.h"

#include <filesystem>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>

#include "platform/foundation/user_defaults.h"

namespace fs = std::filesystem;

namespace controls_test {

void ControlsProbe::declareConnections(platform::Connections& c) {
    c.outlet("push_button", ui.push_button);
    c.outlet("push_button", ui.strong_push);
    c.outlet("hidden_button", ui.hidden_button);
    c.outlet("disabled_button", ui.disabled_button);
    c.outlet("open_hint", ui.open_hint);
    c.outlet("show_hint", ui.show_hint);
    c.outlet("open_missing", ui.open_missing);
    c.outlet("open_modal", ui.open_modal);
    c.outlet("anim_host", ui.anim_host);
    c.outlet("check_lilu", ui.check_lilu);
    c.outlet("check_whatevergreen", ui.check_whatevergreen);
    c.outlet("name_field", ui.name_field);
    c.outlet("status_label", ui.status_label);
    c.outlet("font_field", ui.font_field);
    c.outlet("password_field", ui.password_field);
    c.outlet("logo", ui.logo);
    c.outlet("picture", ui.picture);
    c.outlet("group_pulldown", ui.group_pulldown);
    c.outlet("partition_pulldown", ui.partition_pulldown);
    c.outlet("colour_pulldown", ui.colour_pulldown);
    c.outlet("group_placeholder", ui.group_placeholder);
    c.outlet("console", ui.console);
    c.outlet("gear", ui.gear);
    c.outlet("volume", ui.volume);
    c.outlet("group_box", ui.group_box);

    for (const char* s : {"push_button:", "hidden_button:", "disabled_button:", "footer_click:",
                          "group_select:", "partition_pulldown:", "menuItemClicked:"})
        c.action(s, [this, sel = std::string(s)](platform::Sender sender) { record(sel, sender); });
    c.action("checked:", [this](platform::Sender s) { record("checked:", s, "dl-lilu"); });
    c.action("volslider:",
             [this](platform::Sender s) { record("volslider:", s, "Speakervolume"); });
}

void ControlsProbe::record(const std::string& selector, platform::Sender sender,
                           const std::string& boundKey) {
    ActionRecord r{selector, std::move(sender), std::nullopt};
    if (!boundKey.empty())
        r.boundValue = platform::UserDefaults::standard().string(boundKey);
    actions.push_back(std::move(r));
}

std::vector<std::string> ControlsProbe::selectors() const {
    std::vector<std::string> out;
    for (const auto& a : actions)
        out.push_back(a.selector);
    return out;
}

void ControlsProbe::viewDidLoad() {
    outletsAtLoad = ui.push_button && ui.console && ui.group_placeholder && ui.volume;
    hiddenAtLoad = ui.hidden_button->isHidden();
    tickedAtLoad = ui.check_lilu->isChecked();
    windowAtLoad = window() != nullptr;
    setPreferredContentSize(view().frameSize());
}

void HintProbe::viewDidLoad() {
    setPreferredContentSize(view().frameSize());
}

void AppkitScene::SetUp() {
    Sandbox::SetUp();
    HintProbe::made = HintProbe::released = 0;
    // Scenes and pictures of our own in place of the built bundle's.
    const std::string resources = bundlePath() + "/Contents/Resources";
    for (const char* dir : {"ui", "images"}) {
        fs::remove_all(resources + "/" + dir);
        fs::create_directories(resources + "/" + dir);
    }
    for (const auto& e : fs::directory_iterator(std::string(ZT_FIXTURES_DIR) + "/ui"))
        fs::copy_file(e.path(), uiFolder() + "/" + e.path().filename().string());
    QImage logo(24, 16, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(QString::fromStdString(resources + "/images/logo.png")));
}

void AppkitScene::TearDown() {
    for (const auto& w : platform::Window::openWindows())
        w->close();
    zt_test::waitUntil([] { return false; }, std::chrono::milliseconds(0));
    QCoreApplication::processEvents();
    flushDeletes();
    Sandbox::TearDown();
}

std::string AppkitScene::uiFolder() const {
    return bundlePath() + "/Contents/Resources/ui";
}

std::shared_ptr<ControlsProbe> AppkitScene::openControls() {
    auto c = std::dynamic_pointer_cast<ControlsProbe>(platform::Storyboard::open("ControlsScene"));
    EXPECT_TRUE(c);
    return c;
}

void AppkitScene::flushDeletes() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace controls_test

using controls_test::ControlsProbe;
using controls_test::HintProbe;
ZT_REGISTER_CONTROLLER(ControlsProbe)
ZT_REGISTER_CONTROLLER(HintProbe)
