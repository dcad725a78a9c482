#pragma once
// Objects that send actions, and objects that answer them by selector ("start_button:").

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform {

// Base of everything a scene holds by name: controls and menu items.
class Object {
  public:
    virtual ~Object();
    // The kind of control, for messages ("Button", "PopUpButton" ...).
    virtual const char* kindName() const = 0;
};

// The control that sent an action: a Button, a PopUpButton, a MenuItem ... or nothing.
class Sender {
  public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Object> object) : object_(std::move(object)) {}

    // The sender as a T, or null when it is none or another kind.
    template <class T> T* as() const { return dynamic_cast<T*>(object_.get()); }
    template <class T> std::shared_ptr<T> shared() const {
        return std::dynamic_pointer_cast<T>(object_);
    }
    bool empty() const { return !object_; }

  private:
    std::shared_ptr<Object> object_;
};

// Answers actions by selector. Controllers fill their table when their scene loads; the end of
// the chain (the application's delegate) is set once, before the first scene loads.
class Responder {
  public:
    using Action = std::function<void(Sender)>;

    virtual ~Responder();

    bool respondsTo(const std::string& selector) const;
    // Runs the action; false when this responder has none of that name.
    bool perform(const std::string& selector, Sender sender = {});
    void addAction(const std::string& selector, Action action);

    // Asked after a scene's controller and window controller; may be null.
    static void setApplicationResponder(Responder* responder);
    static Responder* applicationResponder();

  private:
    std::map<std::string, Action> actions_;
};

} // namespace platform
