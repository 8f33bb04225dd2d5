/*
 * Holds the fixed table of settings tabs, picks the look of the rail's badge, and decides when the
 * iPad page should reveal a pairing anchor. Tab lookups read the one table. The tracker asks
 * PairingReveal for an anchor on show and on change, then passes the answer through reveal, which
 * remembers the cable offer it last revealed for later changes.
 */
#include "CompanionUI/Presentation/SettingsTabs.h"

namespace vellox::companion {

namespace {

using Group = SettingsTabs::RailGroup;

// The order must follow the values of SettingsTab, since info uses the enum value as an index. A
// tab inserted elsewhere would return another tab's entry.
constexpr std::array<SettingsTabs::Info, SettingsTabs::count> table{{
    {SettingsTab::ipad, "ipad", "iPad", "ipad.landscape", Group::upper},
    {SettingsTab::permissions, "permissions", "Permissions", "hand.raised", Group::upper},
    {SettingsTab::mapping, "mapping", "Mapping", "rectangle.dashed", Group::upper},
    {SettingsTab::pencilTest, "pencilTest", "Pencil test", "gauge.with.needle", Group::upper},
    {SettingsTab::appKeys, "appKeys", "App keys", "circle.grid.2x2", Group::upper},
    {SettingsTab::general, "general", "General", "gearshape", Group::upper},
    {SettingsTab::diagnostics, "diagnostics", "Diagnostics", "waveform.path.ecg", Group::lower},
    {SettingsTab::about, "about", "About", "info.circle", Group::lower},
}};

}  // namespace

const std::array<SettingsTabs::Info, SettingsTabs::count>& SettingsTabs::all() {
    return table;
}

const SettingsTabs::Info& SettingsTabs::info(SettingsTab tab) {
    return table[static_cast<std::size_t>(tab)];
}

std::string_view SettingsTabs::rawValue(SettingsTab tab) {
    return info(tab).rawValue;
}

// Matches the raw value exactly, including case: "ipad" finds the iPad tab, while its title "iPad"
// gives nothing.
std::optional<SettingsTab> SettingsTabs::fromRaw(std::string_view raw) {
    for (const Info& entry : table)
        if (entry.rawValue == raw) return entry.tab;
    return std::nullopt;
}

Rgba RailBadgeLook::dotColour(CompanionStatus::Signal signal) {
    switch (signal) {
    case CompanionStatus::Signal::on: return MacPalette::bright;
    case CompanionStatus::Signal::waiting:
    case CompanionStatus::Signal::paused: return MacPalette::tertiaryText;
    case CompanionStatus::Signal::failed: return MacPalette::alert;
    }
    return MacPalette::tertiaryText;
}

Rgba RailBadgeLook::ringColour(MenuGlass glass) {
    return glass == MenuGlass::solid ? MacPalette::solidBackdrop : MacPalette::glassTint;
}

// Only waiting pulses; paused shares its dot colour but stays still.
bool RailBadgeLook::pulses(CompanionStatus::Signal signal, bool reduceMotion) {
    return signal == CompanionStatus::Signal::waiting && !reduceMotion;
}

std::optional<PairingReveal::Anchor> SettingsRevealTracker::onShow(SettingsTab tab,
                                                                   const SettingsShellState& now) {
    return reveal(tab, PairingReveal::onAppear(now.pairingCode, now.cableOffer), now);
}

std::optional<PairingReveal::Anchor>
SettingsRevealTracker::onChange(SettingsTab tab, const SettingsShellState& old,
                                const SettingsShellState& now) {
    // The cable offer already revealed goes in as well, so the decision can take it into account.
    return reveal(
        tab,
        PairingReveal::target(old.pairingCode, now.pairingCode, now.cableOffer, revealedCable_),
        now);
}

std::optional<PairingReveal::Anchor>
SettingsRevealTracker::reveal(SettingsTab tab, std::optional<PairingReveal::Anchor> anchor,
                              const SettingsShellState& now) {
    // On another tab the anchor is dropped before anything is remembered, so an offer arriving
    // there is not recorded as revealed.
    if (tab != SettingsTab::ipad || !anchor) return std::nullopt;
    if (*anchor == PairingReveal::Anchor::cable) revealedCable_ = now.cableOffer;
    return anchor;
}

}  // namespace vellox::companion
