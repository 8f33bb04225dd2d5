#include "CompanionUI/IPadSection.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitFocus.h"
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
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace vellox::companion {

namespace {

namespace T = IPadPageTexts;
// A pairing or a forget that could not be done, said in the pairing block.
constexpr const char* failureRowName = "pairing.failure";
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

MacButton* button(const char* title, Kind kind, std::function<void()> action,
                  const QString& describes = {}) {
    auto* made = new MacButton(QString::fromUtf8(title), kind, false, true, std::move(action));
    // Said after the title: what the button acts on, where its title alone does not say.
    if (!describes.isEmpty()) made->setAccessibleDescription(describes);
    return made;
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

// A fingerprint in a monospaced field whose text, the keyboard's stop, is named as every code is:
// what it is, then the code read out group by group.
MacField* fingerprintField(const std::string& label, const std::string& fingerprint,
                           QWidget* labelledBy) {
    auto* field = new MacField(q(fingerprint), true);
    nameCode(field->text(), q(T::fingerprintName(label)), q(fingerprint), CodeReading::groups,
             labelledBy);
    return field;
}

// A label and a fingerprint in a monospaced field, read out group by group.
MacRow* fingerprintRow(const std::string& label, const std::string& fingerprint) {
    auto* field = fingerprintField(label, fingerprint, nullptr);
    auto* row = new MacRow(q(label), std::nullopt, std::nullopt, std::nullopt, false, field);
    nameCode(field->text(), q(T::fingerprintName(label)), q(fingerprint), CodeReading::groups,
             row->labelText());
    row->setAccessibleName(q(T::spokenFingerprint(label, fingerprint)));
    return row;
}

// A row that says what could not be done or what cannot work now. Its words are read as written
// (the break hints are for the eye only), and are a stop to read and copy, as they may name a
// folder: where the row comes into sight without the control the user was at, the focus goes to
// them.
MacTitleRow* saidRow(const char* title, const std::string& text, CompanionStatus::Signal signal,
                     const QString& name) {
    auto* row = new MacTitleRow(QString::fromUtf8(title), q(IPadPageTexts::wrappable(text)), signal,
                                std::nullopt, false, true);
    row->subtitleLabel()->setAccessibleName(q(text));
    row->makeSubtitleAStop();
    row->setObjectName(name);
    return row;
}

// "Pair <iPad>?" in the order it is read: the question and what to check, the key it speaks of
// (the iPad's fingerprint, beside its name), then the answers. Escape leaves it open: "Not now"
// holds until the program restarts, so only its own button answers so.
MacTitleRow* cableQuestion(const std::string& label, const std::string& fingerprint,
                           std::function<void()> dismiss, std::function<void()> pair) {
    auto* question = new MacTitleRow(q(T::cableOfferTitle(label)), q(T::cableOfferText()),
                                     std::nullopt, std::nullopt, true, false);
    auto* below = new QWidget;
    auto* column = new QVBoxLayout(below);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* key = new QWidget;
    auto* line = new QHBoxLayout(key);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* name = new KitLabel(q(label), 14, 400, MacPalette::secondaryText, KitLabel::Lines::one);
    line->addWidget(name, 0, Qt::AlignVCenter);
    line->addWidget(fingerprintField(label, fingerprint, name), 1);
    key->setAccessibleName(q(T::spokenFingerprint(label, fingerprint)));
    column->addWidget(key);
    const QString asked = q(T::cableOfferTitle(label));
    column->addWidget(hbox({button("Not now", Kind::secondary, std::move(dismiss), asked),
                            button("Pair", Kind::primary, std::move(pair), asked)}));
    question->contentLayout()->addWidget(below);
    return question;
}

}  // namespace

IPadSection::IPadSection(const IPadPageState& state, IPadPageActions actions, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)), countdown_(new QTimer(this)),
      // The receiver's clock, which the code's expiry is read on.
      now_([] { return platform::MonotonicClock().now(); }) {
    countdown_->setSingleShot(true);
    countdown_->setTimerType(Qt::PreciseTimer);
    connect(countdown_, &QTimer::timeout, this, [this] {
        apply();
        countDown();
    });
    build();
    apply();
}

void IPadSection::setClock(std::function<uint64_t()> now) {
    now_ = std::move(now);
    apply();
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
    if (!isVisible() || !state_.status.pairingSecondsLeft || !expiresAt || now >= *expiresAt ||
        state_.status.trustProblem) {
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
    state_ = state;
    if (countChanged) removeAll_.countChanged(static_cast<int>(state_.status.trustedIPads.size()));
    apply();
    countDown();
}

void IPadSection::showEvent(QShowEvent* event) {
    if (!surfaceOpen_ && actions_.devicesSurface) actions_.devicesSurface(true);
    surfaceOpen_ = true;
    QWidget::showEvent(event);
    if (trustRow_) reveal(trustRow_, true);
    // The seconds shown may have dropped while the page was away.
    if (state_.status.pairingExpiresAt) apply();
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
    apply();
}

void IPadSection::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // 1. Who drives the pen, with the link's headline.
    headline_ = new MacStatus(QString(), CompanionStatus::Signal::waiting, true);
    auto* statusBox = new QWidget;
    auto* statusRow = new QHBoxLayout(statusBox);
    statusRow->setContentsMargins(0, 0, 6, 0);
    statusRow->addWidget(headline_);
    // Under the title, shown only while no receiver runs: why, in full.
    titleRow_ =
        new MacTitleRow(QString(), QString(), std::nullopt, std::nullopt, false, false, statusBox);
    titleRow_->setSubtitleShown(false);
    column->addWidget(titleRow_);

    // 2. The link picture with the route chip over its upper left.
    auto* scene = new QWidget;
    auto* grid = new QGridLayout(scene);
    grid->setContentsMargins(0, 0, 0, 0);
    art_ = new MacLinkArt;
    art_->setStill(false);
    grid->addWidget(art_, 0, 0);
    chip_ = new MacChip(QString(), MacPalette::secondaryText);
    chip_->setMaximumWidth(360);
    auto* chipBox = new QWidget;
    auto* chipRow = new QHBoxLayout(chipBox);
    // In the top-left corner, where the desk scene leaves room: at the bottom it covered the
    // iPad on the desk.
    chipRow->setContentsMargins(14, 12, 0, 0);
    chipRow->addWidget(chip_, 0, Qt::AlignLeft | Qt::AlignTop);
    chipRow->addStretch(1);
    grid->addWidget(chipBox, 0, 0, Qt::AlignTop);
    preview_ = new MacPreview(170, scene);
    column->addWidget(preview_);

    // 3-5. The two routes.
    routesBlock_ = new QWidget;
    auto* routesColumn = new QVBoxLayout(routesBlock_);
    routesColumn->setContentsMargins(0, 0, 0, 0);
    routesColumn->setSpacing(12);
    routesColumn->addWidget(new MacCap(QStringLiteral("Connect over")));
    auto* routes = new QVBoxLayout;
    routes->setSpacing(6);
    routes->addWidget(usbRow_ = new MacToggleRow(QStringLiteral("USB cable"), std::nullopt,
                                                 QString::fromUtf8(T::usbHint), false, std::nullopt,
                                                 state_.useUSB, [this](bool on) {
                                                     if (actions_.setUseUSB) actions_.setUseUSB(on);
                                                 }));
    routes->addWidget(wifiRow_ =
                          new MacToggleRow(QStringLiteral("Wi-Fi"), std::nullopt, QString(), false,
                                           std::nullopt, state_.useWiFi, [this](bool on) {
                                               if (actions_.setUseWiFi) actions_.setUseWiFi(on);
                                           }));
    routesColumn->addLayout(routes);
    routesColumn->addWidget(new MacFoot(QString::fromUtf8(T::routesFoot)));
    column->addWidget(routesBlock_);

    // 6. Pairing.
    auto* block = pairingBlock_ = new QWidget;
    auto* pairing = new QVBoxLayout(block);
    pairing->setContentsMargins(0, 0, 0, 0);
    pairing->setSpacing(12);
    pairingCap_ = new MacCap(QStringLiteral("Pairing"));
    pairing->addWidget(pairingCap_);
    pairingRows_ = new KitRows(6);
    pairing->addWidget(pairingRows_);
    pairingFoot_ = new MacFoot(QString());
    pairing->addWidget(pairingFoot_);
    column->addWidget(block);

    // 7. One iPad at a time, and removing them all.
    bottom_ = new QBoxLayout(QBoxLayout::LeftToRight);
    bottom_->setSpacing(12);
    oneAtATime_ = new MacFoot(QString::fromUtf8(T::oneAtATime));
    bottom_->addWidget(oneAtATime_, 1);
    column->addLayout(bottom_);
}

void IPadSection::apply() {
    const auto& s = state_.status;
    const QString title = q(T::title(state_));
    const QString headline = q(state_.companion.headline);
    titleRow_->setTitle(title);
    headline_->setStatus(headline, MenuPanelPresentation::signal(state_.companion.tone));
    if (titleRow_->accessibleName() != title + QStringLiteral(", ") + headline)
        titleRow_->setAccessibleName(title + QStringLiteral(", ") + headline);

    // Without a receiver the page is its title and why: no picture of a link being looked for,
    // no route said to be on, no pairing, list or removal that would do nothing.
    const bool receiving = !state_.startFailure;
    if (state_.startFailure) {
        // Under a title that says the receiver stopped, the cause does not say it again, as in
        // the panel. A path in it may break after each "/"; it is read as written.
        const std::string& why = *state_.startFailure;
        const bool stopped =
            why.starts_with(std::string(CompanionStatus::noReceiverTitle(true)) + ": ");
        const std::string cause = CompanionStatus::noReceiverCause(why, stopped);
        titleRow_->setSubtitle(q(T::wrappable(cause)));
        if (titleRow_->subtitleLabel()->accessibleName() != q(cause))
            titleRow_->subtitleLabel()->setAccessibleName(q(cause));
    }
    titleRow_->setSubtitleShown(!receiving);
    // The route switches and who can ask are settings, kept and taken up at the next start: they
    // stay, without a live state.
    preview_->setVisible(receiving);
    pairingFoot_->setVisible(receiving);
    oneAtATime_->setVisible(receiving);

    art_->setRoute(s.controller ? std::optional(s.controller->route) : std::nullopt);
    const QString chip = q(T::chip(state_));
    chip_->setText(chip);
    if (preview_->accessibleName() != chip) preview_->setAccessibleName(chip);

    // A route's live status is its row's description: the row says when it changes.
    usbRow_->setOn(state_.useUSB);
    usbRow_->setValue(receiving ? qo(T::usbValue(s)) : std::nullopt);
    wifiRow_->setOn(state_.useWiFi);
    wifiRow_->setValue(receiving ? qo(T::wifiValue(state_)) : std::nullopt);
    wifiRow_->setHint(q(T::wifiHint(state_.serviceName, receiving && T::advertised(s))));

    // A trust problem takes the pair button's and the code's place: no countdown of a code that
    // cannot be used.
    const bool blocked = s.trustProblem.has_value();
    std::optional<QString> note;
    if (auto text = T::pairingNote(pairingSecondsLeft(), blocked); text && receiving)
        note = q(*text);
    pairingCap_->setNote(note);
    if (receiving)
        applyPairingRows();
    else
        pairingRows_->show({scopeRow()});
    const QString foot = q(T::foot(state_.scope, s.trustedIPads.empty()));
    if (pairingFoot_->label()->text() != foot) pairingFoot_->label()->setText(foot);
    applyRemoveAll();
    keepWrapHeights(this);
    // Rows made since are read and reached where they are drawn.
    if (orderStale_) {
        orderStale_ = false;
        followLayoutOrder(this);
    }
}

KitRows::Row IPadSection::scopeRow() {
    std::optional<std::size_t> selected;
    for (std::size_t i = 0; i < PairingScopes::allCases.size(); ++i)
        if (PairingScopes::allCases[i] == state_.scope) selected = i;
    return {"scope",
            [this, selected] {
                std::vector<QString> titles;
                for (const PairingScope scope : PairingScopes::allCases)
                    titles.push_back(QString::fromUtf8(PairingScopes::title(scope).data()));
                auto* scope = new MacSwitch(
                    titles, selected, MacSwitch::Size::regular, false, [this](std::size_t index) {
                        if (actions_.setPairingScope && index < PairingScopes::allCases.size())
                            actions_.setPairingScope(PairingScopes::allCases[index]);
                    });
                scope->setObjectName(QStringLiteral("pairing.scope"));
                scope->setFixedWidth(180);
                auto* row = new MacRow(QStringLiteral("Who can ask"), std::nullopt, std::nullopt,
                                       std::nullopt, true, scope);
                row->setAccessibleName(QStringLiteral("Who can ask"));
                return row;
            },
            [selected](QWidget* row) {
                auto* scope = row->findChild<MacSwitch*>(QStringLiteral("pairing.scope"));
                if (scope && scope->selection() != selected) scope->setSelection(selected);
            }};
}

void IPadSection::applyPairingRows() {
    const auto& s = state_.status;
    std::vector<KitRows::Row> rows;
    rows.push_back(scopeRow());

    // What no pairing here can change while it lasts, said over the pairing state rather than only
    // once a pairing failed: the data folder away, and the iPads that know only the identity
    // before. An open code stays right under its title ("Ready to pair"); Pair brings these into
    // sight with it as far as the code leaves room.
    struct Note {
        const std::optional<std::string>* text;
        const char* title;
        CompanionStatus::Signal signal;
    };
    const std::optional<std::string> pairAgain = T::mustPairAgain(s.mustPairAgain);
    for (const Note& note :
         {Note{&s.dataFolderAway, T::pairingNotStored, CompanionStatus::Signal::failed},
          Note{&pairAgain, T::pairAgain, T::pairAgainSignal}}) {
        if (!*note.text) continue;
        rows.push_back({std::string(note.title) + "." + **note.text,
                        [text = **note.text, title = note.title, signal = note.signal] {
                            return saidRow(title, text, signal,
                                           q(std::string(PairingReveal::noteName())));
                        }});
    }

    // The pairing state: a trust problem, the pair button, or the open code.
    if (s.trustProblem) {
        rows.push_back({"trust:" + *s.trustProblem, [this] {
                            auto* row = new TrustProblemRow(*state_.status.trustProblem, false,
                                                            call(actions_.forgetAllIPads));
                            trustRow_ = row;
                            return row;
                        }});
    } else if (!s.pairingCode) {
        rows.push_back(
            {"pair", [this] {
                 auto* pair =
                     hbox({button("Pair", Kind::primary, call(actions_.openPairing))}, 0, false);
                 pair->layout()->setContentsMargins(0, 0, 2, 0);
                 return new MacTitleRow(QStringLiteral("Pair an iPad"), std::nullopt, std::nullopt,
                                        q(T::pairHint()), false, false, pair);
             }});
    } else {
        rows.push_back({"ready", [this] {
                            return new MacTitleRow(
                                QStringLiteral("Ready to pair"), q(T::codeOpenText()), std::nullopt,
                                std::nullopt, false, true,
                                button("Stop", Kind::secondary, call(actions_.closePairing),
                                       QString::fromUtf8(T::stopHint)));
                        }});
        std::optional<int> attempts;
        if (s.pairingAttemptsLeft) attempts = static_cast<int>(*s.pairingAttemptsLeft);
        // The folder's row stands over the pairing state; where the window has no room for it in
        // sight with the code, the code's block says it at its head (the settings view shows it).
        std::optional<std::pair<QString, QString>> notice;
        if (s.dataFolderAway)
            notice = std::pair{QString::fromUtf8(T::pairingNotStored), q(*s.dataFolderAway)};
        rows.push_back({"code." + *s.pairingCode + "." + s.pairingQR.value_or("") + "." +
                            (attempts ? std::to_string(*attempts) : std::string()),
                        [code = *s.pairingCode, qr = s.pairingQR, attempts, notice] {
                            auto* view = new PairingCodeView(code, qr, attempts);
                            view->setObjectName(QString::fromUtf8(
                                PairingReveal::rawValue(PairingReveal::Anchor::code)));
                            view->setNotice(notice);
                            return view;
                        },
                        [notice](QWidget* row) {
                            if (auto* view = dynamic_cast<PairingCodeView*>(row))
                                view->setNotice(notice);
                        }});
    }

    if (const auto& question = s.wifiAllow) {
        rows.push_back(
            {"wifi." + question->fingerprintHex + "." + question->code + "." + question->label,
             [this, question = *question] {
                 return new WifiAllowRow(question, [this](const WifiAllowAnswer& a) {
                     if (actions_.answerWifiAllow) actions_.answerWifiAllow(a);
                 });
             }});
    }

    if (const auto& offer = s.cableOffer) {
        // Here the offer is paired by its key: the iPad shows the same fingerprint under This
        // iPad, as the words say.
        rows.push_back(
            {"cable." + offer->fingerprintHex + "." + offer->label + "." + offer->fingerprint,
             [this, offer = *offer] {
                 auto* question =
                     cableQuestion(PeerLabel::shown(offer.label), offer.fingerprint,
                                   call(actions_.dismissCableOffer), call(actions_.pairCableOffer));
                 question->setObjectName(
                     QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::cable)));
                 return question;
             }});
    }

    // The owner's yes that could not be kept is said where it was given.
    if (const auto& failure = s.pairingFailure) {
        rows.push_back({"notPaired." + *failure, [failure = *failure] {
                            return saidRow(IPadPageTexts::pairingNotKept, failure,
                                           CompanionStatus::Signal::failed,
                                           QString::fromLatin1(failureRowName));
                        }});
    }

    // A Forget, or a Forget all, that could not be done is said above the list that still holds
    // the iPads.
    for (const auto* failure : {&s.forgetFailure, &s.forgetAllFailure}) {
        if (!*failure) continue;
        rows.push_back({"notForgotten." + **failure, [failure = **failure] {
                            return saidRow(IPadPageTexts::forgetNotDone, failure,
                                           CompanionStatus::Signal::failed,
                                           QString::fromLatin1(failureRowName));
                        }});
    }

    if (const auto& mac = s.macFingerprint) {
        rows.push_back({"mac." + *mac, [fingerprint = *mac] {
                            return fingerprintRow("This computer", fingerprint);
                        }});
    }

    for (const auto& device : s.trustedIPads) {
        rows.push_back(
            {"trusted." + device.fingerprintHex + "." + device.label + "." + device.pairedBy + "." +
                 device.fingerprint,
             [this, device] {
                 std::optional<QString> caption;
                 if (!device.pairedBy.empty()) caption = q(device.pairedBy);
                 auto* field =
                     fingerprintField(PeerLabel::shown(device.label), device.fingerprint, nullptr);
                 const std::string hex = device.fingerprintHex;
                 auto* control = new QWidget;
                 auto* line = new QHBoxLayout(control);
                 line->setContentsMargins(0, 0, 0, 0);
                 line->setSpacing(12);
                 line->addWidget(field, 1);
                 // At once: the iPad is named in the row, and pairing it again brings
                 // it back.
                 auto* forget = button("Forget", Kind::danger, [action = actions_.forgetIPad, hex] {
                     if (action) action(hex);
                 });
                 forget->setAccessibleName(QStringLiteral("Forget ") +
                                           q(PeerLabel::shown(device.label)));
                 line->addWidget(forget, 0, Qt::AlignVCenter);
                 control->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
                 auto* row = new MacRow(q(PeerLabel::shown(device.label)), caption, std::nullopt,
                                        std::nullopt, false, control);
                 row->setAccessibleName(q(T::spokenTrusted(device)));
                 nameCode(field->text(), q(T::fingerprintName(PeerLabel::shown(device.label))),
                          q(device.fingerprint), CodeReading::groups, row->labelText());
                 row->setObjectName(q("trusted." + hex));
                 return row;
             }});
    }
    const bool shown = isVisible();
    const QString noteName = q(std::string(PairingReveal::noteName()));
    const QWidget* focused = window()->focusWidget();
    const bool ring = focused && keyboardFocused(focused);
    for (QWidget* made : pairingRows_->show(std::move(rows))) {
        if (made == trustRow_) {
            // Why nothing can pair, with its remedy: it leads what is in sight.
            reveal(made, true);
        } else if (dynamic_cast<WifiAllowRow*>(made) ||
                   made->objectName() ==
                       QString::fromUtf8(PairingReveal::rawValue(PairingReveal::Anchor::cable))) {
            // A question that opens is brought into sight with the focus on its first control.
            reveal(made, false);
            if (shown) giveFocus(firstStop(made), ring);
        } else if (made->objectName() == QLatin1String(failureRowName) ||
                   (shown && made->objectName() == noteName)) {
            // What could not be done is said above the list, where the control that asked for it
            // may be, and what cannot work now over the pairing state: either comes into sight as
            // it is said, with the control the user is at where both fit, else with the focus on
            // its words.
            QTimer::singleShot(0, made, [made] {
                if (made->isVisible()) bringIntoSightBesideFocus(made);
            });
        }
    }
}

