/*
 * Runs one link server and as many clients as a test asks for, and records what each side is told
 * so the test can check it. A test calls startServer first, because makeIPad writes to the trust
 * authority it creates and connect reads the port of its server. makeIPad or addIPad then builds a
 * client, connect points it at the server, and pumpUntil or pumpFor lets the shared queue and the
 * sockets make progress. Callbacks append to the vectors in RecordingDelegate and IPad, which the
 * test reads between pumps.
 */
#pragma once

// A Mac's QUIC link server and iPads' QUIC link clients over loopback on the real QUIC transport,
// all on one manual queue whose virtual clock moves along with the wall clock.

#include "Platform/ManualQueue.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/MemoryServiceAdvertiser.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "VelloxLink/PenDatagram.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxQUIC/QuicLinkClient.h"
#include "VelloxQUIC/QuicLinkServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vellox::quic::testing {

// Nanoseconds in one millisecond, the unit the queue's clock is advanced in.
constexpr uint64_t ms = 1'000'000;
inline const std::string macName = "Studio Mac";

// Each call brings its own memory store, so two identities never meet in one store, even under the
// same name, and nothing is left on disk.
inline LinkIdentity makeIdentity(const std::string& name) {
    KeychainScope scope{std::make_shared<platform::MemorySecretStore>(), {}};
    return LinkIdentityStore::create("test." + name, name, scope);
}

// Fills the whole pen state with the sequence byte, then overwrites the kind byte. penPacket(7) is
// all 7s except for a 1 at penKindOffset, so a received payload can be matched to the one sent.
inline std::vector<uint8_t> penPacket(uint8_t sequence, uint8_t kind = 1) {
    std::vector<uint8_t> bytes(link::PenDatagram::penStateLength, sequence);
    bytes[link::PenDatagram::penKindOffset] = kind;
    return bytes;
}

// What the receiver would hear.
struct RecordingDelegate : QuicLinkServerDelegate {
    // The answer to every shouldAdmit call; a test that wants a refusal clears it before
    // connecting.
    bool admit = true;
    int admissions = 0;
    std::vector<std::vector<uint8_t>> pens;
    // Runs parallel to pens: entry i says whether pens[i] arrived with sample timing.
    std::vector<bool> pensTimed;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<std::pair<LinkPeerID, link::LinkCloseReason>> disconnects;
    std::vector<link::TrustDecision> decisions;
    std::vector<link::PairingVerdict> verdicts;
    std::vector<std::pair<std::string, link::AllowCode>> allowPrompts;
    // Runs after the command is recorded, so it can already read commands.back(), and it gets the
    // server and peer it may want to act on.
    std::function<void(QuicLinkServer&, LinkPeerID)> onCommand;
    std::function<void()> onDecision;

    bool shouldAdmit(QuicLinkServer&, LinkPeerID, const PeerCertificate&) override {
        ++admissions;
        return admit;
    }
    // Fails the test instead of recording, so a datagram delivered through the untimed callback
    // cannot go unnoticed.
    void didReceiveDatagram(QuicLinkServer&, std::span<const uint8_t>, LinkPeerID,
                            uint64_t) override {
        ADD_FAILURE() << "the server never calls didReceiveDatagram";
    }
    void didReceiveTimedDatagram(QuicLinkServer&, std::span<const uint8_t> payload, LinkPeerID,
                                 uint64_t,
                                 const std::optional<link::PenSampleTiming>& timing) override {
        // The span does not own its bytes, so they are copied to outlive the callback.
        pens.emplace_back(payload.begin(), payload.end());
        pensTimed.push_back(timing.has_value());
    }
    void didReceiveStreamMessage(QuicLinkServer& server, std::span<const uint8_t> payload,
                                 LinkPeerID peer, uint64_t) override {
        commands.emplace_back(payload.begin(), payload.end());
        if (onCommand) onCommand(server, peer);
    }
    void didDisconnect(QuicLinkServer&, LinkPeerID peer, const link::LinkCloseReason& reason,
                       const link::LinkMetrics&) override {
        disconnects.emplace_back(peer, reason);
    }
    void didDecideTrust(QuicLinkServer&, const link::TrustDecision& decision,
                        const std::optional<PeerCertificate>&) override {
        decisions.push_back(decision);
        if (onDecision) onDecision();
    }
    void didReceivePairingCode(QuicLinkServer&, const link::PairingVerdict& verdict,
                               const PeerCertificate&) override {
        verdicts.push_back(verdict);
    }
    void didRequestWifiAllow(QuicLinkServer&, const std::string& name, link::AllowCode code,
                             const PeerCertificate&) override {
        allowPrompts.emplace_back(name, code);
    }
};

// One iPad: its identity, its trust book and its client.
struct IPad {
    LinkIdentity identity;
    std::shared_ptr<TrustAuthority> trust;
    // Null until addIPad has built it; established, closed and closeReason use it unchecked.
    std::shared_ptr<QuicLinkClient> client;
    std::vector<QuicLinkClient::Phase> phases;
    std::vector<link::PairingCompletion> completions;
    std::vector<link::AllowCode> allowCodes;
    std::vector<std::vector<uint8_t>> commands;

    bool established() const { return client->isEstablished(); }
    bool closed() const {
        return std::holds_alternative<QuicLinkClient::Phase::Closed>(client->phase().value);
    }
    // Call only once closed() is true: in any other phase std::get throws std::bad_variant_access.
    link::LinkCloseReason closeReason() const {
        return std::get<QuicLinkClient::Phase::Closed>(client->phase().value).reason;
    }
};

