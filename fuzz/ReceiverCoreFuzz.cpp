// Drives the receiver core with a script read from the input: payloads from three tracked
// endpoints and one stranger, housekeeping ticks, typing and momentum steps, input switched off
// and on, endpoints leaving, and posts that throw. The core must never throw, never count more
// events than the sink posted, and a final release must leave nothing pressed or in proximity.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>

#include "PenInputCore/SpikeReceiverCore.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox;
using namespace vellox::probe;

namespace {

// Two endpoints are equal when their ids are. The script can name ids 0 to 3, and 3 is never
// admitted, so it plays the stranger.
struct Endpoint {
    uint8_t id = 0;
    bool operator==(const Endpoint&) const = default;
};

// Posts nothing anywhere; remembers what the desktop would hold, and throws when told to.
class TrackingSink final : public TabletEventSink {
public:
    // One-shot: the next post, stroke or scroll throws and clears it, so the one after goes
    // through.
    bool throwNext = false;
    // Counts only the calls that returned; one that throws is left out.
    int64_t posted = 0;
    bool penDown = false, penNear = false, secondaryDown = false;
    // Being sets, these hold a code once however often it goes down, and a single up clears it.
    std::set<uint16_t> keys;
    std::set<uint16_t> modifiers;

    SinkResult post(const ProbeEvent& event) override {
        // Comes before any state changes, so a post that throws leaves the held state as it was.
        fail();
        if (event.action == ProbeAction::down) penDown = true;
        if (event.action == ProbeAction::up) penDown = false;
        if (event.action == ProbeAction::proximityEnter) penNear = true;
        if (event.action == ProbeAction::proximityExit) penNear = false;
        return counted();
    }
    // A fixed point inside the 1920 by 1080 display given to the core; this call never throws on
    // request.
    std::optional<ScreenPoint> pointerLocation() override { return ScreenPoint{300, 200}; }
    SinkResult post(const SyntheticInput& input) override {
        fail();
        if (const auto* k = std::get_if<SyntheticInput::Key>(&input.value)) {
            // insert and erase return different types, so both are cast to void to fit one
            // conditional expression.
            k->down ? void(keys.insert(k->code)) : void(keys.erase(k->code));
        } else if (const auto* m = std::get_if<SyntheticInput::Modifier>(&input.value)) {
            m->down ? void(modifiers.insert(m->key.keyCode()))
                    : void(modifiers.erase(m->key.keyCode()));
        } else {
            secondaryDown = std::get<SyntheticInput::SecondaryButton>(input.value).down;
        }
        return counted();
    }
    // Gives the same default value whatever the modifiers set holds at the time.
    std::optional<protocol::KeyModifiers> heldModifiers() override {
        return protocol::KeyModifiers{};
    }
    SinkResult type(const TypingStroke&) override {
        fail();
        return counted();
    }
    SinkResult scroll(const ScrollWheelInput&) override {
        fail();
        return counted();
    }

    bool isClear() const {
        return !penDown && !penNear && !secondaryDown && keys.empty() && modifiers.empty();
    }

private:
    void fail() {
        if (throwNext) {
            throwNext = false;
            throw std::runtime_error("post failed");
        }
    }
    SinkResult counted() {
        ++posted;
        return SinkResult::posted;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto sink = std::make_shared<TrackingSink>();
    SpikeReceiverCore<Endpoint> core(SpikeReceiverLimits{}, sink, defaultAllowedApps(),
                                     DisplayRect(0, 0, 1920, 1080));
    core.setAllowedChords({{49, {}}, {6, protocol::KeyModifiers::command}});
    core.setAllowedShortcuts({"Flip"});
    uint64_t now = 1'000'000'000;
    core.admit(Endpoint{0}, now, SpikeLinkRoute::usb);
    core.admit(Endpoint{1}, now, SpikeLinkRoute::wifi);
    core.admit(Endpoint{2}, now, SpikeLinkRoute::wifi);
    const platform::LoginSessionState unlocked{false, true};

    std::span<const uint8_t> in(data, size);
    while (!in.empty()) {
        // The low three bits pick the operation, the next two an endpoint or sub-operation, the
        // top three the time step. For example, 0xAB is operation 3, a payload from endpoint 1,
        // after a step of 6 * 3'000'000 = 18'000'000.
        const uint8_t op = in[0];
        in = in.subspan(1);
        // The added one keeps the clock moving forward on every operation, by 3'000'000 to
        // 24'000'000.
        now += (static_cast<uint64_t>(op >> 5) + 1) * 3'000'000;
        switch (op & 7) {
        case 0:
        case 1:
        case 2:
        case 3: {
            if (in.empty()) break;
            // The length byte is cut to what follows it: 200 with nine bytes left gives nine. Zero
            // offers an empty payload.
            const std::size_t length = std::min<std::size_t>(in[0], in.size() - 1);
            const auto payload = in.subspan(1, length);
            in = in.subspan(1 + length);
            core.handleDatagram(payload, Endpoint{static_cast<uint8_t>((op >> 3) & 3)}, now);
            break;
        }
        case 4: core.tick(now); break;
        case 5: core.stepTyping(now, unlocked); break;
        case 6: core.stepScrollMomentum(now); break;
        case 7:
            switch ((op >> 3) & 3) {
            // Stays armed across operations until something is posted.
            case 0: sink->throwNext = true; break;
            case 1: core.setInputEnabled(!core.inputEnabled()); break;
            case 2: core.endpointGone(Endpoint{1}); break;
            // May also admit an endpoint that never left.
            case 3: core.admit(Endpoint{1}, now, SpikeLinkRoute::wifi); break;
            }
            break;
        }
        FUZZ_CHECK(core.stats().posted <= sink->posted);
    }

    // A failure still armed by the script would otherwise strike during the release.
    sink->throwNext = false;
    const auto release = core.releaseAll();
    FUZZ_CHECK(release.failureCount() == 0);
    // The core's own belief is checked here, and the sink's separate record next.
    FUZZ_CHECK(!core.outputMayBeHeld());
    FUZZ_CHECK(sink->isClear());
    return 0;
}
