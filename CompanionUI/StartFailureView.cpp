/*
 * Builds a window of fixed width with a heading, a reason and one button, and brings the ways of
 * dismissing it together in one close. The button and the keys call close(), and closeEvent then
 * runs the callback, so there is a single place it is run from.
 */
#include "CompanionUI/StartFailureView.h"

#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/WantedHeight.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

namespace vellox::companion {

StartFailureView::StartFailureView(const QString& reason, std::function<void()> quit,
                                   QWidget* parent)
    : MacWindowSurface(MenuGlass::solid, parent), quit_(std::move(quit)) {
    setWindowTitle(QString::fromUtf8(title));
    setKitRole(this, KitRole::dialog);
    setFixedWidth(windowWidth);
    auto* root = new QWidget;
    auto* column = new QVBoxLayout(root);
    // The window manager draws the title bar above; no band is left for one inside.
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(12);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(12);
    headerRow->addWidget(new BrandCircle(true, false), 0, Qt::AlignVCenter);
    auto* heading =
        new KitLabel(QString::fromUtf8(title), 16, 500, MacPalette::text, KitLabel::Lines::wrap);
    setKitRole(heading, KitRole::heading);
    headerRow->addWidget(heading, 1, Qt::AlignVCenter);
    column->addWidget(header);

    reason_ = new KitLabel(reason, 13, 400, MacPalette::secondaryText, KitLabel::Lines::wrap);
    // The reason may name a process and a folder: the user can copy them.
    reason_->makeReadStop();
    column->addWidget(reason_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Goes through close() and leaves quit_ to closeEvent; calling quit_ here as well would run it
    // twice for one click.
    quitButton_ = new MacButton(QStringLiteral("Quit"), MacButton::Kind::primary, false, false,
                                [this] { close(); });
    buttons->addWidget(quitButton_);
    column->addLayout(buttons);
    setContent(root);
    // Its one control, ringed: the keyboard finds it where it is.
    giveFocus(quitButton_, true);
}

QSize StartFailureView::sizeHint() const {
    // The wrapped texts grow taller as the width shrinks, so the layout is asked for its height at
    // the window's fixed width.
    return QSize(windowWidth, layoutHeightAt(content()->layout(), windowWidth));
}

void StartFailureView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: close(); return;
    default: MacWindowSurface::keyPressEvent(event);
    }
}

void StartFailureView::closeEvent(QCloseEvent* event) {
    // The base class handles the event first and the callback comes last, so nothing here touches
    // the view after it. An empty quit_ is allowed: the window then just closes.
    MacWindowSurface::closeEvent(event);
    if (quit_) quit_();
}

}  // namespace vellox::companion
