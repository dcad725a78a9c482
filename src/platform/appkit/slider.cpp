#include "platform/appkit/slider.h"

#include <cmath>

#include <QAbstractSlider>

#include "platform/appkit/qt_internal.h"

namespace platform {

namespace {
QAbstractSlider* sliderOf(const View& v) {
    return qobject_cast<QAbstractSlider*>(qt::widget(v));
}
} // namespace

double Slider::doubleValue() const {
    auto* s = sliderOf(*this);
    return s ? s->value() : 0.0;
}

void Slider::setDoubleValue(double value) {
    auto* s = sliderOf(*this);
    if (!s)
        return;
    viewImpl().settingByCode = true;
    s->setValue(int(std::lround(value)));
    viewImpl().settingByCode = false;
}

double Slider::minValue() const {
    auto* s = sliderOf(*this);
    return s ? s->minimum() : 0.0;
}

double Slider::maxValue() const {
    auto* s = sliderOf(*this);
    return s ? s->maximum() : 0.0;
}

void Slider::performChange(double value) {
    auto* s = sliderOf(*this);
    if (!s || !s->isEnabled())
        return;
    setDoubleValue(value);
    if (viewImpl().userAction)
        viewImpl().userAction();
}

} // namespace platform
