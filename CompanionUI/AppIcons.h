#pragma once

#include "CompanionUI/SettingsPageModels.h"

#include <QPixmap>
#include <QWidget>

#include <memory>
#include <string>
#include <unordered_map>

namespace vellox::companion {

// The apps' icons for the App keys page and its picker, read once per app from the model (the
// desktop's icon theme) and kept; an app without one gets the desktop's generic application icon,
// or a drawn one where the theme has none either. Main thread only.
class AppIconCache {
public:
    static constexpr int edge = 64;
    static constexpr std::size_t maxEntries = 512;

    explicit AppIconCache(AppKeysPageModel& model) : model_(model) {}

    QPixmap icon(const std::string& bundleID);
    static QPixmap genericIcon();

private:
    AppKeysPageModel& model_;
    std::unordered_map<std::string, QPixmap> icons_;
};

// An app's icon as a round sticker: a soft shadow, the icon on white clipped to a circle, and a
// dark rim. Decorative: hidden from accessibility.
class AppSticker : public QWidget {
public:
    AppSticker(QPixmap icon, double size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap icon_;
    double size_;
};

}  // namespace vellox::companion
