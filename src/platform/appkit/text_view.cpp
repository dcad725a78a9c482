#include "platform/appkit/text_view.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

#include "platform/appkit/qt_internal.h"

namespace platform {

namespace {

// The console is a QPlainTextEdit (or a QTextEdit) of the scene.
QTextDocument* documentOf(QWidget* w) {
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->document();
    if (auto* t = qobject_cast<QTextEdit*>(w))
        return t->document();
    return nullptr;
}

QScrollBar* scrollBarOf(QWidget* w) {
    if (auto* a = qobject_cast<QAbstractScrollArea*>(w))
        return a->verticalScrollBar();
    return nullptr;
}

QString installedFamily(const QString& name) {
    if (name.isEmpty())
        return {};
    for (const QString& family : QFontDatabase::families())
        if (family.compare(name, Qt::CaseInsensitive) == 0)
            return family;
    return {};
}

} // namespace

std::string TextView::string() const {
    auto* doc = documentOf(qt::widget(*this));
    return doc ? qt::fromQ(doc->toPlainText()) : std::string();
}

void TextView::setString(const std::string& text) {
    if (auto* doc = documentOf(qt::widget(*this)))
        doc->setPlainText(qt::toQ(text));
}

void TextView::clear() {
    if (auto* doc = documentOf(qt::widget(*this)))
        doc->clear();
}

void TextView::append(const std::string& text) {
    QWidget* w = qt::widget(*this);
    QTextDocument* doc = documentOf(w);
    if (!doc || text.empty())
        return;
    // Insert at the end through a cursor of its own: the document lays out only the blocks
    // the insertion touches, and the view's own cursor and selection stay where they are.
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qt::toQ(text));
    scrollToEnd();
}

void TextView::scrollToEnd() {
    if (auto* bar = scrollBarOf(qt::widget(*this)))
        bar->setValue(bar->maximum());
}

bool TextView::setFont(const std::string& family, double pointSize) {
    QWidget* w = qt::widget(*this);
    const QString installed = installedFamily(qt::toQ(family));
    if (!w || installed.isEmpty())
        return false;
    QFont font = w->font();
    font.setFamily(installed);
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    w->setFont(font);
    return true;
}

std::string TextView::fontFamily() const {
    QWidget* w = qt::widget(*this);
    return w ? qt::fromQ(w->font().family()) : std::string();
}

double TextView::fontSize() const {
    QWidget* w = qt::widget(*this);
    return w ? w->font().pointSizeF() : 0.0;
}

Rgb TextView::rgb(TextColor color) {
    switch (color) {
    case TextColor::Green:
        return {0, 255, 0};
    case TextColor::Red:
        return {255, 0, 0};
    case TextColor::Orange:
        return {255, 128, 0};
    case TextColor::Yellow:
        return {255, 255, 0};
    case TextColor::Standard:
        break;
    }
    const QColor c = QApplication::palette().color(QPalette::Active, QPalette::Text);
    return {c.red(), c.green(), c.blue()};
}

void TextView::setTextColor(TextColor color) {
    QWidget* w = qt::widget(*this);
    if (!w)
        return;
    // The palette colours all of the text at once, as a text view's colour does; the
    // document itself is not touched.
    QPalette palette = w->palette();
    if (color == TextColor::Standard) {
        const QPalette standard = QApplication::palette(w);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Text, standard.color(group, QPalette::Text));
    } else {
        const Rgb c = rgb(color);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Text, QColor(c.red, c.green, c.blue));
    }
    w->setPalette(palette);
}

Rgb TextView::textColor() const {
    QWidget* w = qt::widget(*this);
    if (!w)
        return {};
    const QColor c = w->palette().color(QPalette::Active, QPalette::Text);
    return {c.red(), c.green(), c.blue()};
}

void TextView::appendChunk(const std::string& text) {
    if (qt::onMainThread()) {
        append(text);
        return;
    }
    // Off the main thread: queue it there, and keep only a weak hold on the widget.
    QPointer<QWidget> widget = qt::widget(*this);
    qt::onMain([widget, text] {
        if (!widget)
            return;
        if (auto view = std::dynamic_pointer_cast<TextView>(qt::existingControlOf(widget)))
            view->append(text);
    });
}

} // namespace platform
