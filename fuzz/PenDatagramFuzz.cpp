// Pen datagram reader and the freshness check behind it. The whole input is first one datagram
// from the network: what reads must write back to the same bytes and read again to the same
// value, and every refusal is a LinkWireError; the in-place reading agrees with it and only points
// into the input. Then the input is cut into a stream of datagrams
// (a length byte before each, a receive-time step after) and run through one freshness check,
// whose totals must always add up. The link preferences message, the other pen-stream message an
// iPad sends, is read from the whole input too.
#include "FuzzCheck.h"
#include "VelloxLink/DatagramFreshness.h"
#include "VelloxLink/LinkPreferences.h"
#include "VelloxLink/LinkWireError.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxLink/PenDatagramView.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

using namespace vellox::link;

namespace {

// The in-place reading refuses what the owning one refuses and reads the same values, as views
// of the input.
void readInPlace(std::span<const uint8_t> input) {
    const auto within = [&](std::span<const uint8_t> view) {
        return view.size() == PenDatagram::penStateLength && view.data() >= input.data() &&
               view.data() + view.size() <= input.data() + input.size();
    };
    try {
        auto view = PenDatagramView::decode(input);
        FUZZ_CHECK(within(view.penState()));
        for (const auto& entry : view.history())
            FUZZ_CHECK(within(entry.penState));
        FUZZ_CHECK(view.datagram().encoded().size() == input.size());
    } catch (const LinkWireError& error) {
        try {
            PenDatagram::decode(input);
            FUZZ_CHECK(false);
        } catch (const LinkWireError& again) {
            FUZZ_CHECK(again == error);
        }
    }
}

void roundTrip(std::span<const uint8_t> input) {
    try {
        auto datagram = PenDatagram::decode(input);
        auto bytes = datagram.encoded();
        FUZZ_CHECK(bytes.size() == datagram.encodedLength());
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), input.begin(), input.end()));
        FUZZ_CHECK(PenDatagram::decode(bytes) == datagram);
        // Every decoded value passes the validating constructor unchanged.
        FUZZ_CHECK(PenDatagram(datagram.sequence(), datagram.sentAt(), datagram.penState(),
                               datagram.history()) == datagram);
    } catch (const LinkWireError&) {
    }
}

void preferences(std::span<const uint8_t> input) {
    auto wish = LinkPreferences::decode(input);
    if (!wish) return;
    auto bytes = wish->encode();
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), input.begin(), input.end()));
}

void checkAdmission(const DatagramFreshness::Admission& admission,
                    std::span<const DatagramFreshness::Copy> copies) {
    const std::size_t own = std::holds_alternative<DatagramFreshness::Deliver>(admission.verdict);
    FUZZ_CHECK(admission.excessNanos.size() == admission.recovered.size() + own);
    FUZZ_CHECK(admission.recovered.size() <= copies.size());
    for (std::size_t i = 0; i < admission.recovered.size(); ++i) {
        FUZZ_CHECK(admission.recovered[i] < copies.size());
        // Filled in by strictly ascending sequence number.
        if (i > 0) {
            FUZZ_CHECK(copies[admission.recovered[i - 1]].sequence <
                       copies[admission.recovered[i]].sequence);
        }
    }
}

void stream(std::span<const uint8_t> input) {
    DatagramFreshness::Policy policy;
    policy.baselineCapacity = 8;  // small, so the capacity rule is reached
    DatagramFreshness freshness(policy);
    uint64_t receivedAt = 1'000'000'000;
    uint64_t transitions = 0;
    std::size_t at = 0;
    while (at + 2 <= input.size()) {
        const std::size_t length = input[at] % (PenDatagram::maxLength + 1);
        const uint8_t step = input[at + 1];
        at += 2;
        if (at + length > input.size()) break;
        auto bytes = input.subspan(at, length);
        at += length;
        receivedAt += uint64_t{step} * 1'000'000;
        try {
            auto datagram = PenDatagram::decode(bytes);
            if (step % 7 == 0) {
                transitions += 1;
                FUZZ_CHECK(!std::holds_alternative<DatagramFreshness::Late>(
                    freshness.admitReliable(datagram.sequence())));
            } else if (datagram.history()) {
                std::vector<DatagramFreshness::Copy> copies;
                for (const auto& entry : *datagram.history()) {
                    copies.push_back({entry.sequence, entry.sentAt});
                }
                checkAdmission(
                    freshness.admit(datagram.sequence(), datagram.sentAt(), receivedAt, copies),
                    copies);
            } else {
                freshness.admit(datagram.sequence(), datagram.sentAt(), receivedAt);
            }
        } catch (const LinkWireError&) {
        }
        const auto& c = freshness.counters();
        FUZZ_CHECK(c.received ==
                   c.delivered + c.late + c.duplicates + c.reordered + c.tooOld + c.sequenceJumps);
        FUZZ_CHECK(c.reliableReceived == transitions);
        FUZZ_CHECK(c.reliableDelivered <= c.reliableReceived);
        FUZZ_CHECK(freshness.baselineSize() <= 8);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::span<const uint8_t> input(data, size);
    readInPlace(input);
    roundTrip(input);
    preferences(input);
    stream(input);
    return 0;
}
