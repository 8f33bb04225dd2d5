#include "CompanionUI/IPadSection.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacLinkArt.h"
#include "CompanionUI/MacRows.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacSwitch.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/PairingCodeView.h"
#include "CompanionUI/Presentation/MenuPanelState.h"
#include "CompanionUI/SettingsView.h"
#include "CompanionUI/TrustProblemRow.h"
#include "CompanionUI/WifiAllowRow.h"
#include "Platform/Clock.h"
#include "VelloxCompanionCore/PeerLabel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QTimer>

#include <algorithm>

namespace vellox::companion {

namespace {

namespace T = IPadPageTexts;
using Kind = MacButton::Kind;

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

std::optional<QString> qo(const std::optional<std::string>& text) {
    return text ? std::optional(q(*text)) : std::nullopt;
}

template <typename F> std::function<void()> call(const F& action) {
    return [action] {
        if (action) action();
    };
}

MacButton* button(const char* title, Kind kind, std::function<void()> action) {
    return new MacButton(QString::fromUtf8(title), kind, false, true, std::move(action));
}

QWidget* hbox(std::initializer_list<QWidget*> widgets, int spacing = 12, bool stretch = true) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* w : widgets)
        row->addWidget(w, 0, Qt::AlignVCenter);
    if (stretch) row->addStretch(1);
    return box;
}

// A label and a fingerprint in a monospaced field, read out group by group.
MacRow* fingerprintRow(const std::string& label, const std::string& fingerprint) {
    auto* row = new MacRow(q(label), std::nullopt, std::nullopt, std::nullopt, false,
                           new MacField(q(fingerprint), true));
    row->setAccessibleName(q(T::spokenFingerprint(label, fingerprint)));
    return row;
}

}  // namespace

IPadSection::IPadSection(const IPadPageState& state, IPadPageActions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)), countdown_(new QTimer(this)),
      // The receiver's clock, which the code's expiry is read on.
      now_([] { return platform::MonotonicClock().now(); }) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    countdown_->setSingleShot(true);
    countdown_->setTimerType(Qt::PreciseTimer);
    connect(countdown_, &QTimer::timeout, this, [this] {
        build();
        countDown();
    });
    build();
}

void IPadSection::setClock(std::function<uint64_t()> now) {
    now_ = std::move(now);
    build();
    countDown();
}

namespace {

constexpr uint64_t secondNanos = 1'000'000'000;

}  // namespace

std::optional<int64_t> IPadSection::pairingSecondsLeft() const {
    const auto& s = state_.status;
    if (!s.pairingSecondsLeft || !s.pairingExpiresAt) return s.pairingSecondsLeft;
    const uint64_t now = now_();
    const uint64_t left = *s.pairingExpiresAt > now ? *s.pairingExpiresAt - now : 0;
    return static_cast<int64_t>((left + secondNanos - 1) / secondNanos);
}

void IPadSection::countDown() {
    const auto& expiresAt = state_.status.pairingExpiresAt;
    const uint64_t now = now_();
    // The receiver publishes the expiry itself.
    if (!isVisible() || !state_.status.pairingSecondsLeft || !expiresAt || now >= *expiresAt) {
        countdown_->stop();
        return;
    }
    const uint64_t untilDrop = (*expiresAt - now - 1) % secondNanos + 1;
    countdown_->start(static_cast<int>(untilDrop / 1'000'000) + 1);
}

IPadSection::~IPadSection() {
    if (surfaceOpen_ && actions_.devicesSurface) actions_.devicesSurface(false);
}

void IPadSection::setState(const IPadPageState& state) {
    if (state == state_) return;
    const bool countChanged = state.status.trustedIPads.size() != state_.status.trustedIPads.size();
    const auto usbWas = T::usbValue(state_.status);
    const auto wifiWas = T::wifiValue(state_);
    state_ = state;
    if (countChanged) removeAll_.countChanged(static_cast<int>(state_.status.trustedIPads.size()));
    build();
    // A route's live status is its row's description: say it when it changes.
    if (T::usbValue(state_.status) != usbWas) announceDescription(usbRow_);
    if (T::wifiValue(state_) != wifiWas) announceDescription(wifiRow_);
    countDown();
}

void IPadSection::showEvent(QShowEvent* event) {
    if (!surfaceOpen_ && actions_.devicesSurface) actions_.devicesSurface(true);
    surfaceOpen_ = true;
    QWidget::showEvent(event);
    // The seconds shown may have dropped while the page was away.
    if (state_.status.pairingExpiresAt) build();
    countDown();
}

void IPadSection::hideEvent(QHideEvent* event) {
    if (surfaceOpen_ && actions_.devicesSurface) actions_.devicesSurface(false);
    surfaceOpen_ = false;
    countdown_->stop();
    QWidget::hideEvent(event);
}

