#include "platform/appkit/menu_item.h"

#include <QComboBox>
#include <QListView>
#include <QStandardItemModel>

#include "platform/appkit/pop_up_button.h"
#include "platform/appkit/qt_internal.h"

namespace platform {

namespace {

QStandardItem* rowItem(const MenuItem::Impl& d) {
    if (!d.combo || !d.row.isValid())
        return nullptr;
    auto* model = qobject_cast<QStandardItemModel*>(d.combo->model());
    return model ? model->itemFromIndex(d.row) : nullptr;
}

QListView* listOf(const MenuItem::Impl& d) {
    return d.combo ? qobject_cast<QListView*>(d.combo->view()) : nullptr;
}

bool ownEnabled(const MenuItem::Impl& d) {
    if (d.qaction) {
        const QVariant v = d.qaction->property("_zt_ownEnabled");
        return v.isValid() ? v.toBool() : d.qaction->isEnabled();
    }
    const QVariant v = d.row.data(qt::kOwnEnabledRole);
    return v.isValid() ? v.toBool() : true;
}

// A hidden item is disabled as well; its own enabled state comes back when it is shown.
void apply(MenuItem::Impl& d, bool hidden, bool enabled) {
    if (d.qaction) {
        d.qaction->setProperty("_zt_ownEnabled", enabled);
        d.qaction->setVisible(!hidden);
        d.qaction->setEnabled(enabled && !hidden);
        return;
    }
    if (auto* item = rowItem(d)) {
        item->setData(enabled, qt::kOwnEnabledRole);
        item->setEnabled(enabled && !hidden);
    }
    if (auto* list = listOf(d); list && d.row.isValid())
        list->setRowHidden(d.row.row(), hidden);
}

} // namespace

MenuItem::MenuItem(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
MenuItem::~MenuItem() = default;

std::string MenuItem::title() const {
    if (d_->qaction)
        return qt::fromQ(d_->qaction->text());
    return d_->row.isValid() ? qt::fromQ(d_->row.data(Qt::DisplayRole).toString()) : "";
}

void MenuItem::setTitle(const std::string& title) {
    if (d_->qaction)
        d_->qaction->setText(qt::toQ(title));
    else if (d_->combo && d_->row.isValid())
        d_->combo->setItemText(d_->row.row(), qt::toQ(title));
}

long MenuItem::tag() const {
    if (d_->qaction)
        return long(d_->qaction->property("zTag").toLongLong());
    return d_->row.isValid() ? long(d_->row.data(qt::kTagRole).toLongLong()) : 0;
}

void MenuItem::setTag(long tag) {
    if (d_->qaction)
        d_->qaction->setProperty("zTag", qlonglong(tag));
    else if (d_->combo && d_->row.isValid())
        d_->combo->setItemData(d_->row.row(), qlonglong(tag), qt::kTagRole);
}

bool MenuItem::isHidden() const {
    if (d_->qaction)
        return !d_->qaction->isVisible();
    auto* list = listOf(*d_);
    return list && d_->row.isValid() && list->isRowHidden(d_->row.row());
}

void MenuItem::setHidden(bool hidden) {
    apply(*d_, hidden, ownEnabled(*d_));
}

bool MenuItem::isEnabled() const {
    if (d_->qaction)
        return d_->qaction->isEnabled();
    auto* item = rowItem(*d_);
    return item && item->isEnabled();
}

void MenuItem::setEnabled(bool enabled) {
    apply(*d_, isHidden(), enabled);
}

std::string MenuItem::action() const {
    if (d_->qaction)
        return qt::fromQ(d_->qaction->property("zAction").toString());
    return d_->row.isValid() ? qt::fromQ(d_->row.data(qt::kActionRole).toString()) : "";
}

std::string MenuItem::identifier() const {
    return d_->identifier;
}

std::shared_ptr<PopUpButton> MenuItem::popUpButton() const {
    return d_->popUp.lock();
}

int MenuItem::index() const {
    if (d_->qaction)
        return -1;
    return d_->row.isValid() ? d_->row.row() : -1;
}

void MenuItem::performAction() {
    if (d_->qaction) {
        if (!isHidden())
            d_->qaction->trigger(); // does nothing when disabled
        return;
    }
    if (auto pop = d_->popUp.lock())
        pop->performSelectItem(index());
}

} // namespace platform
