/*
 * Plays an iPad on the cable against the usbmuxd double. The first payload on a new tunnel opens
 * an authentication and sends this side's challenge; that payload and those after it go through
 * the links object, and apply() sends, stores or records what comes of each. Pen packets, texts
 * and scrolls are encoded, sealed for the current tunnel and handed to the double, which needs an
 * established link; only raw sends go around this. The tunnel count kept here is compared with the
 * double's to tell a live link from one that a reconnect has replaced.
 */
#include "TestSupport/SimulatedIPad.h"
#include "TestSupport/DisplayReplyNote.h"

#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "VelloxQUIC/LinkRandom.h"

#include <algorithm>
#include <cmath>

namespace vellox::ipadsim {

namespace crypto = platform::crypto;

// Chains onto the double's two handlers: those found there are saved and still get the events of
// other devices. With two iPads on one double, the second sees each event first and passes on what
// is not its own.
SimulatedIPad::SimulatedIPad(platform::SerialQueue& queue, usb::FakeUsbmuxd& usbmuxd,
                             Options options)
    : queue(queue), usbmuxd(usbmuxd), options_(std::move(options)),
      drawTimer(queue.oneShot([this] { drawDue(); })), previous(usbmuxd.onAppPayload),
      previousClosed(usbmuxd.onAppClosed) {
    usbmuxd.onAppPayload = [this](int64_t deviceID, const std::vector<uint8_t>& payload) {
        if (deviceID == options_.deviceID) {
            macPayload(deviceID, payload);
        } else if (previous) {
            previous(deviceID, payload);
        }
    };
    usbmuxd.onAppClosed = [this](int64_t deviceID) {
        if (deviceID == options_.deviceID) {
            macClosed();
        } else if (previousClosed) {
            previousClosed(deviceID);
        }
    };
}

// Puts back the handlers found at construction. Were an earlier iPad destroyed first, the later
// one would restore handlers that lead into an object already gone. The timer goes first because
// its callback uses this object.
SimulatedIPad::~SimulatedIPad() {
    drawTimer.reset();
    usbmuxd.onAppPayload = previous;
    usbmuxd.onAppClosed = previousClosed;
}

std::string SimulatedIPad::closedWords() const {
    // What this iPad did wrong on purpose is what the Mac refused; its log says the rest.
    if (options_.forgeProof) {
        return "this iPad proved itself with a key other than the one it named (--forge-proof), "
               "which the computer refuses";
    }
    if (options_.inputBeforeProof) {
        return "this iPad sent a pen packet before proving itself (--input-before-proof), which "
               "the computer refuses";
    }
    if (failure_) {
        return std::string("this iPad's side of the cable's authentication ended (") +
               link::UsbPeerAuth::name(*failure_) + ")";
    }
    return "the computer's log says why";
}

void SimulatedIPad::macClosed() {
    // Only the newest tunnel's end is news: an older one ends after a new one replaced it.
    const auto* app = usbmuxd.appLink(options_.deviceID);
    // With the newest tunnel still open, the close reported here belongs to an older one.
    if (!app || app->open || !onNote) return;
    onNote("closed: the computer closed the cable link: " + closedWords());
}

link::PeerFingerprint SimulatedIPad::fingerprint() const {
    return link::PeerFingerprint::ofPublicKey(identity.publicKey());
}

void SimulatedIPad::trustMac(const link::PeerFingerprint& mac, const std::string& label) {
    (void)authority->pinWired(mac, label, false);
}

std::optional<link::PeerFingerprint> SimulatedIPad::provenMac() const {
    return links.provenPeer(tunnel);
}

bool SimulatedIPad::pair() {
    // The simulated user answers the offer it sees at once.
    const auto shown = links.pendingOffer(queue.now());
    if (!shown) return false;
    // The offer is accepted by the fingerprint that was shown, not by whichever offer is pending
    // when the call is made.
    auto accepted = links.acceptOffer(shown->announcement.fingerprint, *authority, queue.now());
    if (!accepted) return false;
    pairChosen = true;
    // Ticking right away sends what the choice sets off without waiting for the Mac's next
    // payload. Steps for links other than the current tunnel are left alone.
    for (const auto& [link, step] :
         links.tick(queue.now(), authority.get(), ownership, [](uint64_t l) { return l; })) {
        if (link == tunnel) apply(step);
    }
    return true;
}

void SimulatedIPad::plugIn() {
    usb::UsbDevice device;
    device.deviceID = options_.deviceID;
    device.connectionType = "USB";
    device.productID = options_.productID;
    usbmuxd.attach(device);
}

void SimulatedIPad::unplug() {
    usbmuxd.detach(options_.deviceID);
}

void SimulatedIPad::hangUp() {
    usbmuxd.hangUpTunnel(options_.deviceID);
}

// The comparison of tunnels matters after a reconnect: pairChosen still holds the answer given on
// the old tunnel until the new one's first payload clears it in macPayload().
bool SimulatedIPad::awaitsMacAccept() const {
    const auto* app = usbmuxd.appLink(options_.deviceID);
    return pairChosen && !failure_ && app && app->open &&
           usbmuxd.tunnelsMade(options_.deviceID) == tunnel && !links.isEstablished(tunnel);
}

bool SimulatedIPad::isEstablished() const {
    // Only on a tunnel that is still the device's newest and still open.
    const auto* app = usbmuxd.appLink(options_.deviceID);
    return links.isEstablished(tunnel) && app && app->open &&
           usbmuxd.tunnelsMade(options_.deviceID) == tunnel;
}

// The key is copied into the signer, which therefore does not refer back to this object. With
// forgeProof the challenge still names the public key of identity while forger signs, so the proof
// cannot match the key named.
link::UsbPeerAuth::Signer SimulatedIPad::signer() const {
    const crypto::P256PrivateKey key = options_.forgeProof ? forger : identity;
    return [key](std::span<const uint8_t> transcript) { return key.sign(transcript); };
}

// The double's tunnel count shows a reconnect: if 1 is kept here and the double says 2, what was
// bound to tunnel 1 is dropped and a fresh authentication opened before the payload is looked at.
void SimulatedIPad::macPayload(int64_t deviceID, const std::vector<uint8_t>& payload) {
    if (deviceID != options_.deviceID) return;
    const uint64_t now = queue.now();
    const uint64_t current = usbmuxd.tunnelsMade(deviceID);
    if (current != tunnel) {
        // A new tunnel: a new authentication, answered after the Mac's challenge.
        (void)links.remove(tunnel, tunnel, ownership);
        tunnel = current;
        pairChosen = false;
        failure_.reset();
        // Pen packets are numbered from 1 again on each tunnel.
        sequence_ = 0;
        const auto publicKey = identity.publicKey();
        auto challenge =
            links.open(tunnel, link::UsbPeerAuth(link::UsbAuthRole::iPad, fingerprint(), publicKey,
                                                 options_.label, quic::LinkRandom::bytes(32), 2,
                                                 now, crypto::P256PrivateKey::generate()));
        // Sent ahead of this side's challenge, so that the pen packet is the first thing this iPad
        // puts on the tunnel.
        if (options_.inputBeforeProof) {
            auto packet = nextPacket(framing::SpikePacket::Kind::hover, 0.5f, 0.5f, 0, 0, 0);
            (void)sendRaw(packet.encode());
        }
        (void)usbmuxd.sendPayload(deviceID, challenge);
    }
    // The payload that revealed a new tunnel is handled here as well, once the challenge has been
    // handed over; dropping it would lose the Mac's first message.
    apply(links.receive(payload, tunnel, tunnel, ownership, authority.get(), now, signer()));
}

// Carries out one step of the links object. The frames go out first, so a step that also closes
// the link still sends its last words.
void SimulatedIPad::apply(const Links::Step& step) {
    for (const auto& frame : step.send)
        (void)usbmuxd.sendPayload(options_.deviceID, frame);
    if (step.deliver) {
        received_.push_back(*step.deliver);
        if (const auto said = displayReplyNote(*step.deliver); said && onNote) onNote(*said);
    }
    // A close that names no failure is recorded as inputBeforeProof, so that failure() holds a
    // value after each close seen here.
    if (step.close)
        failure_ = step.close->failure().value_or(link::UsbPeerAuth::Failure::inputBeforeProof);
}

std::optional<std::vector<std::vector<uint8_t>>>
SimulatedIPad::seal(const std::vector<std::vector<uint8_t>>& payloads) {
    // After a reconnect the new tunnel is the double's before the Mac's challenge reaches this
    // side: until it is established, nothing is sealed under the old tunnel's keys.
    if (!isEstablished()) return std::nullopt;
    return links.seal(payloads, tunnel);
}

bool SimulatedIPad::send(std::span<const uint8_t> payload) {
    const std::vector<std::vector<uint8_t>> payloads{{payload.begin(), payload.end()}};
    auto frames = seal(payloads);
    if (!frames) return false;
    // Kept for replayLastFrame(). Frames sent reordered or flipped are not kept, so a replay
    // repeats the last one that went out through here.
    lastFrame = frames->front();
    return usbmuxd.sendPayload(options_.deviceID, lastFrame);
}

framing::SpikePacket SimulatedIPad::nextPacket(framing::SpikePacket::Kind kind, float x, float y,
                                               float pressure, float tiltX, float tiltY) {
    framing::SpikePacket packet;
    // The number is used up by the call, even if the packet is then refused, so a failed send
    // leaves a gap.
    packet.sequence = ++sequence_;
    packet.kind = kind;
    packet.x = x;
    packet.y = y;
    packet.pressure = pressure;
    packet.tiltX = tiltX;
    packet.tiltY = tiltY;
    packet.stroke = 1;
    return packet;
}

bool SimulatedIPad::pen(framing::SpikePacket::Kind kind, float x, float y, float pressure,
                        float tiltX, float tiltY) {
    return send(nextPacket(kind, x, y, pressure, tiltX, tiltY).encode());
}

bool SimulatedIPad::stroke(float fromX, float fromY, float toX, float toY, int points) {
    using Kind = framing::SpikePacket::Kind;
    bool ok = pen(Kind::hover, fromX, fromY);
    // At least two points, as the divisor below is count - 1. With five, t runs 0, 0.25, 0.5,
    // 0.75, 1 and the pressure about 0.05, 0.71, 1, 0.71, 0.05: the floor keeps both ends of the
    // contact above zero.
    const int count = std::max(points, 2);
    for (int i = 0; i < count && ok; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count - 1);
        const float pressure = std::max(0.05f, std::sin(t * 3.14159265f));
        ok = pen(Kind::contact, fromX + (toX - fromX) * t, fromY + (toY - fromY) * t, pressure,
                 0.5f - t, t - 0.5f);
    }
    ok = ok && pen(Kind::lift, toX, toY);
    ok = ok && pen(Kind::hover, toX, toY);
    return ok && pen(Kind::exitProximity, toX, toY);
}