void IPadSection::setConfirming(bool confirming) {
    removeAll_.confirming = confirming;
    build();
}

void IPadSection::build() {
    const FocusPlace focus = body_ ? focusPlaceIn(body_) : FocusPlace{};
    if (body_) {
        // The old body may hold the button being clicked: it goes once the click is over.
        body_->hide();
        body_->deleteLater();
    }
    const auto& s = state_.status;
    body_ = new QWidget;
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. Who drives the pen, with the link's headline.
    auto* status = new MacStatus(q(state_.companion.headline),
                                 MenuPanelPresentation::signal(state_.companion.tone), true);
    auto* statusBox = new QWidget;
    auto* statusRow = new QHBoxLayout(statusBox);
    statusRow->setContentsMargins(0, 0, 6, 0);
    statusRow->addWidget(status);
    auto* titleRow = new MacTitleRow(q(T::title(state_)), std::nullopt, std::nullopt, std::nullopt,
                                     false, false, statusBox);
    titleRow->setAccessibleName(q(T::title(state_)) + QStringLiteral(", ") +
                                q(state_.companion.headline));
    column->addWidget(titleRow);

    // 2. The link picture with the route chip over its upper left.
    auto* scene = new QWidget;
    auto* grid = new QGridLayout(scene);
    grid->setContentsMargins(0, 0, 0, 0);
    auto* art = new MacLinkArt;
    art->setRoute(s.controller ? std::optional(s.controller->route) : std::nullopt);
    art->setStill(false);
    grid->addWidget(art, 0, 0);
    auto* chip = new MacChip(q(T::chip(state_)), MacPalette::secondaryText);
    chip->setMaximumWidth(360);
    auto* chipBox = new QWidget;
    auto* chipRow = new QHBoxLayout(chipBox);
    // In the top-left corner, where the desk scene leaves room: at the bottom it covered the
    // iPad on the desk.
    chipRow->setContentsMargins(14, 12, 0, 0);
    chipRow->addWidget(chip, 0, Qt::AlignLeft | Qt::AlignTop);
    chipRow->addStretch(1);
    grid->addWidget(chipBox, 0, 0, Qt::AlignTop);
    auto* preview = new MacPreview(170, scene);
    preview->setAccessibleName(q(T::chip(state_)));
    column->addWidget(preview);

    // 3-5. The two routes.
    column->addWidget(new MacCap(QStringLiteral("Connect over")));
    auto* routes = new QVBoxLayout;
    routes->setSpacing(6);
    routes->addWidget(usbRow_ =
                          new MacToggleRow(QStringLiteral("USB cable"), std::nullopt,
                                           QString::fromUtf8(T::usbHint), false, qo(T::usbValue(s)),
                                           state_.useUSB, [set = actions_.setUseUSB](bool on) {
                                               if (set) set(on);
                                           }));
    routes->addWidget(wifiRow_ =
                          new MacToggleRow(QStringLiteral("Wi-Fi"), std::nullopt,
                                           q(T::wifiHint(state_.serviceName, T::advertised(s))),
                                           false, qo(T::wifiValue(state_)), state_.useWiFi,
                                           [set = actions_.setUseWiFi](bool on) {
                                               if (set) set(on);
                                           }));
    column->addLayout(routes);
    column->addWidget(new MacFoot(QString::fromUtf8(T::routesFoot)));

    // 6. Pairing.
    column->addWidget(pairingBlock());

    // 7. One iPad at a time, and removing them all.
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(12);
    bottom->addWidget(new MacFoot(QString::fromUtf8(T::oneAtATime)), 1);
    if (QWidget* control = removeAllControl()) bottom->addWidget(control, 0, Qt::AlignVCenter);
    column->addLayout(bottom);

    keepWrapHeights(body_);
    column_->addWidget(body_);
    restoreFocusPlace(body_, focus);
}