void IPadSection::reveal(QWidget* row, bool lead) {
    // Next turn, once the row is laid out.
    QTimer::singleShot(0, this, [row = QPointer<QWidget>(row), lead] {
        if (row && row->isVisible()) bringIntoSight(row, lead);
    });
}

void IPadSection::applyRemoveAll() {
    // Nothing is removed while no receiver runs.
    const int count = state_.startFailure ? 0 : static_cast<int>(state_.status.trustedIPads.size());
    std::string key;
    if (RemoveAllIPads::available(count))
        key = (removeAll_.confirming ? "confirm." : "button.") + std::to_string(count);
    if (key == removeAllKey_) return;
    removeAllKey_ = key;
    orderStale_ = true;
    QWidget* old = removeAllShown_;
    removeAllShown_ = nullptr;
    // The focus in the control that goes moves on with the user: into the question, back to the
    // button the question came from, or, when the control goes, to the nearest stop beside it
    // that changes nothing.
    const bool hadFocus = old && holdsFocus(old);
    const bool ring = hadFocus && keyboardFocused(window()->focusWidget());
    QPointer<QWidget> beside = hadFocus ? quietStopBeside(window(), old) : nullptr;
    if (old) bottom_->removeWidget(old);
    QWidget* focusTo = nullptr;
    if (QWidget* control = removeAllControl(&focusTo)) {
        bottom_->addWidget(control, 0, Qt::AlignVCenter);
        control->show();
        removeAllShown_ = control;
    }
    placeRemoveAll();
    if (hadFocus) {
        if (QWidget* to = focusTo ? focusTo : beside.data())
            giveFocus(to, ring);
        else
            giveFocus(window(), ring);
    }
    if (old) {
        // The old control may hold the button being clicked: it goes once the click is over.
        old->hide();
        old->deleteLater();
    }
}

