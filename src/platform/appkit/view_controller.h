#pragma once
// The controller of a scene. A scene (Resources/ui/<Scene>.ui) names its controller class in
// its top level's zController; loading the scene makes a new controller, connects the outlets
// and actions it declares, applies bindings and starting states, then calls viewDidLoad().
//
//     class Hint : public platform::ViewController {
//     public:
//         void viewDidLoad() override;
//         void close_window(platform::Sender sender);
//     private:
//         struct {
//             platform::Weak<platform::Button> close_window;
//         } ui;
//         void declareConnections(platform::Connections& c) override {
//             c.outlet("close_window", ui.close_window);
//             c.action("close_window:", &Hint::close_window);
//         }
//     };
//     ZT_REGISTER_CONTROLLER(Hint)   // in hint.cpp

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/outlet.h"
#include "platform/appkit/responder.h"
#include "platform/appkit/view.h"

namespace platform {

class Window;
class WindowController;
class ViewController;

// What a controller tells its scene: its outlets by name, its actions by selector.
class Connections {
  public:
    template <class T> void outlet(const std::string& name, Weak<T>& ref) {
        addOutletOf<T>(name, ref);
    }
    template <class T> void outlet(const std::string& name, Strong<T>& ref) {
        addOutletOf<T>(name, ref);
    }
    // A member action: void C::name(platform::Sender).
    template <class C> void action(const std::string& selector, void (C::*method)(Sender)) {
        C* self = dynamic_cast<C*>(owner_);
        addAction(selector, [self, method](Sender s) { (self->*method)(s); });
    }
    void action(const std::string& selector, Responder::Action action) {
        addAction(selector, std::move(action));
    }

    struct Outlet {
        std::string name;
        const char* kind;
        std::function<bool(const std::shared_ptr<Object>&)> connect;
    };
    explicit Connections(Responder* owner) : owner_(owner) {}
    const std::vector<Outlet>& outlets() const { return outlets_; }

  private:
    // The outlet takes the scene's object of that name when it is a T.
    template <class T, class Ref> void addOutletOf(const std::string& name, Ref& ref) {
        addOutlet(name, T::kind, [&ref, name](const std::shared_ptr<Object>& o) {
            auto t = std::dynamic_pointer_cast<T>(o);
            if (t)
                ref.connect(t, name);
            return static_cast<bool>(t);
        });
    }
    void addOutlet(std::string name, const char* kind,
                   std::function<bool(const std::shared_ptr<Object>&)> connect) {
        outlets_.push_back({std::move(name), kind, std::move(connect)});
    }
    void addAction(const std::string& selector, Responder::Action action) {
        owner_->addAction(selector, std::move(action));
    }

    Responder* owner_;
    std::vector<Outlet> outlets_;
};

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
  public:
    ViewController();
    ~ViewController() override; // destroys its scene's widgets (after the current event)
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Called once the scene is connected, before the window shows.
    virtual void viewDidLoad() {}
    virtual void viewWillAppear() {}
    virtual void viewDidAppear() {}
    virtual void viewDidDisappear() {}

    // The scene's top-level view (fatal before the scene has loaded).
    View& view() const;
    bool isViewLoaded() const;
    const std::string& sceneName() const;

    // The size the presenting window gives the view; empty: the view's own size.
    Size preferredContentSize() const;
    void setPreferredContentSize(Size size);

    // The open window that shows the view; null when there is none.
    std::shared_ptr<Window> window() const;
    // The scene's window controller (zWindowController), or null.
    std::shared_ptr<WindowController> windowController() const;

  protected:
    virtual void declareConnections(Connections& connections);

  private:
    friend class Storyboard;
    friend struct SceneAccess;
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Controller classes by name, as the scenes' zController and zWindowController name them.
class ControllerRegistry {
  public:
    using Factory = std::function<std::shared_ptr<ViewController>()>;
    using WindowFactory = std::function<std::shared_ptr<WindowController>()>;
    static bool add(const std::string& className, Factory factory);
    static bool addWindowController(const std::string& className, WindowFactory factory);
    static std::shared_ptr<ViewController> make(const std::string& className); // null: unknown
    static std::shared_ptr<WindowController> makeWindowController(const std::string& className);
    static bool has(const std::string& className);
};

} // namespace platform

#define ZT_REGISTER_CONTROLLER(Class)                                                              \
    [[maybe_unused]] static const bool zt_registered_controller_##Class =                          \
        ::platform::ControllerRegistry::add(#Class, [] {                                           \
            return std::shared_ptr<::platform::ViewController>(std::make_shared<Class>());         \
        });

#define ZT_REGISTER_WINDOW_CONTROLLER(Class)                                                       \
    [[maybe_unused]] static const bool zt_registered_window_controller_##Class =                   \
        ::platform::ControllerRegistry::addWindowController(#Class, [] {                           \
            return std::shared_ptr<::platform::WindowController>(std::make_shared<Class>());       \
        });
