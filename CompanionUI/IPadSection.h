#pragma once

#include "CompanionUI/KitRows.h"
#include "CompanionUI/Presentation/IPadPageState.h"
#include "VelloxCompanionCore/PairingSurfaces.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QBoxLayout;
class QTimer;

namespace vellox::companion {

class MacCap;
class MacChip;
class MacFoot;
class MacLinkArt;
class MacPreview;
class MacStatus;
class MacSwitch;
class MacTitleRow;
class MacToggleRow;

// What the iPad page asks of the app. Any left empty does nothing.
struct IPadPageActions {
    std::function<void(bool)> setUseUSB;
    std::function<void(bool)> setUseWiFi;
    std::function<void(PairingScope)> setPairingScope;
    std::function<void()> openPairing;
    std::function<void()> closePairing;
    std::function<void()> pairCableOffer;
    std::function<void()> dismissCableOffer;
    std::function<void(const std::string& fingerprintHex)> forgetIPad;
    std::function<void()> forgetAllIPads;
    std::function<void(const WifiAllowAnswer&)> answerWifiAllow;
    // The "devices" pairing surface opens while the page is shown and closes when it is hidden.
    std::function<void(bool open)> devicesSurface;
};

// The settings page of pairing and trust: who drives the pen and over which route, the link
// picture, the two route switches, the pairing block (scope, pair button or open code, Wi-Fi
// question, cable offer, this computer's fingerprint, trusted iPads, each with a Forget that acts
// at once) and the guarded "Remove all iPads". Made once: each new state changes the texts and
// states of the rows shown, and only rows that come or go are built or taken away. Its only own
// state is the remove-all question.
// The open code carries the object name "pairing.code" and the cable offer's question
// "pairing.cable", for the settings window to scroll to. Questions (the cable offer, a Wi-Fi
// iPad asking, the guarded removal) take the focus as they open; Escape answers only the guarded
// removal, with its Cancel, as an iPad's Not now holds until the program restarts. When the row
// holding the focus goes, the focus moves to the next one; the trust problem, when it blocks
// pairing, leads what is in sight. While no receiver runs the page says why under its title, in
// full, and shows the route switches and who can ask as the settings they are (kept, and taken up
// at the next start) without a live state, and no link, pairing or iPad: none of them would act,
// or be true.
class IPadSection : public QWidget {
public:
    IPadSection(const IPadPageState& state, IPadPageActions actions, QWidget* parent = nullptr);
    // A page deleted while shown closes its surface too.
    ~IPadSection() override;

    void setState(const IPadPageState& state);
    const IPadPageState& state() const { return state_; }
    const RemoveAllIPads& removeAll() const { return removeAll_; }
    // The open code's seconds left as shown: counted down here from its expiry while the page is
    // shown, since the receiver does not publish each second.
    std::optional<int64_t> pairingSecondsLeft() const;
    // For tests: the monotonic clock, in nanoseconds, the countdown reads.
    void setClock(std::function<uint64_t()> now);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    // Shows state_ and the questions in the widgets built once.
    void apply();
    void applyPairingRows();
    // Who can ask: a setting, shown whether or not a receiver runs.
    KitRows::Row scopeRow();
    void applyRemoveAll();
    // The control for the trusted count and the question's state, and the stop in it that takes
    // the focus when the control before it had it.
    QWidget* removeAllControl(QWidget** focusTo);
    // The control beside the note on one iPad at a time, or under it, at the trailing edge, when
    // beside it would squeeze the note past two lines (the question "Remove 1 iPad?" with its
    // answers on a narrow page).
    void placeRemoveAll();
    // Scrolls `row` into sight once laid out; leading what is in sight with `lead`.
    void reveal(QWidget* row, bool lead);
    void setConfirming(bool confirming);
    // Wakes when the shown seconds next drop, while shown and a code is open.
    void countDown();

    IPadPageState state_;
    IPadPageActions actions_;
    RemoveAllIPads removeAll_;
    MacTitleRow* titleRow_ = nullptr;
    MacStatus* headline_ = nullptr;
    // What only a running receiver can show or act on.
    QWidget* routesBlock_ = nullptr;
    QWidget* pairingBlock_ = nullptr;
    MacPreview* preview_ = nullptr;
    MacLinkArt* art_ = nullptr;
    MacChip* chip_ = nullptr;
    MacToggleRow* usbRow_ = nullptr;
    MacToggleRow* wifiRow_ = nullptr;
    MacCap* pairingCap_ = nullptr;
    KitRows* pairingRows_ = nullptr;
    MacFoot* pairingFoot_ = nullptr;
    QBoxLayout* bottom_ = nullptr;
    MacFoot* oneAtATime_ = nullptr;
    QWidget* removeAllShown_ = nullptr;
    std::string removeAllKey_;
    QPointer<QWidget> trustRow_;
    // Rows were made since the Tab and reading orders last followed the layout.
    bool orderStale_ = true;
    bool surfaceOpen_ = false;
    QTimer* countdown_;
    std::function<uint64_t()> now_;
};

}  // namespace vellox::companion
