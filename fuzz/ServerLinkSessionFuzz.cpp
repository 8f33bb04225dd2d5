// Drives the Mac's Wi-Fi link session with control-stream chunks, datagrams, ticks and the
// server's answers, all chosen by the input, and checks that it never sends a record it could
// not read back, that a close is the last event it ever yields, that pen packets handed on are
// whole pen packets with their timings, and that its ping book stays bounded.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkServerSession.h"
#include "VelloxLink/PenDatagram.h"
#include "fuzz/FuzzCheck.h"

using namespace vellox::link;

namespace {

using Session = LinkServerSession;
using E = Session::Event;

struct Checker {
    bool closed = false;
    bool established = false;

    void check(const Session& session, const Session::Events& events) {
        if (closed) FUZZ_CHECK(events.empty());
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto& event = events[i];
            if (const auto* send = std::get_if<E::Send>(&event.value)) {
                FUZZ_CHECK(!send->bytes.empty());
                ControlRecord::decode(send->bytes);  // throws, and so aborts, if unreadable
            } else if (std::holds_alternative<E::Closed>(event.value)) {
                FUZZ_CHECK(i + 1 == events.size());
                closed = true;
            } else if (const auto* up = std::get_if<E::Established>(&event.value)) {
                FUZZ_CHECK(!established);
                FUZZ_CHECK(up->negotiated.maxDatagramPayload >= 56 &&
                           up->negotiated.maxDatagramPayload <= 1200);
                established = true;
            } else if (const auto* pen = std::get_if<E::Pen>(&event.value)) {
                FUZZ_CHECK(isTransitionPenPacket(pen->packet));
            }
        }
        FUZZ_CHECK(session.isClosed() == closed);
        FUZZ_CHECK(session.pings().outstanding.size() <= PingBook::maxOutstanding);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte sets the Mac's range and the iPad's standing; the second the local limit.
    const uint8_t setup = data[0];
    const uint8_t lo = 1 + (setup & 3), hi = static_cast<uint8_t>(lo + ((setup >> 2) & 7));
    uint64_t now = 1'000'000'000;
    Session session(now, static_cast<int64_t>(data[1]) * 8, VersionRange{lo, hi});
    if (!(setup & 0x40)) {
        const std::vector<uint8_t> binding((setup & 0x80) ? 32 : 31, 7);
        session.attach(PairingChannel{PeerFingerprint(std::array<uint8_t, 32>{1}),
                                      PeerFingerprint(std::array<uint8_t, 32>{2}), binding},
                       (setup & 0x20) != 0);
    }
    Checker checker;
    const std::vector<uint8_t> nonce(32, 9);

    // Then operations: an op byte, a length byte and that many bytes.
    std::size_t at = 2;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::span<const uint8_t> bytes(data + at + 2, length);
        at += 2 + length;
        now += static_cast<uint64_t>(op >> 3) * 50'000'000;  // up to 1.55 s later
        Session::Events events;
        switch (op & 7) {
        case 0:
        case 1: events = session.receiveControl(bytes, now); break;
        case 2: {
            const auto outcome = session.receiveDatagram(bytes, now);
            const auto payloads = outcome.payloads();
            for (const auto& packet : payloads)
                FUZZ_CHECK(packet.size() == 36);
            FUZZ_CHECK(session.lastTimings().empty() ||
                       session.lastTimings().size() == payloads.size());
            if (checker.closed) {
                FUZZ_CHECK(std::holds_alternative<Session::DatagramOutcome::NotEstablished>(
                    outcome.value));
            }
            break;
        }
        case 3: events = session.tick(now); break;
        case 4: events = session.admissionVerdict(length % 2 == 0, now); break;
        case 5:
            if (length % 3 == 0) {
                events = session.answerPairingRequest(PairingAvailability::open(), nonce);
            } else if (length % 3 == 1) {
                events = session.answerAllowRequest(std::nullopt, nonce);
            } else {
                events = session.decideAllow(std::nullopt, now);
            }
            break;
        case 6:
            events = session.deliverPairingVerdict(
                length % 2 == 0 ? PairingVerdict::refused(PairResult::wrongCode(2))
                                : PairingVerdict::accepted(
                                      std::vector<uint8_t>(32, 5),
                                      TrustRecord(PeerFingerprint(std::array<uint8_t, 32>{2}),
                                                  TrustOrigin::code, "iPad")));
            break;
        default: events = session.networkPathChanged(now); break;
        }
        checker.check(session, events);
    }
    return 0;
}
