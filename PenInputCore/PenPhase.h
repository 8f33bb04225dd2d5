#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vellox::probe {

// Where the pen is, as far as the posted events go. Raw texts are the case names.
enum class PenPhase : uint8_t {
    outOfProximity,
    hovering,
    contact,
};

// What one pen event does. Raw texts are the case names.
enum class ProbeAction : uint8_t {
    proximityEnter,
    hover,
    down,
    drag,
    up,
    proximityExit,
};

// Which end of the pencil the events are posted for.
enum class PenPointer : uint8_t {
    pen,
    eraser,
};

inline constexpr std::array<PenPhase, 3> allPenPhases = {PenPhase::outOfProximity,
                                                         PenPhase::hovering, PenPhase::contact};
inline constexpr std::array<ProbeAction, 6> allProbeActions = {
    ProbeAction::proximityEnter, ProbeAction::hover, ProbeAction::down,
    ProbeAction::drag,           ProbeAction::up,    ProbeAction::proximityExit,
};

std::string_view rawValue(PenPhase phase);
std::optional<PenPhase> penPhaseFromRaw(std::string_view raw);
std::string_view rawValue(ProbeAction action);
std::optional<ProbeAction> probeActionFromRaw(std::string_view raw);

}  // namespace vellox::probe
