#pragma once
// An item of a pop-up button's menu, or a command of the window's menu bar.

#include <memory>
#include <string>

#include "platform/appkit/responder.h"

namespace platform {

class PopUpButton;

class MenuItem : public Object {
  public:
    static constexpr const char* kind = "MenuItem";
    struct Impl;
    explicit MenuItem(std::unique_ptr<Impl> impl);
    ~MenuItem() override;
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;
    const char* kindName() const override { return kind; }

    std::string title() const;
    void setTitle(const std::string& title);
    long tag() const;
    void setTag(long tag);
    // A hidden item is also disabled, so that neither the list nor the keyboard offers it;
    // showing it again gives it back its own enabled state.
    bool isHidden() const;
    void setHidden(bool hidden);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // The selector the item sends itself ("menuItemClicked:"); empty: its pop-up's action.
    std::string action() const;
    // The name the scene gives the item (zItemOutlets, or the menu command's name).
    std::string identifier() const;

    // The pop-up that holds the item (null for a menu-bar command or once it has gone).
    std::shared_ptr<PopUpButton> popUpButton() const;
    // Index in its pop-up, -1 when it is in none any more.
    int index() const;

    // As the user's choice of the item: selects it in its pop-up (or triggers the menu
    // command) and sends the action. Does nothing for a disabled or hidden item.
    void performAction();

    Impl& impl() const { return *d_; }

  private:
    std::unique_ptr<Impl> d_;
};

} // namespace platform