bool SimulatedIPad::draw(int64_t seconds) {
    // The link is checked first, so a draw refused for a link that is down leaves the last
    // stroke's counts as they were.
    if (!isEstablished() || !drawing.start(queue.now(), seconds)) return false;
    drawDue();
    return true;
}

void SimulatedIPad::drawDue() {
    const auto next = drawing.sendDue(queue.now(), [this](const PacedStroke::Sample& sample) {
        return pen(sample.kind, sample.x, sample.y, sample.pressure);
    });
    // Armed for the sample's own due time, not for an interval from now, so one late run does not
    // push back the rest. Nothing is armed once the stroke is finished or cut short.
    if (next) drawTimer->arm(*next);
}

bool SimulatedIPad::type(uint16_t id, const std::string& text, bool returnAfter) {
    const auto message = framing::TypeText::make(id, text, returnAfter);
    return message && send(message->encode());
}

bool SimulatedIPad::scroll(double dy, int steps) {
    using Phase = framing::ScrollGesture::Phase;
    // The gesture number is shared by all the events of one scroll, while scrollSequence runs on
    // across scrolls.
    ++gesture;
    const auto one = [&](Phase phase, double step, double velocity) {
        return send(
            framing::ScrollGesture(phase, gesture, ++scrollSequence, 0, step, 0, velocity, 0.5, 0.5)
                .encode());
    };
    // A dy of 100 in 4 steps gives four changes of 25 and a closing velocity of 400. With no steps
    // the loop does not run, so there is no division by zero.
    bool ok = one(Phase::began, 0, 0);
    for (int i = 0; i < steps && ok; ++i)
        ok = one(Phase::changed, dy / steps, 0);
    return ok && one(Phase::ended, 0, dy * 4);
}

