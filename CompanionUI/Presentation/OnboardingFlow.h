#pragma once

#include "VelloxCompanionCore/MacWelcome.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The welcome window without its widgets: which page shows, when it moves on by itself, and what
// each page and connect phase says and offers.
namespace vellox::companion {

// The connect phase of what the receiver reports: a cable offer first, then a Wi-Fi question,
// then connected, else waiting. An iPad counts as connected from its first link, as the panel
// counts it, not only once its Pencil has taken control; it is named as the panel names it, by
// the controller's label, else "iPad".
MacWelcome::ConnectPhase welcomePhase(const receiver::ReceiverStatus& status);

// Whether an iPad is connected: a controller, or a link still waiting for the Pencil.
bool welcomeConnected(const receiver::ReceiverStatus& status);

// The name the ready page shows: the connected iPad of the phase, else the controller's label in
// display form, else "iPad".
std::string welcomeConnectedName(const receiver::ReceiverStatus& status);

// The page state of one welcome window. Lives on the main thread, as long as its window content.
struct OnboardingFlow {
    static constexpr double advanceDelaySeconds = 1.2;

    // Set for a tour that opens on this page and never advances by itself.
    std::optional<MacWelcome::Page> startPage;
    MacWelcome::Page page = MacWelcome::Page::connect;
    bool opened = false;

    // The first appearance picks the page; later ones change nothing.
    void appear(bool controllerPresent, bool accessibilityAllowed);
    // The connect phase changed to `phase`: true when the caller must, after the delay, call
    // advanceAfterWait (each change may start its own wait; a later one finds the page moved).
    bool phaseChanged(const MacWelcome::ConnectPhase& phase) const;
    // The wait after a connection ended: moves on only if the connect page is still shown.
    void advanceAfterWait(bool accessibilityAllowed);
    // "Next" on the accessibility page, which exists only once Accessibility is allowed.
    void next(bool accessibilityAllowed);

    bool operator==(const OnboardingFlow&) const = default;
};

// What a page shows, below its title and subtitle.
struct WelcomePage {
    enum class Pill : uint8_t { waiting, connected, done };
    enum class Action : uint8_t {
        done,            // "Set up later", "Later", "Start drawing"
        next,            // to the ready page
        pairCableOffer,  // the cable offer shown
        dismissCableOffer,
        allowWifi,  // the Wi-Fi question shown
        refuseWifi,
        forgetAllIPads,  // the remedy a damaged identity or trusted-iPad list names
    };
    enum class ButtonKind : uint8_t { link, secondary, primary, danger };
    struct Button {
        std::string title;
        ButtonKind kind = ButtonKind::primary;
        Action action = Action::done;
        bool isDefault = false;  // answers Return
        bool operator==(const Button&) const = default;
    };
    struct PillRow {
        std::string text;
        Pill kind = Pill::waiting;
        bool operator==(const PillRow&) const = default;
    };
    // Why no iPad can connect, said by the page's title and subtitle in place of the wait, which
    // cannot end: no pill, and the remedy the words name among the buttons.
    struct Failure {
        std::string title;
        std::string text;
        bool operator==(const Failure&) const = default;
    };
    // The request an approval card answers; its buttons act only while the same one is pending.
    // Escape answers it with "Not now".
    struct Request {
        std::string code;
        std::string fingerprintHex;
        bool wifi = false;
        bool operator==(const Request&) const = default;
    };

    std::string title;
    std::string subtitle;
    std::optional<PillRow> pill;
    std::optional<Failure> failure;
    std::optional<Request> approval;  // the code, the paired-iPad notice and the two answers
    bool accessibilityGuide = false;  // the Accessibility guide below the subtitle
    std::vector<Button> buttons;
    double buttonsTopPadding = 10;

    // `inTray`: whether the program's mark sits in a system tray (else its panel is a window).
    // `startFailure`: why the receiver could not be made, while there is none; `stopped`: it ran
    // and was stopped.
    static WelcomePage make(MacWelcome::Page page, const receiver::ReceiverStatus& status,
                            bool accessibilityAllowed, bool inTray = true,
                            const std::optional<std::string>& startFailure = {},
                            bool stopped = false);

    bool operator==(const WelcomePage&) const = default;
};

}  // namespace vellox::companion
