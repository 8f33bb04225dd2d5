#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace vellox::protocol {

// What this side holds down on the host for the pen: proximity, one contact stroke and up to 16
// express keys. It refuses impossible transitions and can list what must be released to return
// to idle. A plain value: its owner serialises access.
class OwnedInputState {
public:
    struct ContactBegan {
        uint64_t strokeID = 0;
        bool operator==(const ContactBegan&) const = default;
    };
    struct ContactEnded {
        uint64_t strokeID = 0;
        bool operator==(const ContactEnded&) const = default;
    };
    struct KeyDown {
        uint8_t key = 0;
        bool operator==(const KeyDown&) const = default;
    };
    struct KeyUp {
        uint8_t key = 0;
        bool operator==(const KeyUp&) const = default;
    };
    struct ProximityEntered {
        bool operator==(const ProximityEntered&) const = default;
    };
    struct ProximityExited {
        bool operator==(const ProximityExited&) const = default;
    };
    using Transition =
        std::variant<ContactBegan, ContactEnded, KeyDown, KeyUp, ProximityEntered, ProximityExited>;

    struct LiftContact {
        uint64_t strokeID = 0;
        bool operator==(const LiftContact&) const = default;
    };
    struct ReleaseKey {
        uint8_t key = 0;
        bool operator==(const ReleaseKey&) const = default;
    };
    struct ExitProximity {
        bool operator==(const ExitProximity&) const = default;
    };
    using Release = std::variant<LiftContact, ReleaseKey, ExitProximity>;

    static constexpr uint8_t keyCount = 16;

    bool isIdle() const { return !inProximity_ && !contactStrokeID_ && heldKeys_ == 0; }

    // True when the transition was valid and applied; false leaves the state unchanged.
    bool apply(const Transition& transition);

    // Lift the contact, then the held keys in ascending order, then leave proximity; the state is
    // idle afterwards.
    std::vector<Release> releaseAll();

    bool inProximity() const { return inProximity_; }
    std::optional<uint64_t> contactStrokeID() const { return contactStrokeID_; }
    // Bit k is set while key k is held.
    uint16_t heldKeys() const { return heldKeys_; }

    bool operator==(const OwnedInputState&) const = default;

private:
    bool inProximity_ = false;
    std::optional<uint64_t> contactStrokeID_;
    uint16_t heldKeys_ = 0;
};

}  // namespace vellox::protocol