bool SimulatedIPad::replayLastFrame() {
    return !lastFrame.empty() && usbmuxd.sendPayload(options_.deviceID, lastFrame);
}

bool SimulatedIPad::sendReordered(std::span<const uint8_t> first, std::span<const uint8_t> second) {
    const std::vector<std::vector<uint8_t>> payloads{{first.begin(), first.end()},
                                                     {second.begin(), second.end()}};
    // Both are sealed in one call in the order given, so the frame sealed second is the one that
    // arrives first.
    auto frames = seal(payloads);
    if (!frames) return false;
    return usbmuxd.sendPayload(options_.deviceID, (*frames)[1]) &&
           usbmuxd.sendPayload(options_.deviceID, (*frames)[0]);
}

bool SimulatedIPad::sendFlipped(std::span<const uint8_t> payload, std::size_t bit) {
    const std::vector<std::vector<uint8_t>> payloads{{payload.begin(), payload.end()}};
    auto frames = seal(payloads);
    if (!frames) return false;
    auto frame = frames->front();
    // Bit 13, for instance, is bit 5 of byte 1. The byte index wraps at the frame's size, so a
    // large number still hits the frame.
    frame[(bit / 8) % frame.size()] ^= static_cast<uint8_t>(1u << (bit % 8));
    return usbmuxd.sendPayload(options_.deviceID, frame);
}

bool SimulatedIPad::sendRaw(std::span<const uint8_t> payload) {
    return usbmuxd.sendPayload(options_.deviceID, payload);
}

}  // namespace vellox::ipadsim
