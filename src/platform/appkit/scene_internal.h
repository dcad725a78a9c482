#pragma once
// Internal to platform/appkit: the state behind controllers, windows and scene controls.

#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "platform/appkit/qt_internal.h"
#include "platform/appkit/view_controller.h"
#include "platform/appkit/window.h"

namespace platform {

struct ViewController::Impl {
    std::string sceneName;
    QPointer<QWidget> root;
    std::shared_ptr<View> view;
    Size preferred;
    Presentation presentation = Presentation::Window;
    std::weak_ptr<Window> window;
    std::shared_ptr<WindowController> windowController;
    bool loaded = false;
};

struct WindowController::Impl {
    std::weak_ptr<Window> window;
    std::weak_ptr<ViewController> content;
};

struct Window::Impl {
    QPointer<QWidget> top;
    std::shared_ptr<ViewController> content; // the window keeps its controller alive
    std::shared_ptr<WindowController> controller;
    std::weak_ptr<Window> parent;
    Presentation presentation = Presentation::Window;
    bool closingByCode = false;
    bool closed = false;
    bool resizable = true;
};

struct SceneAccess {
    static ViewController::Impl& of(const ViewController& c) { return *c.d_; }
    static WindowController::Impl& of(const WindowController& c) { return *c.d_; }
    static void declare(ViewController& c, Connections& connections) {
        c.declareConnections(connections);
    }
};

// Lives as a child of a scene widget (or menu command) and keeps its control alive as long as
// the widget exists.
class ControlHolder final : public QObject {
  public:
    explicit ControlHolder(QObject* owner) : QObject(owner) {}
    std::shared_ptr<View> control;
    std::shared_ptr<MenuItem> item;
    std::shared_ptr<void> binding; // the key observer of a bound control
};

ControlHolder* holderOf(QObject* owner); // null when it has none

// The windows presented and not yet closed.
std::vector<std::shared_ptr<Window>>& openWindowList();

} // namespace platform
