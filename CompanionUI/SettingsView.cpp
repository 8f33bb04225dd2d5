#include "CompanionUI/SettingsView.h"

#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitFocus.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/Presentation/MenuPanelState.h"
#include "CompanionUI/ScrollFade.h"
#include "CompanionUI/SettingsRail.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vellox::companion {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr int pageBottomPadding = 24;
constexpr double slideDistance = 6;

}  // namespace

void keepWrapHeights(QWidget* root) {
    for (auto* label : root->findChildren<QLabel*>()) {
        if (!label->wordWrap()) continue;
        QSizePolicy policy = label->sizePolicy();
        if (policy.hasHeightForWidth()) continue;
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
}

QWidget* settingsPlaceholderPage(SettingsTab tab) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new MacCap(qtext(SettingsTabs::info(tab).title)));
    column->addWidget(new MacFoot(QStringLiteral("This page is not available yet.")));
    column->addStretch(1);
    page->setObjectName(QStringLiteral("settings.placeholder"));
    return page;
}

SettingsView::SettingsView(const SettingsShellState& state, SettingsPages pages,
                           SettingsTab initial, QWidget* parent)
    : MacWindowSurface(state.glass, parent), state_(state), pages_(std::move(pages)),
      tab_(initial) {
    setMinimumSize(minimumWidth, minimumHeight);
    resize(windowWidth, windowHeight);
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(4);

    rail_ = new SettingsRail(initial, [this](SettingsTab tab) { selectTab(tab); });
    rail_->setIPadStatus(MenuPanelPresentation::signal(state_.tone),
                         QString::fromStdString(state_.headline));
    // Scrolls only on a screen too short for its items, by the wheel or as the keys move on; with
    // no room for a bar, an edge that items lie beyond fades out.
    railScroll_ = kitScrollArea(rail_, false);
    railScroll_->setFixedWidth(SettingsRail::width);
    railFade_ = new ScrollFade(railScroll_);
    row->addWidget(railScroll_, 0);

    auto* area = new QWidget;
    auto* areaLayout = new QVBoxLayout(area);
    // The window manager draws the title bar above; the page starts a little below its edge.
    areaLayout->setContentsMargins(22, 20, 14, 16);
    areaLayout->setSpacing(0);
    holder_ = new QWidget;
    holderLayout_ = new QVBoxLayout(holder_);
    holderLayout_->setContentsMargins(0, 0, 0, pageBottomPadding);
    holderLayout_->setSpacing(0);
    holderLayout_->addStretch(1);
    scroll_ = kitScrollArea(holder_);
    // Rows come and go above the control the user is at (a failure said above the list): it
    // stays in sight.
    keepFocusInSight(scroll_);
    areaLayout->addWidget(scroll_);
    row->addWidget(area, 1);

    setContent(content);
    buildPage(false);
}

void SettingsView::setState(const SettingsShellState& state) {
    const SettingsShellState old = state_;
    state_ = state;
    if (state.glass != old.glass) setGlass(state.glass);
    if (state.tone != old.tone || state.headline != old.headline)
        rail_->setIPadStatus(MenuPanelPresentation::signal(state.tone),
                             QString::fromStdString(state.headline));
    if (state.pairingCode != old.pairingCode || state.cableOffer != old.cableOffer)
        reveal(reveal_.onChange(tab_, old, state_));
}

void SettingsView::selectTab(SettingsTab tab) {
    if (tab == tab_) return;
    tab_ = tab;
    rail_->setSelection(tab);
    buildPage(true);
    reveal(reveal_.onShow(tab_, state_));
}

void SettingsView::showEvent(QShowEvent* event) {
    MacWindowSurface::showEvent(event);
    reveal(reveal_.onShow(tab_, state_));
}

void SettingsView::keyPressEvent(QKeyEvent* event) {
    // Reaches here only when the focused control had no use for the key.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    // Escape answers an open question whose cancel changes nothing ("Remove 2 iPads?") first; an
    // iPad's question stays open as the window closes.
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier && cancelOpenQuestion(this))
        return;
    if ((event->key() == Qt::Key_Escape && mods == Qt::NoModifier) ||
        (event->key() == Qt::Key_W && mods == Qt::ControlModifier)) {
        window()->close();
        return;
    }
    MacWindowSurface::keyPressEvent(event);
}

