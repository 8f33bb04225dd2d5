#pragma once

#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/SettingsTabs.h"
#include "CompanionUI/WindowFit.h"

#include <QMargins>
#include <QRect>

#include <array>
#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vellox::companion {

class ScrollFade;
class SettingsRail;

// How the window builds each page: a function per tab that returns a new page widget. The
// window calls it whenever its tab is chosen (so page-local state starts afresh) and owns what
// it returns. A tab without a function shows a placeholder naming the page.
struct SettingsPages {
    std::array<std::function<QWidget*()>, SettingsTabs::count> make;

    std::function<QWidget*()>& operator[](SettingsTab tab) {
        return make[static_cast<std::size_t>(tab)];
    }
    const std::function<QWidget*()>& operator[](SettingsTab tab) const {
        return make[static_cast<std::size_t>(tab)];
    }
};

// The settings window's content: the rail of pages at the left and the chosen page at the right
// in a vertical scroll area. The rail does not scroll with the page. A new page slides up 6
// points while fading in; the old one goes at once. Opens at 720 x 640 where the screen has room
// and can be made as small as 640 x 480 (a 1024 x 600 screen with a top bar); on a smaller or
// scaled screen it opens no larger than the work area and the pages, and at the very least the
// rail too, scroll. Escape answers an open question of the page with its cancel, and otherwise,
// like Ctrl+W, closes the window.
//
// On the iPad page, when a pairing code opens or an iPad on the cable offers to pair, the view
// scrolls all of that block into sight: the page names the blocks with the object names
// "pairing.code" and "pairing.cable".
class SettingsView : public MacWindowSurface {
public:
    SettingsView(const SettingsShellState& state, SettingsPages pages, SettingsTab initial,
                 QWidget* parent = nullptr);

    void setState(const SettingsShellState& state);
    const SettingsShellState& state() const { return state_; }

    SettingsTab tab() const { return tab_; }
    void selectTab(SettingsTab tab);

    QWidget* page() const { return page_; }
    SettingsRail* rail() const { return rail_; }
    QScrollArea* scrollArea() const { return scroll_; }
    const std::optional<std::string>& revealedCable() const { return reveal_.revealedCable(); }

    static constexpr int windowWidth = 720;
    static constexpr int windowHeight = 640;
    static constexpr int minimumWidth = 640;
    static constexpr int minimumHeight = 480;
    // What a page gets at the window's opening size: the window less the rail, the paddings and
    // the scroll bar's room.
    static constexpr int pageWidth = windowWidth - 12 * 2 - 84 - 4 - 22 - 14;

    // Where a window of this view goes on a work area (logical pixels) whose window manager
    // adds `frame` around it: the least size it may be made (the design's, or the work area's
    // room when that is less), and its client geometry, centred, no larger than the room.
    using Placement = WindowPlacement;
    static Placement placement(const QRect& workArea, const QMargins& frame);
    // Sizes and centres `window`, the top-level holding this view, on its screen's work area.
    void placeWindow(QWidget* window);
    QScrollArea* railArea() const { return railScroll_; }
    const ScrollFade* railFade() const { return railFade_; }

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildPage(bool animated);
    void reveal(std::optional<PairingReveal::Anchor> anchor);
    void scrollTo(const QString& anchorName);

    SettingsShellState state_;
    SettingsPages pages_;
    SettingsTab tab_;
    SettingsRevealTracker reveal_;
    SettingsRail* rail_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QScrollArea* railScroll_ = nullptr;
    ScrollFade* railFade_ = nullptr;
    QWidget* holder_ = nullptr;
    QVBoxLayout* holderLayout_ = nullptr;
    QWidget* page_ = nullptr;
    bool shownOnce_ = false;
};

// Gives every wrapping label under `root` its height-for-width again (a size policy set after
// word wrap drops it), so wrapped texts get their full height inside the scroll area.
void keepWrapHeights(QWidget* root);

// The stand-in for a page that is not wired yet.
QWidget* settingsPlaceholderPage(SettingsTab tab);

}  // namespace vellox::companion