QWidget* IPadSection::pairingBlock() {
    const auto& s = state_.status;
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    std::optional<QString> note;
    if (auto text = T::pairingNote(pairingSecondsLeft())) note = q(*text);
    column->addWidget(new MacCap(QStringLiteral("Pairing"), note));

    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    // Who can ask.
    std::vector<QString> titles;
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < PairingScopes::allCases.size(); ++i) {
        titles.push_back(
            QString::fromUtf8(PairingScopes::title(PairingScopes::allCases[i]).data()));
        if (PairingScopes::allCases[i] == state_.scope) selected = i;
    }
    auto* scope = new MacSwitch(titles, selected, MacSwitch::Size::regular, false,
                                [set = actions_.setPairingScope](std::size_t index) {
                                    if (set && index < PairingScopes::allCases.size())
                                        set(PairingScopes::allCases[index]);
                                });
    scope->setFixedWidth(180);
    auto* scopeRow = new MacRow(QStringLiteral("Who can ask"), std::nullopt, std::nullopt,
                                std::nullopt, true, scope);
    scopeRow->setAccessibleName(QStringLiteral("Who can ask"));
    rows->addWidget(scopeRow);

    // The pairing state: a trust problem, the pair button, or the open code.
    if (s.trustProblem) {
        rows->addWidget(new TrustProblemRow(*s.trustProblem, false, call(actions_.forgetAllIPads)));
    } else if (!s.pairingCode) {
        auto* pair = hbox({button("Pair", Kind::primary, call(actions_.openPairing))}, 0, false);
        pair->layout()->setContentsMargins(0, 0, 2, 0);
        rows->addWidget(new MacTitleRow(QStringLiteral("Pair an iPad"), std::nullopt, std::nullopt,
                                        q(T::pairHint()), false, false, pair));
    } else {
        rows->addWidget(new MacTitleRow(
            QStringLiteral("Ready to pair"), q(T::codeOpenText()), std::nullopt, std::nullopt,
            false, true, button("Stop", Kind::secondary, call(actions_.closePairing))));
        std::optional<int> attempts;
        if (s.pairingAttemptsLeft) attempts = static_cast<int>(*s.pairingAttemptsLeft);
        auto* code = new PairingCodeView(*s.pairingCode, s.pairingQR, attempts);
        code->setObjectName(
            QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::code)));
        rows->addWidget(code);
    }

    if (s.wifiAllow) {
        rows->addWidget(new WifiAllowRow(
            *s.wifiAllow, [answer = actions_.answerWifiAllow](const WifiAllowAnswer& a) {
                if (answer) answer(a);
            }));
    }

    if (s.cableOffer) {
        // Here the offer is paired by its key: the iPad shows the same fingerprint under This
        // iPad, as the words say.
        const std::string label = PeerLabel::shown(s.cableOffer->label);
        rows->addWidget(new MacTitleRow(
            q(T::cableOfferTitle(label)), q(T::cableOfferText()), std::nullopt, std::nullopt, true,
            false,
            hbox({button("Not now", Kind::secondary, call(actions_.dismissCableOffer)),
                  button("Pair", Kind::primary, call(actions_.pairCableOffer))})));
        auto* offered = fingerprintRow(label, s.cableOffer->fingerprint);
        offered->setObjectName(
            QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::cable)));
        rows->addWidget(offered);
    }

    if (s.macFingerprint) rows->addWidget(fingerprintRow("This computer", *s.macFingerprint));

    for (const auto& device : s.trustedIPads) {
        std::optional<QString> caption;
        if (!device.pairedBy.empty()) caption = q(device.pairedBy);
        auto* field = new MacField(q(device.fingerprint), true);
        const std::string hex = device.fingerprintHex;
        auto* control = new QWidget;
        auto* line = new QHBoxLayout(control);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        line->addWidget(field, 1);
        // At once: the iPad is named in the row, and pairing it again brings it back.
        auto* forget = button("Forget", Kind::danger, [action = actions_.forgetIPad, hex] {
            if (action) action(hex);
        });
        forget->setAccessibleName(QStringLiteral("Forget ") + q(PeerLabel::shown(device.label)));
        line->addWidget(forget, 0, Qt::AlignVCenter);
        control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new MacRow(q(PeerLabel::shown(device.label)), caption, std::nullopt,
                               std::nullopt, false, control);
        row->setAccessibleName(q(T::spokenTrusted(device)));
        row->setObjectName(q("trusted." + hex));
        rows->addWidget(row);
    }
    column->addLayout(rows);

    column->addWidget(new MacFoot(q(T::foot(state_.scope, s.trustedIPads.empty()))));
    return block;
}

QWidget* IPadSection::removeAllControl() {
    const int count = static_cast<int>(state_.status.trustedIPads.size());
    if (!RemoveAllIPads::available(count)) return nullptr;
    if (!removeAll_.confirming) {
        return button(T::removeAll, Kind::danger, [this, count] {
            removeAll_.ask(count);
            build();
        });
    }
    auto* question = new KitLabel(q(RemoveAllIPads::question(count)), 14, 400, MacPalette::text,
                                  KitLabel::Lines::one);
    question->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return hbox({question, button("Cancel", Kind::secondary, [this] { setConfirming(false); }),
                 button("Remove", Kind::danger,
                        [this, count] {
                            const bool remove = removeAll_.confirm(count);
                            build();
                            if (remove && actions_.forgetAllIPads) actions_.forgetAllIPads();
                        })},
                8, false);
}

}  // namespace vellox::companion
