#include "platform/appkit/modal_session.h"

#include <atomic>

#include <QApplication>
#include <QWidget>
#include <QWindow>

namespace platform {

namespace {
std::atomic<int> sessions{0};
}

ModalSession::ModalSession() {
    ++sessions;
}
ModalSession::~ModalSession() {
    --sessions;
}

bool isModalSessionActive() {
    if (sessions.load() > 0)
        return true;
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    // A sheet (window-modal) leaves the main loop alone, as it does on the desktop framework.
    const QWidget* widget = QApplication::activeModalWidget();
    if (widget && widget->windowModality() == Qt::ApplicationModal)
        return true;
    const QWindow* modal = QGuiApplication::modalWindow();
    return modal && modal->modality() == Qt::ApplicationModal;
}

} // namespace platform