SettingsView::Placement SettingsView::placement(const QRect& workArea, const QMargins& frame) {
    return WindowPlacement::centred(workArea, frame, QSize(windowWidth, windowHeight),
                                    QSize(minimumWidth, minimumHeight));
}

void SettingsView::placeWindow(QWidget* window) {
    placeWindowCentred(window, QSize(windowWidth, windowHeight),
                       QSize(minimumWidth, minimumHeight));
    setMinimumSize(window->minimumSize());
}

void SettingsView::buildPage(bool animated) {
    KitAnimator::stop(this, "page");
    if (page_) {
        // The old page goes at once.
        page_->hide();
        page_->deleteLater();
        page_ = nullptr;
    }
    const auto& make = pages_[tab_];
    page_ = make ? make() : nullptr;
    if (!page_) page_ = settingsPlaceholderPage(tab_);
    keepWrapHeights(page_);
    holderLayout_->insertWidget(0, page_);
    followLayoutOrder(page_);
    scroll_->verticalScrollBar()->setValue(0);

    if (!animated) return;
    const bool slide = !KitAnimator::reduceMotion();
    auto* fade = new QGraphicsOpacityEffect(page_);
    fade->setOpacity(0);
    page_->setGraphicsEffect(fade);
    QWidget* page = page_;
    KitAnimator::animate(this, "page", 0, 1, Timing::easeOut(0.25), [this, page, slide](double v) {
        if (page != page_) return;
        holderLayout_->setContentsMargins(0, slide ? static_cast<int>(slideDistance * (1 - v)) : 0,
                                          0, pageBottomPadding);
        if (v >= 1) {
            page->setGraphicsEffect(nullptr);
        } else if (auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(page->graphicsEffect())) {
            effect->setOpacity(v);
        }
    });
}

void SettingsView::reveal(std::optional<PairingReveal::Anchor> anchor) {
    if (!anchor) return;
    // Next turn of the main loop, once the new page has laid out its blocks; the timer belongs to
    // this view and dies with it.
    const QString name = qtext(PairingReveal::rawValue(*anchor));
    QTimer::singleShot(0, this, [this, name] { scrollTo(name); });
}

void SettingsView::scrollTo(const QString& anchorName) {
    if (!page_ || tab_ != SettingsTab::ipad) return;
    auto* target = page_->findChild<QWidget*>(anchorName);
    if (!target) return;
    // What no pairing can change now, said over the code, comes into sight with it where they fit
    // together. Where they do not, the code's block says the data folder's part at its head, in
    // sight with the code; the rest comes into sight above it as far as the code leaves room.
    if (anchorName == qtext(PairingReveal::rawValue(PairingReveal::Anchor::code))) {
        QWidget* first = nullptr;
        for (QWidget* note : page_->findChildren<QWidget*>(qtext(PairingReveal::noteName()))) {
            if (note->isVisible() &&
                (!first || note->mapTo(page_, QPoint()).y() < first->mapTo(page_, QPoint()).y()))
                first = note;
        }
        // Words only while the data folder is away, whose row then stands first.
        QWidget* beside = target->findChild<QWidget*>(qtext(PairingReveal::besideCodeName()));
        if (beside && !first) beside = nullptr;
        const bool together = first && fitInSight(first, target);
        if (beside && beside->isHidden() != together) {
            // Shown or hidden, the block is laid out anew on the next turn, then brought in.
            beside->setVisible(!together);
            QTimer::singleShot(0, this, [this, anchorName] { scrollTo(anchorName); });
            return;
        }
        // The focus that went into the code as it opened (Pair pressed) goes on to those words,
        // so that they are read before the code.
        QWidget* focus = QApplication::focusWidget();
        const bool inCode = focus && target->isAncestorOf(focus);
        if (first)
            bringIntoSight(together || !beside ? first : beside, target);
        else
            bringIntoSight(target);
        if (inCode && beside) {
            if (QWidget* words = firstStop(together ? first : beside))
                giveFocus(words, keyboardFocused(focus));
        }
        return;
    }
    // All of it: a question and its answers, or the code and its QR code.
    bringIntoSight(target);
}

}  // namespace vellox::companion
