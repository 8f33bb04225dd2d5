#pragma once

#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelSize.h"
#include "LinkFraming/SpikePacket.h"
#include "Platform/QuicTransport.h"
#include "Platform/SerialQueue.h"
#include "TestSupport/LossyQuicTransport.h"
#include "TestSupport/PacedStroke.h"
#include "TestSupport/UdpRelay.h"
#include "TestSupport/WifiVideoReceiver.h"
#include "VelloxLink/AllowFlow.h"
#include "VelloxLink/LinkCloseReason.h"
#include "VelloxQUIC/LinkIdentity.h"
#include "VelloxQUIC/QuicLinkClient.h"
#include "VelloxQUIC/TrustAuthority.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vellox::ipadsim {

// The iPad's side of Wi-Fi, built from the pieces the iPad app carries: its link identity, its
// own trust book and the QUIC link client, dialling the Mac's link server. It pairs with the code
// or the QR invitation text the Mac shows, or asks to be allowed; then draws, types and scrolls,
// and misbehaves on demand: pen datagrams lost on the way, or the iPad gone without a word (every
// dial goes through a UDP relay of its own that can be cut).
//
// Lives on its queue; every call runs there. A client serves one connection attempt, so every
// dial makes a new one with the same identity and trust book.
class SimulatedWifiIPad {
public:
    struct Options {
        std::string label = "Test iPad";
    };

    // The Mac to dial: a numeric address, its UDP port and the name it advertises (the label its
    // trust check and the allow question use).
    struct Mac {
        std::string host;
        uint16_t port = 0;
        std::string name;
    };

    SimulatedWifiIPad(platform::SerialQueue& queue,
                      std::shared_ptr<platform::QuicTransport> transport, Options options);
    ~SimulatedWifiIPad();

    SimulatedWifiIPad(const SimulatedWifiIPad&) = delete;
    SimulatedWifiIPad& operator=(const SimulatedWifiIPad&) = delete;

    const Options& options() const { return options_; }
    link::PeerFingerprint fingerprint() const { return identity.fingerprint(); }
    // The Mac this iPad has paired before.
    void trustMac(const link::PeerFingerprint& mac, const std::string& label);
    bool trusts(const link::PeerFingerprint& mac) const;

    // Dials the Mac (the one given, or the last one); false when no relay could be made for it.
    // This and the pairing and asking below wait for the dial before them to be answered (closed,
    // up, or showing its allow code), as a person waits before typing the next: commands pasted
    // together reach the computer one after another, each answered, rather than each cutting the
    // one before off unanswered. One that waits is taken (true) and says later if it cannot dial.
    bool dial(std::optional<Mac> mac = std::nullopt);
    // A dial that nothing has answered yet, or one waiting for its turn behind it.
    bool dialsPending() const { return dialUnanswered() || !waitingDials.empty(); }
    // Holds the code the user typed and dials; false when it is not a code.
    bool pairWithCode(const std::string& code, std::optional<Mac> mac = std::nullopt);
    // Holds the QR invitation's text and dials; the invitation names the Mac. False when the text
    // is not an invitation.
    bool pairWithInvitation(const std::string& text, std::optional<Mac> mac = std::nullopt);
    // Pairs with a code made for this Mac whose secret is not the one it shows: the code passes
    // the iPad's own check, so the Mac counts it as a wrong code. The Mac's fingerprint comes from
    // an earlier dial of it; without one a first dial learns it (and says nothing), and the code
    // follows once that dial has closed.
    bool pairWithWrongCode(std::optional<Mac> mac = std::nullopt);
    // Asks this computer to allow the iPad; the allow code comes back once the Mac shows it.
    bool askToBeAllowed(std::optional<Mac> mac = std::nullopt);
    // The user saw the same allow code on both screens.
    void confirmAllow();
    // Says goodbye and closes.
    void disconnect();
    // Gone without a word: from now on no packet reaches the Mac or comes back.
    void vanish();
    // A network hold-up: packets both ways wait on the way until released, then arrive at once.
    void holdUp();
    void releaseHeld();

    // Whether it has dialled at all.
    bool hasDialled() const { return client != nullptr; }
    bool isEstablished() const { return client && client->isEstablished(); }
    bool isClosed() const;
    std::optional<link::LinkCloseReason> closeReason() const;
    // The last dial closed before anything answered it: nothing listens where it dialled.
    bool nothingAnswered() const;
    // Why the link closed, as the iPad's user reads it; nothing while it is not closed.
    std::optional<std::string> closedWords() const;
    // Why the iPad turned the Mac away in its own trust check, as its user reads it; `qr` when it
    // held a QR invitation.
    static std::string refusedMacWords(const link::TrustRejection& rejection, bool qr);
    // Why a link ended for silence, with the limit that fired: this iPad's 3 s without a word
    // from the Mac once the link was up (`wasEstablished`), 5 s while it waited to be allowed, and
    // when it had vanished, that the silence was its own; the computer's 5 s when this iPad stood
    // still that long (`stoodStill`, its queue stopped) and the computer ended the link
    // meanwhile. Nothing for any other close.
    static std::optional<std::string>
    silenceWords(const link::LinkCloseReason& reason, bool wasEstablished, bool vanished,
                 std::optional<uint64_t> stoodStill = std::nullopt);
    const std::optional<link::AllowCode>& allowCode() const { return allowCode_; }
    std::shared_ptr<quic::QuicLinkClient> linkClient() const { return client; }

