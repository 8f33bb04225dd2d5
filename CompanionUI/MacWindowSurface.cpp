#include "CompanionUI/MacWindowSurface.h"

#include "CompanionUI/MacStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QVBoxLayout>

namespace vellox::companion {

void paintMacBackdrop(QPainter& painter, const QRectF& rect, MenuGlass glass) {
    if (glass == MenuGlass::liquid && behindWindowBlurAvailable()) {
        painter.fillRect(rect, qcolor(MacPalette::glassTint));
        return;
    }
    painter.fillRect(rect, qcolor(MacPalette::solidBackdrop));
}

MacWindowSurface::MacWindowSurface(MenuGlass glass, QWidget* parent) : QWidget(parent) {
    QPalette dark = palette();
    QColor text = qcolor(MacPalette::text);
    QColor backdrop = qcolor(MacPalette::solidBackdrop);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                      QPalette::BrightText, QPalette::ToolTipText})
        dark.setColor(role, text);
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase})
        dark.setColor(role, backdrop);
    dark.setColor(QPalette::Highlight, QColor(255, 255, 255, 60));
    dark.setColor(QPalette::HighlightedText, text);
    setPalette(dark);
    setAttribute(Qt::WA_StyledBackground, false);
    // A window the desktop blurs behind must let it show through the tint.
    if (!parent && behindWindowBlurAvailable()) setAttribute(Qt::WA_TranslucentBackground);
    setMenuGlass(this, glass);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void MacWindowSurface::setContent(QWidget* content) {
    if (content_) {
        // Later, not now: the old content may be running the click that replaced it.
        layout()->removeWidget(content_);
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = content;
    if (!content_) return;
    layout()->addWidget(content_);
    // In a surface on screen the new content shows now, not on a later turn: until it does the
    // layout leaves it out and the surface would size itself to nothing.
    if (isVisible()) content_->show();
}

MenuGlass MacWindowSurface::glass() const {
    return menuGlass(this);
}

void MacWindowSurface::setGlass(MenuGlass glass) {
    const bool changed = glass != this->glass();
    setMenuGlass(this, glass);
    if (changed && isVisible()) requestBehindWindowBlur(this, glass == MenuGlass::liquid);
}

void MacWindowSurface::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestBehindWindowBlur(this, glass() == MenuGlass::liquid);
}

void MacWindowSurface::setGlassEverywhere(MenuGlass glass) {
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* surface = dynamic_cast<MacWindowSurface*>(widget)) surface->setGlass(glass);
}

void MacWindowSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintMacBackdrop(painter, rect(), glass());
}

}  // namespace vellox::companion
