#pragma once
// A controller's references to the controls of its scene, filled by name when the scene loads.
// Weak: empty once the control's widget has gone (the window's views keep controls alive).
// Strong: keeps the control object alive as long as the controller (calls on it do nothing
// once its widget has gone).

#include <memory>
#include <string>

namespace platform {

namespace detail {
[[noreturn]] void outletUnusable(const std::string& name, bool connected);
}

template <class T> class Weak {
  public:
    T* operator->() const { return &**this; }
    T& operator*() const {
        auto p = ptr_.lock();
        if (!p)
            detail::outletUnusable(name_, connected_);
        return *p; // the widget's own holder keeps it alive; only the main thread drops it
    }
    std::shared_ptr<T> lock() const { return ptr_.lock(); }
    explicit operator bool() const { return !ptr_.expired(); }
    const std::string& name() const { return name_; }

    void connect(std::shared_ptr<T> control, std::string name) {
        ptr_ = control;
        name_ = std::move(name);
        connected_ = true;
    }

  private:
    std::weak_ptr<T> ptr_;
    std::string name_;
    bool connected_ = false;
};

template <class T> class Strong {
  public:
    T* operator->() const { return &**this; }
    T& operator*() const {
        if (!ptr_)
            detail::outletUnusable(name_, false);
        return *ptr_;
    }
    const std::shared_ptr<T>& shared() const { return ptr_; }
    explicit operator bool() const { return static_cast<bool>(ptr_); }
    const std::string& name() const { return name_; }

    void connect(std::shared_ptr<T> control, std::string name) {
        ptr_ = std::move(control);
        name_ = std::move(name);
    }

  private:
    std::shared_ptr<T> ptr_;
    std::string name_;
};

} // namespace platform