// Members are destroyed in reverse order: the iPads let go of their clients first, then the server
// goes, and the queue they were all given goes last.
class QuicLinkFixture : public ::testing::Test {
protected:
    platform::ManualQueue queue{"vellox.receiver"};
    std::shared_ptr<platform::NgtcpQuicTransport> transport =
        std::make_shared<platform::NgtcpQuicTransport>();
    std::shared_ptr<platform::MemoryServiceAdvertiser> advertiser =
        std::make_shared<platform::MemoryServiceAdvertiser>();
    LinkIdentity macIdentity = makeIdentity("Mac");
    // Kept apart from macTrust, so a test can look at what was stored, and a second startServer
    // begins from the same book.
    std::shared_ptr<MemoryTrustBookStore> macStore = std::make_shared<MemoryTrustBookStore>();
    std::shared_ptr<TrustAuthority> macTrust;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QuicLinkServer> server;
    // Held by pointer so that the IPad references handed out, and the raw pointers in the client
    // callbacks, stay valid when the vector grows.
    std::vector<std::unique_ptr<IPad>> iPads;

    void startServer() {
        macTrust = std::make_shared<TrustAuthority>(macStore);
        server = QuicLinkServer::make(macIdentity, macTrust, queue, macName, 0, {}, true,
                                      {transport, advertiser, "127.0.0.1"});
        // Set before start runs, so no early callback is missed.
        server->setDelegate(delegate);
        queue.runSync([&] { server->start({}); });
    }

    // An iPad with its own identity. macTrustsIPad: the Mac's book holds it; iPadTrustsMac: its
    // own book holds the Mac.
    IPad& makeIPad(bool macTrustsIPad, std::optional<bool> iPadTrustsMac = std::nullopt) {
        // Numbered from one by the iPads made so far: the first is "iPad 1".
        auto identity = makeIdentity("iPad " + std::to_string(iPads.size() + 1));
        std::vector<link::TrustRecord> records;
        // Left out, iPadTrustsMac follows macTrustsIPad: makeIPad(true) gives trust both ways,
        // makeIPad(true, false) only the Mac's side.
        if (iPadTrustsMac.value_or(macTrustsIPad))
            records.emplace_back(macIdentity.fingerprint(), link::TrustOrigin::code, macName);
        // Goes through the server's own authority, so the pin counts at once even though the
        // server is already running.
        if (macTrustsIPad) macTrust->pinWired(identity.fingerprint(), identity.commonName(), false);
        auto store = std::make_shared<MemoryTrustBookStore>(link::TrustBook(records));
        return addIPad(identity, std::make_shared<TrustAuthority>(store));
    }

    // An iPad's client for this identity and trust book, its callbacks recorded, over the given
    // transport (the shared one by default).
    IPad& addIPad(const LinkIdentity& identity, std::shared_ptr<TrustAuthority> trust,
                  std::shared_ptr<platform::QuicTransport> via = nullptr) {
        auto iPad =
            std::make_unique<IPad>(IPad{identity, std::move(trust), nullptr, {}, {}, {}, {}});
        // Takes the authority from iPad->trust, because the parameter was moved from when the
        // struct was built.
        iPad->client =
            QuicLinkClient::make(identity, iPad->trust, queue, via ? std::move(via) : transport);
        // Moving the unique_ptr into the vector leaves the IPad at the same address, so the
        // callbacks can keep this pointer.
        IPad* raw = iPad.get();
        raw->client->onPhase = [raw](const QuicLinkClient::Phase& phase) {
            raw->phases.push_back(phase);
        };
        raw->client->onPairing = [raw](const link::PairingCompletion& completion) {
            raw->completions.push_back(completion);
        };
        raw->client->onAllowCode = [raw](link::AllowCode code) { raw->allowCodes.push_back(code); };
        raw->client->onCommand = [raw](std::span<const uint8_t> bytes) {
            raw->commands.emplace_back(bytes.begin(), bytes.end());
        };
        iPads.push_back(std::move(iPad));
        return *raw;
    }

    void connect(IPad& iPad) {
        uint16_t port = 0;
        // Asks the running server for its port rather than assuming one; without a port, 0 is
        // passed on to the client.
        queue.runSync([&] { port = server->port().value_or(0); });
        queue.runSync([&] { iPad.client->connect("127.0.0.1", port, macName, false, false); });
    }

    // Runs the queue over the real sockets, virtual time following the wall clock, until the
    // condition holds or the bound passes.
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = std::chrono::milliseconds(5000),
                   uint64_t step = 1 * ms) {
        // The bound is wall time, while each round sleeps at least 200 microseconds and adds step
        // to the virtual clock. With the default 1 ms step virtual time can run up to five times
        // as fast, so 5 seconds of waiting may cover up to 25 virtual seconds of timeouts.
        auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            queue.runReady();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queue.advance(step);
        }
        // One last run, so work made ready by the final advance still counts.
        queue.runReady();
        return done();
    }

    void pumpFor(uint64_t nanos) {
        // Counts virtual time and rounds up to whole milliseconds: 2.5 ms takes three rounds.
        for (uint64_t t = 0; t < nanos; t += ms) {
            queue.runReady();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            queue.advance(1 * ms);
        }
    }

    template <typename F> auto onQueue(F&& f) {
        using R = decltype(f());
        // The void case needs its own branch, since there is no std::optional<void> to hold a
        // result.
        if constexpr (std::is_void_v<R>) {
            queue.runSync(std::forward<F>(f));
        } else {
            // Filled inside the queue and emptied after runSync returns; the optional spares R a
            // default constructor.
            std::optional<R> result;
            queue.runSync([&] { result.emplace(f()); });
            return std::move(*result);
        }
    }
};

}  // namespace vellox::quic::testing
