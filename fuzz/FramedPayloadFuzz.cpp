// Offers arbitrary bytes to every payload decoder of the framed tablet protocol, and to the
// pencil sample's JSON reader; the first byte picks which. Whatever a decoder accepts must
// encode within its type's limit to exactly the bytes it consumed, and decode again to an equal
// value. Only WireError may escape a decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "PenInputCore/SpikeCommand.h"
#include "TabletProtocol/ConfigAck.h"
#include "TabletProtocol/DiagnosticsReport.h"
#include "TabletProtocol/DisplayList.h"
#include "TabletProtocol/ExpressKeyLayout.h"
#include "TabletProtocol/Handshake.h"
#include "TabletProtocol/PencilSample.h"
#include "TabletProtocol/TabletConfig.h"
#include "TabletProtocol/VideoChunk.h"
#include "TabletProtocol/WireError.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::protocol;

namespace {

template <class P> void roundTrip(std::span<const uint8_t> bytes) {
    WireReader reader(bytes);
    std::optional<P> value;
    try {
        value.emplace(P::decode(reader));
    } catch (const WireError&) {
        return;
    }
    const auto consumed = bytes.first(reader.cursor());

    WireWriter writer(maxPayloadBytes(P::messageType));
    value->encode(writer);
    FUZZ_CHECK(std::ranges::equal(writer.bytes(), consumed));

    WireReader again(writer.bytes());
    const P second = P::decode(again);
    FUZZ_CHECK(again.isAtEnd());
    FUZZ_CHECK(second == *value);

    if constexpr (std::is_same_v<P, ExpressKeyLayout>) {
        // Every key's action either makes a command that survives its frame or makes none.
        for (const ExpressKey& key : value->keys()) {
            for (bool pressed : {true, false}) {
                const auto command =
                    vellox::probe::SpikeCommand::fromExpressKey(key.action(), pressed);
                if (command)
                    FUZZ_CHECK(vellox::probe::SpikeCommand::decode(command->encode()) == command);
            }
        }
    }
}

void jsonRoundTrip(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::optional<PencilSample> sample;
    try {
        sample.emplace(PencilSample::fromJSON(text));
    } catch (const PencilSampleCodingError&) {
        return;
    }
    std::string json;
    try {
        json = sample->json();
    } catch (const PencilSampleCodingError&) {
        return;  // a number too large for a double read as infinity
    }
    const PencilSample again = PencilSample::fromJSON(json);
    FUZZ_CHECK(again == *sample);
    FUZZ_CHECK(again.json() == json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    switch (data[0] % 13) {
    case 0: roundTrip<Hello>(payload); break;
    case 1: roundTrip<HelloAck>(payload); break;
    case 2: roundTrip<Ping>(payload); break;
    case 3: roundTrip<Pong>(payload); break;
    case 4: roundTrip<Goodbye>(payload); break;
    case 5: roundTrip<TabletConfig>(payload); break;
    case 6: roundTrip<ExpressKeyLayout>(payload); break;
    case 7: roundTrip<DisplayList>(payload); break;
    case 8: roundTrip<ConfigAck>(payload); break;
    case 9: roundTrip<DiagnosticsReport>(payload); break;
    case 10: roundTrip<VideoChunk>(payload); break;
    case 11: roundTrip<VideoKeyframeRequest>(payload); break;
    case 12: jsonRoundTrip(payload); break;
    }
    return 0;
}
