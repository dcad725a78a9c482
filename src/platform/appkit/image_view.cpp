#include "platform/appkit/image_view.h"

#include <filesystem>

#include <QLabel>
#include <QPixmap>

#include "platform/appkit/qt_internal.h"
#include "platform/foundation/bundle.h"

namespace fs = std::filesystem;

namespace platform {

std::optional<std::string> imageResourcePath(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    const fs::path folder = fs::path(Bundle::main().resourcePath()) / "images";
    const fs::path rel(name);
    if (rel.is_absolute())
        return std::nullopt;
    for (const auto& part : rel)
        if (part == "..")
            return std::nullopt;
    std::error_code ec;
    if (rel.has_extension() && fs::is_regular_file(folder / rel, ec))
        return (folder / rel).string();
    for (const char* ext : {".png", ".svg", ".jpg", ".jpeg", ".gif"}) {
        const fs::path p = folder / (name + ext);
        if (fs::is_regular_file(p, ec))
            return p.string();
    }
    return std::nullopt;
}

bool ImageView::setImage(const std::string& name) {
    const auto path = imageResourcePath(name);
    if (!path)
        return false;
    QPixmap pixmap(qt::toQ(*path));
    if (pixmap.isNull())
        return false;
    if (auto* l = qobject_cast<QLabel*>(qt::widget(*this)))
        l->setPixmap(pixmap);
    viewImpl().imageName = name;
    return true;
}

void ImageView::clearImage() {
    if (auto* l = qobject_cast<QLabel*>(qt::widget(*this)))
        l->clear();
    viewImpl().imageName.clear();
}

std::string ImageView::imageName() const {
    return viewImpl().imageName;
}

bool ImageView::hasImage() const {
    auto* l = qobject_cast<QLabel*>(qt::widget(*this));
    return l && !l->pixmap().isNull();
}

} // namespace platform
