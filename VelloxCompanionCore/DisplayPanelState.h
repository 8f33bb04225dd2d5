#pragma once

#include "DisplayCore/DisplayHostCore.h"
#include "VelloxReceiver/Values/ReceiverEndpoint.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vellox::companion {

// The Display row of the menu panel: what Display mode is doing and, when the iPad asked while
// screen capture is not available, what the user can do about it.
struct DisplayPanelState {
    enum class Action : uint8_t { none, requestPermission, openSettings, stop, resume };
    using Permission = display::DisplayPermission;

    bool visible = false;
    std::string title;
    std::optional<std::string> subtitle;
    Action action = Action::none;
    bool live = false;     // the picture is streaming now
    bool stacked = false;  // the multi-line layout of the two permission prompts

    static DisplayPanelState hidden() { return {}; }
    // The prompt shown when Screen Recording was asked for and is still off.
    static DisplayPanelState screenRecordingOff();

    // The first that applies: streaming, starting, stopped by the user, the iPad asked while
    // capture was never asked for, or while it is off; otherwise hidden.
    static DisplayPanelState make(bool capturing, bool streaming, Permission permission,
                                  bool askedWhileOff, bool pausedByOwner, bool extending);

    // The button's title; empty for `none`.
    static std::string_view actionTitle(Action action);

    bool operator==(const DisplayPanelState&) const = default;
};

// The Screen Recording row of the permissions page. It repeats the Display row's prompt while
// the panel shows one, so both places use the same words and button.
struct ScreenRecordingRow {
    struct Attention {
        DisplayPanelState state;
        bool operator==(const Attention&) const = default;
    };
    struct NotAsked {
        bool operator==(const NotAsked&) const = default;
    };
    struct Allowed {
        bool operator==(const Allowed&) const = default;
    };

    std::variant<Attention, NotAsked, Allowed> value;

    static constexpr std::string_view notAskedText = "Not asked yet \u00B7 only for Display mode";

    static ScreenRecordingRow make(const DisplayPanelState& panel,
                                   DisplayPanelState::Permission permission);

    bool operator==(const ScreenRecordingRow&) const = default;
};

// Whether the list of sources sent to an iPad may carry window titles: only over Wi-Fi, inside
// the link's encryption, never over the cable.
namespace DisplaySourceRoute {

bool titles(const receiver::DisplayEndpoint::Route& route);

}  // namespace DisplaySourceRoute

}  // namespace vellox::companion
