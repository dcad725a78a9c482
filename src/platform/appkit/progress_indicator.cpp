#include "platform/appkit/progress_indicator.h"

#include <QProgressBar>

#include "platform/appkit/qt_internal.h"

namespace platform {

namespace {
QProgressBar* barOf(const View& v) {
    return qobject_cast<QProgressBar*>(qt::widget(v));
}
} // namespace

// A busy bar (range 0..0) moves by itself; a still one shows an empty range.
void ProgressIndicator::startAnimation() {
    if (auto* b = barOf(*this))
        b->setRange(0, 0);
}

void ProgressIndicator::stopAnimation() {
    if (auto* b = barOf(*this)) {
        b->setRange(0, 1);
        b->setValue(0);
    }
}

bool ProgressIndicator::isAnimating() const {
    auto* b = barOf(*this);
    return b && b->minimum() == 0 && b->maximum() == 0;
}

} // namespace platform
