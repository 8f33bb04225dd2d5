#pragma once

#include "CompanionUI/KitRows.h"
#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/OnboardingFlow.h"
#include "CompanionUI/WantedHeight.h"
#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxCompanionCore/WifiAllowAnswer.h"
#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QScrollArea;
class QShortcut;
class QVBoxLayout;

namespace vellox::companion {

class KitLabel;
class KitRows;
class MacCode;
class MacTitleRow;
class StatusPill;
class WelcomeProgressBar;

// What the welcome window shows of the app's state; the app hands in a fresh one whenever the
// model publishes.
struct WelcomeState {
    receiver::ReceiverStatus status;
    bool accessibilityAllowed = false;
    MenuGlass glass = MenuGlass::solid;
    bool inTray = true;  // else the panel is a window, and the launcher brings it back
    // Why the receiver could not be made, while there is none.
    std::optional<std::string> startFailure;
    // The receiver ran and was stopped (another program took its data folder).
    bool receiverStopped = false;
};

// What the welcome window asks of the app. Each answer names the request it was shown for, and
// the app acts only while that same request is pending: a request replaced between drawing and
// clicking is never approved unseen.
struct WelcomeActions {
    std::function<void(const std::string& fingerprintHex)> pairCableOffer;
    std::function<void(const std::string& fingerprintHex)> dismissCableOffer;
    std::function<void(const WifiAllowAnswer& answer)> answerWifiAllow;
    // Marks a pairing surface open or closed ("welcome").
    std::function<void(std::string_view surface, bool open)> markSurface;
    // Ends the tour: closes the welcome window.
    std::function<void()> done;
    // The remedy a damaged identity or trusted-iPad list names, offered where it is named.
    std::function<void()> forgetAllIPads;
};

// The welcome window's content: connect an iPad (approving one that asks), allow Accessibility,
// and where the app lives. Moves on by itself 1.2 s after an iPad connects. A new page replaces
// the old one; within a page each new state changes the texts of the rows shown, and only rows
// that come or go are built or taken away. Return presses the page's default button, wherever
// the focus stands in the window; Escape does nothing, as a stray key must not end the tour. A
// new page, or a question that opens, takes the focus on its first control. Main thread only.
//
// 460 wide; it wants the height of its page and may be made as short as `leastHeight`, where the
// page scrolls between the header and the page's buttons, which stay in sight.
class OnboardingView : public MacWindowSurface {
public:
    static constexpr int windowWidth = 460;
    static constexpr int leastHeight = 240;

    explicit OnboardingView(WelcomeActions actions,
                            std::optional<MacWelcome::Page> startPage = std::nullopt,
                            QWidget* parent = nullptr);
    ~OnboardingView() override;

    // The Accessibility guide shown on the second page, made anew for each showing of the page.
    void setAccessibilityGuide(std::function<QWidget*()> make);
    void setState(const WelcomeState& state);
    // The wait between a connection and the next page (1.2 s).
    void setAdvanceDelay(std::chrono::milliseconds delay) { advanceDelay_ = delay; }

    // Runs whenever the height the view wants changes (a new page, a new phase); the window
    // around it gives it that height as far as the screen allows. Without it a view that is a
    // window of its own refits itself to its screen.
    void setWantedSizeChanged(std::function<void()> changed) {
        wanted_.setChanged(std::move(changed));
    }
    // The whole page's height, header and buttons included.
    QSize sizeHint() const override { return wanted_.size(windowWidth); }
    QSize minimumSizeHint() const override { return wanted_.leastSize(windowWidth); }
    QScrollArea* pageArea() const { return scroll_; }

    // Gives the page's default control the focus with its ring, as a window opening does: the
    // default button, else the page's first control (a question's code, the guide's Allow), else
    // its first button.
    void focusDefaultControl();

    MacWelcome::Page page() const { return flow_.page; }
    const WelcomePage& shownPage() const { return shown_; }
    WelcomeProgressBar* progressBar() const { return progress_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Return that reaches the view itself (its window not active, so no shortcut ran).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render(bool animatePage);
    // The rows of the page shown, each made or, when kept, changed in place.
    std::vector<KitRows::Row> pageRows();
    // The page's buttons, below the page and outside its scrolling.
    std::vector<KitRows::Row> buttonRows();
    void act(WelcomePage::Action action);
    void pressDefault();
    void showSubtitle();
    void setSurfaceOpen(bool open);
    // Measures a new page; askForHeight() then asks for the height it needs.
    void fitHeight();
    void askForHeight();

    WelcomeActions actions_;
    OnboardingFlow flow_;
    WelcomeState state_;
    MacWelcome::ConnectPhase phase_ = MacWelcome::Waiting{};
    WelcomePage shown_;
    std::function<QWidget*()> makeGuide_;
    std::chrono::milliseconds advanceDelay_{1200};
    bool surfaceOpen_ = false;
    WantedHeight wanted_{leastHeight};

    QWidget* root_ = nullptr;
    QWidget* header_ = nullptr;
    WelcomeProgressBar* progress_ = nullptr;
    QVBoxLayout* pageHost_ = nullptr;
    KitRows* pageWidget_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    KitRows* buttonsBox_ = nullptr;
    std::optional<MacWelcome::Page> builtPage_;
    std::vector<QShortcut*> defaultKeys_;
    // The focus last seen here was put there by the keyboard.
    bool keysInUse_ = false;
    // The rows of the page shown that change in place.
    QPointer<KitLabel> title_;
    QPointer<KitLabel> subtitle_;
    QPointer<MacCode> code_;
    QPointer<QWidget> guide_;
    QPointer<StatusPill> pill_;
};

}  // namespace vellox::companion
