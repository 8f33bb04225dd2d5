/*
 * Builds the About page once, in its constructor, as a column: a tile holding the mark, the name
 * over the build line, and the welcome button, then the descriptive text below. Afterwards the
 * only thing that happens is a click on the button, which runs the callback handed in.
 */
#include "CompanionUI/AboutSection.h"

#include "CompanionUI/BrandMarks.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacTile.h"
#include "CompanionUI/Presentation/SettingsPageTexts.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vellox::companion {

AboutSection::AboutSection(std::function<void()> showWelcome, std::optional<BuildInfo> buildInfo,
                           QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* tile = new MacTile(false, true, false, false);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    // Widgets here are created without a parent; Qt gives them one, and with it an owner, when
    // their layout joins one installed on a widget.
    line->addWidget(new BrandCircle(false, true, 44), 0, Qt::AlignVCenter);

    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(3);
    names->addWidget(new KitLabel(QString::fromUtf8(AboutTexts::title), 14, 400, MacPalette::text,
                                  KitLabel::Lines::one));
    buildLine_ = new KitLabel(QString::fromStdString(aboutBuildLine(buildInfo)), 12, 400,
                              MacPalette::secondaryText, KitLabel::Lines::one);
    names->addWidget(buildLine_);
    // The stretch of 1 gives the names all spare width, which pushes the button to the right end.
    line->addLayout(names, 1);

    welcome_ = new MacButton(QString::fromUtf8(AboutTexts::welcomeTour), MacButton::Kind::secondary,
                             false, true, [showWelcome = std::move(showWelcome)] {
                                 // Calling an empty std::function throws, so a page built without
                                 // a callback has a button that does nothing.
                                 if (showWelcome) showWelcome();
                             });
    welcome_->setToolTip(QString::fromUtf8(AboutTexts::welcomeTooltip));
    welcome_->setAccessibleDescription(QString::fromUtf8(AboutTexts::welcomeHint));
    line->addWidget(welcome_, 0, Qt::AlignVCenter);
    line->addSpacing(2);
    tile->contentLayout()->addLayout(line);
    column->addWidget(tile);

    column->addWidget(new MacFoot(QString::fromUtf8(AboutTexts::description) + QChar('\n') +
                                  QString::fromUtf8(AboutTexts::legal)));
    // Takes up the leftover height, so the content stays at the top.
    column->addStretch(1);
}

}  // namespace vellox::companion
