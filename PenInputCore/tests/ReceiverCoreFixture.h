#pragma once

// Drives a receiver core with scripted payloads from a few endpoints against the recording sink.

#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/FrontApp.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/MappingConfig.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "PenInputCore/RecordingEventSink.h"
#include "PenInputCore/SpikeReceiverCore.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace receiver_core_test {

using namespace vellox;
using namespace vellox::probe;
using protocol::KeyModifiers;

// The tests' own endpoint type: only a name.
struct Endpoint {
    char name = '?';
    bool operator==(const Endpoint&) const = default;
};
inline void PrintTo(const Endpoint& endpoint, std::ostream* os) {
    *os << endpoint.name;
}

inline const Endpoint A{'A'};
inline const Endpoint B{'B'};
inline const Endpoint C{'C'};

using Core = SpikeReceiverCore<Endpoint>;
using Reason = Core::IgnoreReason;
using Stats = Core::Stats;
using Bytes = std::vector<uint8_t>;
using Kind = SpikePacket::Kind;
using Phase = framing::ScrollGesture::Phase;
using Outcome = framing::TypeTextResult::Outcome;

constexpr uint64_t ms = 1'000'000;
constexpr uint64_t t0 = 100'000 * ms;
constexpr uint16_t keyZ = 6;
constexpr uint16_t keyC = 8;
constexpr uint16_t keyQ = 12;
constexpr uint16_t space = 49;
const KeyModifiers cmd = KeyModifiers::command;
const KeyModifiers shift = KeyModifiers::shift;
const KeyModifiers option = KeyModifiers::option;

inline Bytes pen(Kind kind, uint32_t sequence, float x = 0.5f, float y = 0.5f,
                 float pressure = 0.5f) {
    SpikePacket packet;
    packet.kind = kind;
    packet.sequence = sequence;
    packet.x = x;
    packet.y = y;
    packet.pressure = kind == Kind::contact ? pressure : 0;
    packet.stroke = kind == Kind::contact ? 1 : 0;
    return packet.encode();
}

inline Bytes command(SpikeCommand::Command c) {
    return SpikeCommand{std::move(c)}.encode();
}
inline Bytes keystroke(uint16_t key, KeyModifiers modifiers) {
    return command(SpikeCommand::Keystroke{key, modifiers});
}
inline Bytes holdModifiers(KeyModifiers modifiers, bool pressed = true) {
    return command(SpikeCommand::HoldModifiers{modifiers, pressed});
}
inline Bytes holdKey(uint16_t key, bool pressed = true) {
    return command(SpikeCommand::HoldKey{key, pressed});
}
inline Bytes openApp(std::string bundleID) {
    return command(SpikeCommand::OpenApp{std::move(bundleID)});
}
inline Bytes runShortcut(std::string name) {
    return command(SpikeCommand::RunShortcut{std::move(name)});
}
inline Bytes secondaryClick() {
    return command(SpikeCommand::SecondaryClick{});
}

inline Bytes scroll(Phase phase, uint16_t gesture, uint32_t sequence, double dx = 0, double dy = 0,
                    double vx = 0, double vy = 0) {
    return framing::ScrollGesture(phase, gesture, sequence, dx, dy, vx, vy, 0.5, 0.5).encode();
}

inline Bytes typeText(uint16_t id, std::string text, bool returnAfter = false) {
    return framing::TypeText::make(id, std::move(text), returnAfter)->encode();
}

inline Bytes peerInfo(uint32_t knownCatalogRevision) {
    return framing::PeerInfo{"iPad", std::nullopt, knownCatalogRevision}.encode();
}

inline framing::MappingConfig
mappingConfig(mapping::MappingMode mode, mapping::MapSize surface,
              std::optional<mapping::MappingPlacement> placement = std::nullopt) {
    return *framing::MappingConfig::make(mode, 1, surface, placement);
}

// The session every test of the unlocked desktop types under.
inline const platform::LoginSessionState unlocked{false, true};

// Which counters differ between two snapshots, by name.
std::vector<std::string> changedCounters(const Stats& before, const Stats& after);

class ReceiverCoreTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    Core core{SpikeReceiverLimits{}, sink, defaultAllowedApps(), DisplayRect(0, 0, 1920, 1080)};

    Core::DatagramResult send(const Endpoint& from, const Bytes& bytes, uint64_t now) {
        return core.handleDatagram(bytes, from, now);
    }

    // The refusal's reason, or nothing when the result is no refusal.
    static std::optional<Reason> reason(const Core::DatagramResult& result) {
        const auto* ignored = std::get_if<Core::Ignored>(&result);
        return ignored ? std::optional(ignored->reason) : std::nullopt;
    }

    // A refusal that moved exactly the named counter besides `received`.
    void expectRefusal(const Endpoint& from, const Bytes& bytes, uint64_t now, Reason expected,
                       const std::string& counter) {
        const Stats before = core.stats();
        EXPECT_EQ(reason(send(from, bytes, now)), expected);
        EXPECT_EQ(changedCounters(before, core.stats()),
                  (std::vector<std::string>{"received", counter}));
    }

    // Every event the sink posted was counted once, scroll events among them. A failed key, pen
    // or typing post reports only its release, so the inputs posted just before the failure go
    // uncounted; the count may then fall short, never exceed.
    void TearDown() override {
        int64_t posted = 0;
        int64_t scrolled = 0;
        bool threw = false;
        for (const auto& entry : sink->entries()) {
            threw = threw || entry.outcome == RecordingEventSink::Outcome::threw;
            if (entry.outcome != RecordingEventSink::Outcome::posted) continue;
            ++posted;
            if (std::holds_alternative<ScrollWheelInput>(entry.input)) ++scrolled;
        }
        if (threw) {
            EXPECT_LE(core.stats().posted, posted) << "posted events counted twice";
        } else {
            EXPECT_EQ(core.stats().posted, posted) << "posted events miscounted";
        }
        EXPECT_EQ(core.stats().scrollEvents, scrolled) << "scroll events miscounted";
    }
};

// The number of sink entries so far that posted the given kind of input.
template <typename Input> std::size_t postedOf(const RecordingEventSink& sink) {
    std::size_t n = 0;
    for (const auto& input : sink.postedInputs())
        n += std::holds_alternative<Input>(input) ? 1 : 0;
    return n;
}

}  // namespace receiver_core_test
