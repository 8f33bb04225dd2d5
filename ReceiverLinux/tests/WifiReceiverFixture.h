#pragma once

// The whole receiver on Wi-Fi: its link server is the QUIC one over loopback, and iPads dial it
// with the QUIC link client; pen packets they send come out as tablet events in the recording sink.

#include "VelloxQUIC/tests/QuicLinkTestSupport.h"

#include "LinkFraming/SpikePacket.h"
#include "PenInputCore/RecordingEventSink.h"
#include "VelloxReceiver/QuicLinkServerAdapter.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <algorithm>

namespace vellox::quic::testing {

class WifiReceiverEndToEnd : public QuicLinkFixture {
protected:
    std::shared_ptr<probe::RecordingEventSink> sink = std::make_shared<probe::RecordingEventSink>();
    std::unique_ptr<receiver::TabletReceiver> receiver;
    std::vector<std::string> logs;
    // Where the receiver keeps its identity and trusted-iPad list; a test may make it fail.
    std::shared_ptr<platform::MemorySecretStore> secrets =
        std::make_shared<platform::MemorySecretStore>();
    // Set before SetUp, the store on disk the receiver uses instead.
    std::shared_ptr<platform::SecretStore> secretsOnDisk;

    // A test's own receiver settings, applied before the receiver starts.
    virtual void configure(receiver::ReceiverConfiguration&) {}

    void SetUp() override {
        receiver::ReceiverConfiguration config(
            macName, true, false, false, "vellox-test",
            receiver::ReceiverConfiguration::defaultAllowedApps(),
            receiver::MacLinkKeychain::companion, false);
        config.opensPairingWhenEmpty = false;
        config.wifiPlayout = false;
        configure(config);
        receiver::ReceiverServices services;
        services.sink = sink;
        services.desktop = std::make_shared<receiver::MemoryReceiverDesktop>();
        services.secrets = secretsOnDisk ? secretsOnDisk : secrets;
        auto shared = advertiser;
        services.linkServer = receiver::quicLinkServerFactory(
            transport, [shared](platform::SerialQueue&) { return shared; }, "127.0.0.1");
        onQueue([&] {
            receiver = std::make_unique<receiver::TabletReceiver>(
                queue, config, std::move(services), [] { return true; },
                [] {
                    return platform::LoginSessionState{false, true};
                },
                [this](const receiver::ReceiverEvent& event) {
                    if (const auto* log = std::get_if<receiver::ReceiverEvent::Log>(&event.value))
                        logs.push_back(log->text);
                });
            receiver->start();
        });
        ASSERT_TRUE(pumpUntil([&] {
            return receiver->status().wifi == receiver::ReceiverStatus::Transport::ready();
        }));
    }

    void TearDown() override {
        onQueue([&] {
            if (receiver) receiver->shutdown();
            receiver.reset();
        });
        pumpFor(20 * ms);
    }

    // An iPad, trusted by this computer when macTrusts; it trusts the Mac unless iPadTrustsMac says
    // otherwise. beforeDial readies it (a pairing ticket, an allow intent); then it dials at once,
    // over the given transport (the shared one by default).
    IPad& wifiIPad(bool macTrusts, bool iPadTrustsMac = true,
                   const std::function<void(IPad&)>& beforeDial = {},
                   std::shared_ptr<platform::QuicTransport> via = nullptr) {
        auto identity = makeIdentity("iPad " + std::to_string(iPads.size() + 1));
        const LinkIdentity mac = *receiver->identity();
        std::vector<link::TrustRecord> records;
        if (iPadTrustsMac)
            records.emplace_back(mac.fingerprint(), link::TrustOrigin::code, macName);
        if (macTrusts) {
            onQueue([&] {
                (void)receiver->trust()->pinWired(identity.fingerprint(), identity.commonName(),
                                                  false);
            });
        }
        auto store = std::make_shared<MemoryTrustBookStore>(link::TrustBook(records));
        IPad& made = addIPad(identity, std::make_shared<TrustAuthority>(store), std::move(via));
        if (beforeDial) beforeDial(made);
        dial(made);
        return made;
    }

    // The same iPad (identity and trust book) dialling again: a client serves one attempt.
    IPad& redial(const IPad& iPad) {
        IPad& again = addIPad(iPad.identity, iPad.trust);
        dial(again);
        return again;
    }

    // Dials the receiver's listener.
    void dial(IPad& iPad) {
        const uint16_t port = onQueue([&] { return receiver->linkServer()->port().value_or(0); });
        onQueue([&] { iPad.client->connect("127.0.0.1", port, macName, false, false); });
    }

    bool sendPen(IPad& iPad, framing::SpikePacket::Kind kind, uint32_t sequence, float x) {
        framing::SpikePacket packet;
        packet.sequence = sequence;
        packet.kind = kind;
        packet.x = x;
        packet.y = 0.5f;
        packet.pressure = kind == framing::SpikePacket::Kind::contact ? 0.5f : 0;
        return onQueue([&] { return iPad.client->sendPen(packet.encode()); });
    }
    std::size_t count(probe::ProbeAction action) const {
        const auto all = sink->postedActions();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), action));
    }
};

}  // namespace vellox::quic::testing
