// The control of each scene widget, chosen by the widget's class.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSlider>
#include <QTextEdit>

#include "platform/appkit/button.h"
#include "platform/appkit/image_view.h"
#include "platform/appkit/pop_up_button.h"
#include "platform/appkit/progress_indicator.h"
#include "platform/appkit/scene_internal.h"
#include "platform/appkit/slider.h"
#include "platform/appkit/text_field.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/web_view.h"

namespace platform {

namespace {

std::shared_ptr<View> makeControl(QWidget* w) {
    const NativeWidget n{w};
    if (w->property("zWebView").toBool())
        return std::make_shared<WebView>(n);
    if (qobject_cast<QCheckBox*>(w))
        return std::make_shared<CheckBox>(n);
    if (qobject_cast<QAbstractButton*>(w))
        return std::make_shared<Button>(n);
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        if (e->echoMode() == QLineEdit::Password || e->echoMode() == QLineEdit::PasswordEchoOnEdit)
            return std::make_shared<SecureTextField>(n);
        return std::make_shared<TextField>(n);
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
        const QString kind = w->property("zKind").toString();
        const bool image =
            kind == "image" ||
            (kind != "text" && (w->property("zImage").isValid() || !l->pixmap().isNull()));
        if (image)
            return std::make_shared<ImageView>(n);
        return std::make_shared<TextField>(n);
    }
    if (qobject_cast<QComboBox*>(w))
        return std::make_shared<PopUpButton>(n);
    if (qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w))
        return std::make_shared<TextView>(n);
    if (qobject_cast<QProgressBar*>(w))
        return std::make_shared<ProgressIndicator>(n);
    if (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w))
        return std::make_shared<Slider>(n);
    return std::make_shared<View>(n);
}

} // namespace

ControlHolder* holderOf(QObject* owner) {
    if (!owner)
        return nullptr;
    for (QObject* child : owner->children())
        if (auto* h = dynamic_cast<ControlHolder*>(child))
            return h;
    return nullptr;
}

namespace qt {

std::shared_ptr<View> existingControlOf(QWidget* widget) {
    auto* h = holderOf(widget);
    return h ? h->control : nullptr;
}

std::shared_ptr<View> controlOf(QWidget* widget) {
    if (!widget)
        return nullptr;
    auto* h = holderOf(widget);
    if (!h)
        h = new ControlHolder(widget);
    if (!h->control)
        h->control = makeControl(widget);
    return h->control;
}

std::shared_ptr<MenuItem> menuItemOf(QAction* action) {
    if (!action)
        return nullptr;
    auto* h = holderOf(action);
    if (!h)
        h = new ControlHolder(action);
    if (!h->item) {
        auto impl = std::make_unique<MenuItem::Impl>();
        impl->qaction = action;
        impl->identifier = fromQ(action->objectName());
        h->item = std::make_shared<MenuItem>(std::move(impl));
    }
    return h->item;
}

} // namespace qt
} // namespace platform
