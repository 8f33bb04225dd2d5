#pragma once

#include "CompanionUI/Presentation/MacPalette.h"
#include "VelloxCompanionCore/CompanionPreferences.h"
#include "VelloxCompanionCore/CompanionStatus.h"
#include "VelloxCompanionCore/PairingSurfaces.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellox::companion {

// The pages of the settings window, in the rail's order.
enum class SettingsTab : uint8_t {
    ipad,
    permissions,
    mapping,
    pencilTest,
    appKeys,
    general,
    diagnostics,
    about,
};

namespace SettingsTabs {

enum class RailGroup : uint8_t { upper, lower };

struct Info {
    SettingsTab tab;
    std::string_view rawValue;
    std::string_view title;
    std::string_view symbol;
    RailGroup group;
};

inline constexpr std::size_t count = 8;
const std::array<Info, count>& all();
const Info& info(SettingsTab tab);
std::string_view rawValue(SettingsTab tab);
// Any text that is not one of the raw values gives no page.
std::optional<SettingsTab> fromRaw(std::string_view raw);

}  // namespace SettingsTabs

// What the window around the pages reads of the model: the link's headline and tone for the
// rail's iPad item, the look, and what the iPad page scrolls to (an open pairing code and the
// cable offer's fingerprint).
struct SettingsShellState {
    std::string headline;
    CompanionStatus::Tone tone = CompanionStatus::Tone::waiting;
    MenuGlass glass = MenuGlass::solid;
    bool pairingCode = false;
    std::optional<std::string> cableOffer;  // the offered iPad's full hexadecimal fingerprint

    bool operator==(const SettingsShellState&) const = default;
};

// The rail's status dot on the iPad item.
namespace RailBadgeLook {

Rgba dotColour(CompanionStatus::Signal signal);
// The ring that separates the dot from the symbol under it: the window's backdrop colour.
Rgba ringColour(MenuGlass glass);
// Only a waiting dot pulses, and only while motion is allowed.
bool pulses(CompanionStatus::Signal signal, bool reduceMotion);
inline constexpr double dimOpacity = 0.25;
inline constexpr double pulseSeconds = 0.55;

}  // namespace RailBadgeLook

// Decides when the settings window scrolls the iPad page to the pairing code or the cable
// offer. Remembers the cable offer it last scrolled to for as long as the window's view lives,
// so the same iPad's offer is not scrolled to twice.
class SettingsRevealTracker {
public:
    // On appearing and on every change of page: the cable offer, else an open code.
    std::optional<PairingReveal::Anchor> onShow(SettingsTab tab, const SettingsShellState& now);
    // On a change of the model: a new cable offer, else a code that has just opened.
    std::optional<PairingReveal::Anchor> onChange(SettingsTab tab, const SettingsShellState& old,
                                                  const SettingsShellState& now);

    const std::optional<std::string>& revealedCable() const { return revealedCable_; }

private:
    std::optional<PairingReveal::Anchor> reveal(SettingsTab tab,
                                                std::optional<PairingReveal::Anchor> anchor,
                                                const SettingsShellState& now);

    std::optional<std::string> revealedCable_;
};

}  // namespace vellox::companion