void IPadSection::placeRemoveAll() {
    QBoxLayout::Direction direction = QBoxLayout::LeftToRight;
    if (removeAllShown_) {
        const int room = width() - removeAllShown_->sizeHint().width() - bottom_->spacing();
        const int twoLines = 2 * oneAtATime_->label()->fontMetrics().lineSpacing();
        if (room <= 0 || oneAtATime_->heightForWidth(room) > twoLines + 2)
            direction = QBoxLayout::TopToBottom;
    }
    if (bottom_->direction() != direction) bottom_->setDirection(direction);
    if (removeAllShown_)
        bottom_->setAlignment(removeAllShown_, direction == QBoxLayout::TopToBottom
                                                   ? Qt::AlignRight | Qt::AlignVCenter
                                                   : Qt::AlignVCenter);
}

void IPadSection::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRemoveAll();
}

QWidget* IPadSection::removeAllControl(QWidget** focusTo) {
    const int count = state_.startFailure ? 0 : static_cast<int>(state_.status.trustedIPads.size());
    if (!RemoveAllIPads::available(count)) return nullptr;
    if (!removeAll_.confirming) {
        auto* removeAll = button(T::removeAll, Kind::danger, [this, count] {
            removeAll_.ask(count);
            apply();
        });
        *focusTo = removeAll;
        return removeAll;
    }
    auto* question = new KitLabel(q(RemoveAllIPads::question(count)), 14, 400, MacPalette::text,
                                  KitLabel::Lines::one);
    question->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QString asked = q(RemoveAllIPads::question(count));
    auto* cancel = button(
        "Cancel", Kind::secondary, [this] { setConfirming(false); }, asked);
    auto* box = hbox({question, cancel,
                      button(
                          "Remove", Kind::danger,
                          [this, count] {
                              const bool remove = removeAll_.confirm(count);
                              apply();
                              if (remove && actions_.forgetAllIPads) actions_.forgetAllIPads();
                          },
                          asked)},
                     8, false);
    box->setAccessibleName(q(RemoveAllIPads::question(count)));
    markQuestion(box, cancel);
    *focusTo = cancel;
    return box;
}

}  // namespace vellox::companion