    // The Pencil's pace: one sample every 4 ms, as the iPad app hands them to the link.
    static constexpr uint64_t penIntervalNanos = 4'000'000;

    // A pen packet with the next sequence number, as a datagram, after those still waiting for
    // their turn at the Pencil's pace. False when the link is down.
    bool pen(framing::SpikePacket::Kind kind, float x, float y, float pressure = 0, float tiltX = 0,
             float tiltY = 0);
    // A stroke: proximity, hover, contact with rising then falling pressure and changing tilt
    // along a line, lift, hover, exit. Points is the number of contact samples.
    bool stroke(float fromX, float fromY, float toX, float toY, int points);
    // One stroke drawn at the pen's pace over that many seconds (PacedStroke): each sample goes
    // to the link when its time comes. False when the link is down or a stroke is being drawn
    // already.
    bool draw(int64_t seconds);
    // The last paced stroke: still being drawn, its samples handed to the link so far and in all,
    // and whether the link went down before its end (the rest then stays unsent).
    bool isDrawing() const { return drawing.active(); }
    std::size_t drawnSamples() const { return drawing.sent(); }
    std::size_t drawSamples() const { return drawing.total(); }
    bool drawCutShort() const { return drawing.cutShort(); }
    // Proximity, then the pen in contact for `points` samples along a short line, and no lift.
    bool penDown(float x, float y, int points);
    // A lift, then leaving proximity.
    bool lift(float x, float y);
    bool type(uint16_t id, const std::string& text, bool returnAfter = false);
    bool scroll(double dy, int steps);
    // Hover samples handed to the link all at once, each replacing the one before it unsent.
    bool burst(int samples);
    // Every pen packet has been handed to the link.
    bool penIdle() const { return pens.empty(); }
    // A command record on the control stream as it stands.
    bool command(std::span<const uint8_t> payload);

    // The next pen datagrams are lost on the way out.
    void loseNext(int datagrams) { lossy->loseNext(datagrams); }
    int lost() const { return lossy->losses().lost; }
    uint32_t sequence() const { return sequence_; }

    // Display mode: asks the Mac to show a source (a display, a window, the main display, or a new
    // screen that extends the desktop) at most this size, in H.264. The Mac's picture comes on the
    // stream it opens, read by the video receiver. False when the link is down.
    // The iPad's own screen in pixels (an 11-inch iPad Pro's), the size to ask for with Extend:
    // the Mac makes the new screen from it.
    static constexpr display::PixelSize screenPixels{2388, 1668};
    bool requestDisplay(display::DisplaySource source,
                        display::PixelSize maxSize = display::PixelSize{1920, 1080});
    bool stopDisplay();
    // Asks the Mac what it could show; each page of its answer is told as a note.
    bool requestSources();
    // The reader of the Mac's video stream, once it opened one.
    std::shared_ptr<WifiVideoReceiver> video() const { return video_; }

    // What happened on the link, one line at a time: phases, pairing, the allow code.
    std::function<void(const std::string&)> onNote;
    // Command records the Mac sent.
    std::function<void(std::span<const uint8_t>)> onCommand;
    // Streams the Mac opened on an established link (Display mode's video).
    std::function<void(std::shared_ptr<platform::QuicStream>)> onInboundStream;

private:
    void note(const std::string& line);
    bool dialNow(std::optional<Mac> to = std::nullopt);
    bool dialUnanswered() const;
    // Runs the dial now, or queues it until the one before it is answered.
    bool afterAnswer(std::function<bool()> dialling);
    void dialNextSoon();
    void dialNextWaiting();
    void sendNextPen();
    void macCommand(std::span<const uint8_t> bytes);
    void videoStream(std::shared_ptr<platform::QuicStream> stream);
    // Holds a code for the known Mac with a secret that is not the one it shows.
    void holdWrongCode();

    platform::SerialQueue& queue;
    std::shared_ptr<LossyQuicTransport> lossy;
    Options options_;
    quic::LinkIdentity identity;
    std::shared_ptr<quic::TrustAuthority> trust;
    std::shared_ptr<quic::QuicLinkClient> client;
    std::unique_ptr<UdpRelay> relay;
    std::optional<Mac> mac;
    std::optional<link::AllowCode> allowCode_;
    std::shared_ptr<WifiVideoReceiver> video_;
    // The session asked for last and the proofs its stream must show.
    std::optional<uint32_t> displaySession;
    std::optional<display::VideoSecurity> displaySecurity;
    uint32_t sequence_ = 0;
    uint8_t strokeNumber = 0;
    bool touching = false;
    std::deque<std::vector<uint8_t>> pens;  // waiting for their turn
    std::unique_ptr<platform::OneShotTimer> penTimer;
    void drawDue();
    PacedDrawing drawing;
    std::unique_ptr<platform::OneShotTimer> drawTimer;
    // The fingerprint the dialled Mac showed last.
    std::optional<link::PeerFingerprint> knownMac;
    // The current dial only learns the Mac's fingerprint; a wrong code is sent once it closed.
    bool learningMac = false;
    // Gone without a word since the last dial: the link that ends is this iPad's doing.
    bool vanished = false;
    // The current dial's link came up at some point.
    bool wasEstablished = false;
    std::unique_ptr<platform::OneShotTimer> wrongCodeTimer;
    // Dials typed while the one before was still unanswered, in order.
    std::deque<std::function<bool()>> waitingDials;
    std::unique_ptr<platform::OneShotTimer> nextDialTimer;
    uint32_t scrollSequence = 0;
    uint16_t gesture = 0;
};

}  // namespace vellox::ipadsim
