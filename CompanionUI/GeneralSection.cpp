/*
 * Builds a settings page of two rows, a glass style switch and a start-at-login row, wired to the
 * model's callbacks. Flipping the login switch calls the setter, and modelChanged() then reads the
 * state back and either moves the switch in place or has rebuildLoginRow() replace the whole row.
 * shownLogin_ records what the present row displays, so it has to change together with the row.
 * Each callback is tested before it is called, so the page also works with some of them unset.
 */
#include "CompanionUI/GeneralSection.h"

#include "CompanionUI/KitFocus.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"

#include <QVBoxLayout>

namespace vellox::companion {

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

}  // namespace

GeneralSection::GeneralSection(GeneralModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(new MacCap(text(GeneralTexts::lookCap)));
    const MenuGlass glass = model_.menuGlass ? model_.menuGlass() : MenuGlass::liquid;
    style_ =
        new MacSwitch({text(GeneralTexts::liquid), text(GeneralTexts::solid)}, glassIndex(glass),
                      MacSwitch::Size::regular, false, [this](std::size_t index) {
                          // The switch reports a bare position, so it is checked against the list
                          // before it picks an option.
                          if (model_.setMenuGlass && index < glassOptions().size())
                              model_.setMenuGlass(glassOptions()[index]);
                      });
    style_->setFixedWidth(220);
    auto* styleRow = new MacRow(text(GeneralTexts::styleLabel), std::nullopt,
                                text(generalStyleHint(model_.inTray)), std::nullopt, true, style_);
    styleRow->setAccessibleName(text(GeneralTexts::styleLabel));
    column->addWidget(styleRow);
    if (!behindWindowBlurAvailable())
        column->addWidget(new MacFoot(text(GeneralTexts::noBlurNote)));

    // Kept as a member because rebuildLoginRow() finds the row's place from this cap, which must
    // be in the column before the first call.
    startCap_ = new MacCap(text(GeneralTexts::startCap));
    column->addWidget(startCap_);
    rebuildLoginRow();
    column->addStretch(1);
}

void GeneralSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A change made elsewhere while the page was away shows when it comes back.
    if (model_.refreshLaunchAtLogin) model_.refreshLaunchAtLogin();
    modelChanged();
}

void GeneralSection::modelChanged() {
    if (model_.menuGlass) style_->setSelection(glassIndex(model_.menuGlass()));
    const LoginItemState login = model_.launchAtLogin ? model_.launchAtLogin() : LoginItemState{};
    // shownLogin_ starts as a default state that may equal the reported one, so the row must exist
    // as well.
    if (login == shownLogin_ && loginRow_) return;
    using Kind = LoginItemState::Kind;
    // Unavailable is also drawn as a toggle row, but its reason is given at construction, so it
    // needs a new row.
    const auto isSwitch = [](Kind kind) { return kind == Kind::on || kind == Kind::off; };
    if (loginRow_ && isSwitch(login.kind) && isSwitch(shownLogin_.kind)) {
        // On and off are the same row: its switch moves, and keeps the focus.
        shownLogin_ = login;
        // The cast holds because rebuildLoginRow() makes a MacToggleRow for both on and off.
        static_cast<MacToggleRow*>(loginRow_)->setOn(loginSwitchOn(login));
        return;
    }
    rebuildLoginRow();
}

void GeneralSection::rebuildLoginRow() {
    shownLogin_ = model_.launchAtLogin ? model_.launchAtLogin() : LoginItemState{};
    auto* column = static_cast<QVBoxLayout*>(layout());
    // The row the user acted on gives its focus to the row that replaces it.
    QWidget* old = loginRow_;
    const QWidget* focused = window()->focusWidget();
    // Asked before the old row leaves the layout and is hidden, since hiding a focused widget
    // moves the focus away.
    const bool hadFocus = old && holdsFocus(old);
    const bool ring = hadFocus && keyboardFocused(focused);
    if (old) column->removeWidget(old);
    using Kind = LoginItemState::Kind;
    const QString title = text(GeneralTexts::loginTitle);
    auto flip = [this](bool on) {
        if (model_.setLaunchAtLogin) model_.setLaunchAtLogin(on);
        // The model answers with the state the system reports; show that, whatever it is.
        modelChanged();
    };
    switch (shownLogin_.kind) {
    case Kind::on:
    case Kind::off:
        loginRow_ = new MacToggleRow(title, std::nullopt, text(generalLoginHint(model_.inTray)),
                                     false, std::nullopt, loginSwitchOn(shownLogin_), flip);
        break;
    case Kind::unavailable:
        loginRow_ =
            new MacToggleRow(title, QString::fromStdString(shownLogin_.reason), std::nullopt, true,
                             std::nullopt, loginSwitchOn(shownLogin_), flip);
        break;
    case Kind::needsApproval: {
        auto* open = new MacDropdownButton(text(GeneralTexts::openLoginItems),
                                           MacDropdownButton::Chevron::right, [this] {
                                               if (model_.openLoginItems) model_.openLoginItems();
                                           });
        // At its ideal size; the hint drops the title's fraction of a point, which would cut it.
        open->setFixedSize(open->sizeHint() + QSize(1, 0));
        loginRow_ =
            new MacTitleRow(title, text(GeneralTexts::approvalSubtitle),
                            CompanionStatus::Signal::waiting, std::nullopt, false, false, open);
        break;
    }
    }
    // The cap's index depends on the blur note: with it the cap is item 3 and the row goes in at
    // 4, without it 2 and 3.
    column->insertWidget(column->indexOf(startCap_) + 1, loginRow_);
    // Qt does not show a child by itself when its parent is already visible.
    loginRow_->show();
    followLayoutOrder(this);
    if (hadFocus) giveFocus(firstStop(loginRow_), ring);
    if (old) {
        old->hide();
        // The swap may be running inside the old row's own flip callback, so the row must outlive
        // this call.
        old->deleteLater();
    }
}

}  // namespace vellox::companion
