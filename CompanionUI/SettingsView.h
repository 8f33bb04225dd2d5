#pragma once

#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/Presentation/SettingsTabs.h"

#include <array>
#include <functional>

class QScrollArea;
class QVBoxLayout;

namespace vellox::companion {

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

// The settings window's content, 720 x 640: the rail of pages at the left and the chosen page at
// the right in a vertical scroll area. The rail does not scroll. A new page slides up 6 points
// while fading in; the old one goes at once.
//
// On the iPad page, when a pairing code opens or an iPad on the cable offers to pair, the view
// scrolls that block into sight: the page names the blocks with the object names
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
    // What a page gets: the window less the rail, the paddings and the scroll bar's room.
    static constexpr int pageWidth = windowWidth - 12 * 2 - 84 - 4 - 22 - 14;

protected:
    void showEvent(QShowEvent* event) override;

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
