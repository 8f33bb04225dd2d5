#pragma once

#include "LinkFraming/SpikePacket.h"
#include "Platform/Crypto.h"
#include "Platform/SerialQueue.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/PacedStroke.h"
#include "VelloxLink/ControllerOwnership.h"
#include "VelloxQUIC/CableLinks.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxQUIC/TrustAuthority.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::ipadsim {

// The iPad's side of the cable, built from the same pieces the iPad app carries: its link
// identity, its own trust book, the iPad role of the cable authentication, and sealed frames over
// the usbmuxd double's tunnel. It answers the Mac's challenge, proves itself, pairs when told to,
// sends pen packets, commands and link messages sealed, and misbehaves on demand.
//
// Lives on the double's queue; every call runs there.
class SimulatedIPad {
public:
    // An iPad product ID the device filter accepts.
    static constexpr int64_t iPadProductID = 0x12AB;

    struct Options {
        int64_t deviceID = 1;
        std::string label = "Test iPad";
        std::optional<int64_t> productID = iPadProductID;
        // Proves with a key other than the one its challenge names.
        bool forgeProof = false;
        // Sends a pen packet in the clear before proving itself.
        bool inputBeforeProof = false;
    };

    // Several iPads may share one double; destroy them in the reverse order of their making.
    SimulatedIPad(platform::SerialQueue& queue, usb::FakeUsbmuxd& usbmuxd, Options options);
    ~SimulatedIPad();

    SimulatedIPad(const SimulatedIPad&) = delete;
    SimulatedIPad& operator=(const SimulatedIPad&) = delete;

    const Options& options() const { return options_; }
    link::PeerFingerprint fingerprint() const;
    // The Mac this iPad has paired (in its trust book).
    void trustMac(const link::PeerFingerprint& mac, const std::string& label);
    // The user chose Pair on the iPad for the Mac proven on the cable; false without one.
    bool pair();
    // The Mac proven on the current tunnel, once it proved itself.
    std::optional<link::PeerFingerprint> provenMac() const;
    // This iPad's user chose Pair on the current tunnel and the link waits for the Mac to accept
    // it. The cable carries the Mac's accept and nothing else: a Mac that cannot store the
    // pairing, or whose owner does not answer, leaves it waiting.
    bool awaitsMacAccept() const;

    // The cable: plugged in (usbmuxd announces the device), pulled out, or the app's socket closed.
    void plugIn();
    void unplug();
    void hangUp();

    // Both sides proved and accepted each other on the current tunnel.
    bool isEstablished() const;
    // The Mac closed the authentication for a reason the iPad's side saw, if it did.
    const std::optional<link::UsbPeerAuth::Failure>& failure() const { return failure_; }

    // One payload sealed for the current tunnel; false before the link is established.
    bool send(std::span<const uint8_t> payload);
    // A pen packet with the next sequence number.
    bool pen(framing::SpikePacket::Kind kind, float x, float y, float pressure = 0, float tiltX = 0,
             float tiltY = 0);
    // A stroke: proximity, hover, contact with rising then falling pressure and changing tilt
    // along a line, lift, hover, exit. Points is the number of contact samples.
    bool stroke(float fromX, float fromY, float toX, float toY, int points);
    // One stroke drawn at the pen's pace over that many seconds (PacedStroke): each sample is
    // sent when its time comes on this iPad's queue. False when the link is down or a stroke is
    // being drawn already.
    bool draw(int64_t seconds);
    // The last paced stroke: still being drawn, its samples sent so far and in all, and whether
    // the link went down before its end (the rest then stays unsent).
    bool isDrawing() const { return drawing.active(); }
    std::size_t drawnSamples() const { return drawing.sent(); }
    std::size_t drawSamples() const { return drawing.total(); }
    bool drawCutShort() const { return drawing.cutShort(); }
    // A text to type on the Mac, sealed; false when it is not a valid text or the link is down.
    bool type(uint16_t id, const std::string& text, bool returnAfter = false);
    // A two-finger scroll: began, steps of changed, ended with a flick.
    bool scroll(double dy, int steps);
    framing::SpikePacket nextPacket(framing::SpikePacket::Kind kind, float x, float y,
                                    float pressure, float tiltX, float tiltY);

    // Misbehaviour on an established link.
    // The last sealed frame once more (a replay).
    bool replayLastFrame();
    // Two payloads sealed and sent in swapped order.
    bool sendReordered(std::span<const uint8_t> first, std::span<const uint8_t> second);
    // A payload sealed with one bit of its sealed bytes flipped.
    bool sendFlipped(std::span<const uint8_t> payload, std::size_t bit);
    // A frame payload as is, without sealing.
    bool sendRaw(std::span<const uint8_t> payload);

    // The current tunnel's video key, once established: it seals Display mode's video channel.
    std::optional<platform::crypto::SymmetricKey> videoKey() const {
        return links.videoKey(tunnel);
    }

    // Payloads the Mac sent after the link was established, opened, in order.
    const std::vector<std::vector<uint8_t>>& received() const { return received_; }
    // Told, on the queue, what the Mac answered each Display-mode request (as the Wi-Fi iPad
    // says it), and that the Mac closed the cable link, with why where this iPad knows it.
    std::function<void(const std::string&)> onNote;
    // Why the Mac closed the cable link, as far as this iPad knows: its own misbehaviour on
    // purpose, its side of the authentication ending, else that the Mac's log says why.
    std::string closedWords() const;
    uint32_t sequence() const { return sequence_; }

private:
    using Links = quic::CableLinks<uint64_t>;

    void macPayload(int64_t deviceID, const std::vector<uint8_t>& payload);
    void macClosed();
    void apply(const Links::Step& step);
    // Sealed for the current tunnel; nothing unless the link on it is established.
    std::optional<std::vector<std::vector<uint8_t>>>
    seal(const std::vector<std::vector<uint8_t>>& payloads);
    link::UsbPeerAuth::Signer signer() const;

    platform::SerialQueue& queue;
    usb::FakeUsbmuxd& usbmuxd;
    Options options_;
    platform::crypto::P256PrivateKey identity = platform::crypto::P256PrivateKey::generate();
    platform::crypto::P256PrivateKey forger = platform::crypto::P256PrivateKey::generate();
    std::shared_ptr<quic::MemoryTrustBookStore> store =
        std::make_shared<quic::MemoryTrustBookStore>();
    std::unique_ptr<quic::TrustAuthority> authority = std::make_unique<quic::TrustAuthority>(store);
    Links links;
    link::ControllerOwnership<uint64_t> ownership;
    uint64_t tunnel = 0;      // the tunnel the authentication runs on (the double's count)
    bool pairChosen = false;  // on that tunnel
    std::optional<link::UsbPeerAuth::Failure> failure_;
    std::vector<std::vector<uint8_t>> received_;
    std::vector<uint8_t> lastFrame;
    uint32_t sequence_ = 0;
    uint32_t scrollSequence = 0;
    uint16_t gesture = 0;
    void drawDue();

    PacedDrawing drawing;
    std::unique_ptr<platform::OneShotTimer> drawTimer;
    // The handlers of the iPad made before this one on the same double.
    std::function<void(int64_t, const std::vector<uint8_t>&)> previous;
    std::function<void(int64_t)> previousClosed;
};

}  // namespace vellox::ipadsim
