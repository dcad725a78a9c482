#pragma once
// The base of every control: a view of a scene, shown or hidden, enabled or not.

#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/responder.h"

namespace platform {

class Window;

// The native widget a control wraps (a QWidget*); only the scene loader makes controls.
struct NativeWidget {
    void* widget = nullptr;
};

class View : public Object {
  public:
    static constexpr const char* kind = "View";
    explicit View(NativeWidget widget);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    const char* kindName() const override { return kind; }

    // The view's own flag: a shown view inside a hidden one still says false.
    bool isHidden() const;
    void setHidden(bool hidden);
    bool isEnabled() const;
    void setEnabled(bool enabled);

    Size frameSize() const;
    Point frameOrigin() const; // in its superview
    // The name the scene gives the view (empty for an unnamed one).
    std::string identifier() const;

    // The open window that shows this view; null when the view is in none.
    std::shared_ptr<Window> window() const;

    // The widget underneath still exists. Calls on a view whose widget has gone do nothing and
    // getters give the last known state (a strongly held control outlives its widget).
    bool isAlive() const;
    // Takes the view out of its window and destroys its widget; weak outlets to it go empty.
    void removeFromSuperview();

    // The native widget underneath (a QWidget*), for components that put views of their own
    // inside this one; null once the widget has gone.
    void* nativeWidget() const;

    // Views of other components hosted inside this one (the busy animation in its host button).
    // V needs attachTo(void* host) and detach(). The host keeps each one alive until removed.
    template <class V> void addSubview(std::shared_ptr<V> view) {
        view->attachTo(nativeWidget());
        holdSubview(std::type_index(typeid(V)), view);
    }
    template <class V> void removeSubview(const std::shared_ptr<V>& view) {
        view->detach();
        releaseSubview(view.get());
    }
    template <class V> std::vector<std::shared_ptr<V>> subviews() const {
        std::vector<std::shared_ptr<V>> out;
        for (const auto& [type, held] : heldSubviews())
            if (type == std::type_index(typeid(V)))
                out.push_back(std::static_pointer_cast<V>(held));
        return out;
    }

    struct Impl;
    Impl& viewImpl() const { return *d_; }

  private:
    void holdSubview(std::type_index type, std::shared_ptr<void> view);
    void releaseSubview(const void* view);
    const std::vector<std::pair<std::type_index, std::shared_ptr<void>>>& heldSubviews() const;

    std::unique_ptr<Impl> d_;
};

} // namespace platform
