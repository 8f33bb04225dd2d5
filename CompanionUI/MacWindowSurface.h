#pragma once

#include "VelloxCompanionCore/CompanionPreferences.h"

#include <QWidget>

namespace vellox::companion {

// Paints the window backdrop for a glass style: the solid colour, or in liquid style a tint over
// a blur of what lies behind the window, where the window manager offers one; elsewhere liquid
// falls back to the solid colour (controls on it still take their liquid fills).
void paintMacBackdrop(QPainter& painter, const QRectF& rect, MenuGlass glass);

// The root of every window and of the menu panel: the backdrop behind the content, the kit's text
// colour as the default, the dark palette whatever the desktop's, and the glass style published
// to everything inside. setGlassEverywhere() restyles every open surface at once.
class MacWindowSurface : public QWidget {
public:
    explicit MacWindowSurface(MenuGlass glass, QWidget* parent = nullptr);

    // Takes ownership of `content` and lays it over the whole surface.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

    MenuGlass glass() const;
    void setGlass(MenuGlass glass);
    static void setGlassEverywhere(MenuGlass glass);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

}  // namespace vellox::companion
