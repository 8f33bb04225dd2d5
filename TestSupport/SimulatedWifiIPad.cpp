/*
 * Plays an iPad on the network: it dials a computer through a UDP relay that can be cut or held,
 * pairs by code, QR invitation or asking, and then sends pen samples and commands and receives
 * video. Requests to dial go through afterAnswer(), which lets one start only when the dial before
 * it was answered or closed. The client's callbacks turn each change of phase into a note and
 * start the next waiting dial from the queue. Pen samples wait in a queue that a timer empties one
 * by one, while commands go straight to the client. When a link ends, closedWords() looks for the
 * most telling reason.
 */
#include "TestSupport/SimulatedWifiIPad.h"
#include "TestSupport/DisplayReplyNote.h"

#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "LinkFraming/ScrollGesture.h"
#include "LinkFraming/TypeText.h"
#include "Platform/Crypto.h"
#include "Platform/MemorySecretStore.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxLink/PairingCode.h"
#include "VelloxLink/PairingInvitation.h"
#include "VelloxLink/PairingOffer.h"
#include "VelloxQUIC/LinkIdentityStore.h"
#include "VelloxQUIC/MemoryTrustBookStore.h"
#include "VelloxReceiver/LinkOutcomeNames.h"
#include "VelloxReceiver/LinkOutcomeWords.h"

#include <algorithm>
#include <cmath>

namespace vellox::ipadsim {

namespace {

quic::LinkIdentity makeIdentity(const std::string& label) {
    // Each call makes a memory store of its own, so two iPads with the same label share no
    // identity and none is written to disk.
    quic::KeychainScope scope{std::make_shared<platform::MemorySecretStore>(), {}};
    return quic::LinkIdentityStore::create("ipad-sim." + label, label, scope);
}

// Why pairing did not complete, as the iPad's user reads it.
std::string failedPairing(const link::PairingCompletion& completion) {
    using K = link::PairingCompletion::Kind;
    switch (completion.kind()) {
    case K::paired: return "paired";
    case K::badConfirmation: return "the computer's confirmation did not match the code";
    case K::noTicket: return "this iPad has no code, QR code or allow for this computer";
    case K::bookFull: return "this iPad's trusted list is full";
    case K::storageFailed: return "this iPad's trusted list could not be stored";
    }
    return "paired";
}

}  // namespace

// The client and relay are made later, for each dial. The lossy transport, the identity and the
// trust book made here are kept from one dial to the next, so a computer paired once is still
// known when it is dialled again.
SimulatedWifiIPad::SimulatedWifiIPad(platform::SerialQueue& queue,
                                     std::shared_ptr<platform::QuicTransport> transport,
                                     Options options)
    : queue(queue), lossy(std::make_shared<LossyQuicTransport>(std::move(transport))),
      options_(std::move(options)), identity(makeIdentity(options_.label)),
      trust(std::make_shared<quic::TrustAuthority>(std::make_shared<quic::MemoryTrustBookStore>())),
      penTimer(queue.oneShot([this] { sendNextPen(); })),
      drawTimer(queue.oneShot([this] { drawDue(); })), wrongCodeTimer(queue.oneShot([this] {
          holdWrongCode();
          note("sending a code that fits this computer but is not the one it shows");
          (void)dialNow();
      })),
      nextDialTimer(queue.oneShot([this] { dialNextWaiting(); })) {}

// The timers go first and the client's callbacks are cleared next, since both lead back into this
// object: what the client reports while it is taken down then reaches nothing. The video receiver
// goes before the client, and the relay last, as the client sends through it.
SimulatedWifiIPad::~SimulatedWifiIPad() {
    penTimer.reset();
    drawTimer.reset();
    wrongCodeTimer.reset();
    nextDialTimer.reset();
    if (client) {
        client->onPhase = nullptr;
        client->onTrust = nullptr;
        client->onPairing = nullptr;
        client->onAllowCode = nullptr;
        client->onCommand = nullptr;
        client->onInboundStream = nullptr;
    }
    if (video_) video_->stop();
    video_.reset();
    client.reset();
    relay.reset();
}

void SimulatedWifiIPad::trustMac(const link::PeerFingerprint& mac, const std::string& label) {
    (void)trust->pinWired(mac, label, false);
}

bool SimulatedWifiIPad::trusts(const link::PeerFingerprint& mac) const {
    return trust->isTrusted(mac);
}

void SimulatedWifiIPad::note(const std::string& line) {
    if (onNote) onNote(line);
}

// An allow code counts as an answer although the link is not established: from then on the link
// waits for people, not for the computer's reply. The dial that learns the computer's key and the
// pause after it count as unanswered too.
bool SimulatedWifiIPad::dialUnanswered() const {
    if (learningMac || wrongCodeTimer->isArmed()) return true;
    return client && !isClosed() && !isEstablished() && !allowCode_;
}

// Runs the dial now or puts it in line. A new one also waits behind those already in line, so they
// go in the order they were asked for. For one that waits, true means only that it was queued; a
// later failure is told as a note.
bool SimulatedWifiIPad::afterAnswer(std::function<bool()> dialling) {
    if (!dialUnanswered() && waitingDials.empty()) return dialling();
    waitingDials.push_back(std::move(dialling));
    return true;
}

void SimulatedWifiIPad::dialNextSoon() {
    // Not from inside the closing or answering client's own callback.
    if (!waitingDials.empty()) nextDialTimer->arm(queue.now());
}

void SimulatedWifiIPad::dialNextWaiting() {
    // Goes on past a dial that could not be started, as no callback would come to start the one
    // after it. A dial that does start is unanswered at first, which ends the loop.
    while (!waitingDials.empty() && !dialUnanswered()) {
        auto next = std::move(waitingDials.front());
        waitingDials.pop_front();
        if (!next() && mac) note("could not reach " + mac->host + ":" + std::to_string(mac->port));
    }
}

bool SimulatedWifiIPad::dial(std::optional<Mac> to) {
    return afterAnswer([this, to = std::move(to)]() mutable { return dialNow(std::move(to)); });
}

// Opens one link from scratch: a new relay and a new client with its callbacks. Without an address
// it dials the last computer again, and it fails if there has been none or the relay cannot be
// made. It does not wait for an earlier dial, so callers come here through afterAnswer() or a
// timer.
bool SimulatedWifiIPad::dialNow(std::optional<Mac> to) {
    // The key learned belongs to the computer at the old address; at another host or port it would
    // make a wrong code name the wrong computer.
    if (to && mac && (to->host != mac->host || to->port != mac->port)) knownMac.reset();
    if (to) mac = std::move(to);
    if (!mac) return false;
    // The old client, if any, goes first: one link at a time.
    if (client && !isClosed()) {
        client->finish(
            {link::LinkCloseReason::Local{link::ControlRecord::GoodbyeReason::replaced}});
    }
    relay = UdpRelay::make(queue, mac->host, mac->port);
    if (!relay) return false;
    // These describe one link only. A leftover allow code would make dialUnanswered() take the new
    // dial for answered, and the two flags would colour the words for its end.
    vanished = false;
    wasEstablished = false;
    allowCode_.reset();
    client = quic::QuicLinkClient::make(identity, trust, queue, lossy);
    client->allowName = options_.label;
    client->onTrust = [this](const link::TrustDecision&,
                             const std::optional<quic::PeerCertificate>& certificate) {
        // Kept whatever the trust decision was, since the wrong code needs the key of a computer
        // that this iPad does not trust yet.
        if (certificate) knownMac = certificate->fingerprint;
    };
    client->onPhase = [this](const quic::QuicLinkClient::Phase& phase) {
        if (const auto* up = std::get_if<quic::QuicLinkClient::Phase::Established>(&phase.value)) {
            if (learningMac) {
                // A Mac this iPad trusts already lets the learning dial in: it only leaves again.
                client->disconnect(link::ControlRecord::GoodbyeReason::userDisconnect);
                return;
            }
            wasEstablished = true;
            note("established (link version " + std::to_string(up->negotiated.version) + ")");
            dialNextSoon();
        } else if (std::holds_alternative<quic::QuicLinkClient::Phase::Closed>(phase.value)) {
            if (learningMac) {
                // The learning dial is over; its end is not noted as a close unless no key was
                // seen, because with a key the real attempt is still to come.
                learningMac = false;
                // Dialled again from the queue: this runs inside the closing client.
                if (knownMac) {
                    wrongCodeTimer->arm(queue.now());
                } else {
                    note("closed before the computer showed who it is: " +
                         closedWords().value_or("closed"));
                    dialNextSoon();
                }
                return;
            }
            note("closed: " + closedWords().value_or("closed"));
            dialNextSoon();
        }
    };
    client->onPairing = [this](const link::PairingCompletion& completion) {
        note(completion.kind() == link::PairingCompletion::Kind::paired
                 ? "paired with \"" + mac->name + "\""
                 : "pairing failed: " + failedPairing(completion));
    };
    client->onAllowCode = [this](link::AllowCode code) {
        // The code is the computer's answer, so dials in line may go on from here. The next of
        // them replaces this link if it has not been confirmed by then.
        allowCode_ = code;
        note("allow code " + code.text() + " (confirm when the computer shows the same)");
        dialNextSoon();
    };
    client->onCommand = [this](std::span<const uint8_t> bytes) { macCommand(bytes); };
    client->onInboundStream = [this](std::shared_ptr<platform::QuicStream> stream) {
        videoStream(std::move(stream));
    };
    // The client is given the relay's address, not the computer's, so that vanish() and holdUp()
    // can act on the packets in between.
    client->connect(relay->host(), relay->port(), mac->name, false, false);
    return true;
}

// The code is parsed twice: once here, so that a malformed one is refused at once, and once when
// the dial runs, where the ticket gets the time of the dial rather than that of the request.
bool SimulatedWifiIPad::pairWithCode(const std::string& code, std::optional<Mac> to) {
    if (!to && !mac) return false;
    try {
        (void)link::PairingCode::parse(code);
    } catch (const std::exception&) {
        return false;
    }
    // The ticket is held as the dial goes, so that one still waiting for an answer keeps its own.
    return afterAnswer([this, code, to = std::move(to)]() mutable {
        if (to) mac = std::move(to);
        try {
            trust->storeTicket(
                link::PairingTicket(link::PairingCode::parse(code), mac->name, queue.now()));
        } catch (const std::exception&) {
            return false;
        }
        return dialNow();
    });
}

// Works as pairWithCode() does, but the invitation also brings the computer's service name, which
// replaces the one held. Only the address comes from the caller or the last dial.
bool SimulatedWifiIPad::pairWithInvitation(const std::string& qrText, std::optional<Mac> to) {
    if (!to && !mac) return false;
    try {
        (void)link::PairingInvitation::parse(qrText);
    } catch (const std::exception&) {
        return false;
    }
    return afterAnswer([this, qrText, to = std::move(to)]() mutable {
        try {
            const auto invitation = link::PairingInvitation::parse(qrText);
            if (to) mac = std::move(to);
            mac->name = invitation.serviceName;
            trust->storeTicket(link::PairingTicket(invitation, mac->name, queue.now()));
        } catch (const std::exception&) {
            return false;
        }
        return dialNow();
    });
}

// A code has to carry the computer's key to get past this iPad's own check, so an unknown computer
// is dialled twice: first without a ticket, only to see its certificate, then with the wrong code.
// If the key is known already, the second dial goes at once.
bool SimulatedWifiIPad::pairWithWrongCode(std::optional<Mac> to) {
    if (!to && !mac) return false;
    return afterAnswer([this, to = std::move(to)]() mutable {
        // The same check as in dialNow(), needed here because mac is replaced before that call,
        // which then gets no address to compare.
        if (to && mac && (to->host != mac->host || to->port != mac->port)) knownMac.reset();
        if (to) mac = std::move(to);
        if (knownMac) {
            holdWrongCode();
            return dialNow();
        }
        learningMac = true;
        // With a ticket still held, the learning dial could pair instead of only looking.
        trust->dropTicket();
        if (dialNow()) return true;
        // Nothing was dialled, so no close will come to clear the flag; left set, it would hold
        // back the dials that follow.
        learningMac = false;
        return false;
    });
}

void SimulatedWifiIPad::holdWrongCode() {
    if (!knownMac || !mac) return;
    // Any secret but the one the Mac shows; that one it is one time in 2^25.
    uint32_t secret = 0;
    // The four bytes fill the secret from the top: 1, 2, 3, 4 give 0x01020304.
    for (uint8_t byte : platform::crypto::randomBytes(4))
        secret = secret << 8 | byte;
    trust->storeTicket(
        link::PairingTicket(link::PairingCode(secret, *knownMac), mac->name, queue.now()));
}

bool SimulatedWifiIPad::askToBeAllowed(std::optional<Mac> to) {
    if (!to && !mac) return false;
    return afterAnswer([this, to = std::move(to)]() mutable {
        // A code or invitation the computer refused is kept for another try; asking is not one.
        trust->dropTicket();
        // Opened only when the dial's turn has come, so its time is that of the dial and not that
        // of a request that stood in line.
        trust->openAllowIntent(queue.now());
        return dialNow(std::move(to));
    });
}

void SimulatedWifiIPad::confirmAllow() {
    if (client) client->confirmAllow();
}

void SimulatedWifiIPad::disconnect() {
    if (client) client->disconnect(link::ControlRecord::GoodbyeReason::userDisconnect);
}

void SimulatedWifiIPad::vanish() {
    // Without a relay there is nothing to cut and the iPad has not vanished. The client is not
    // told either way; the flag later lets silenceWords() lay the silence to this iPad and not to
    // the computer.
    vanished = relay != nullptr;
    if (relay) relay->cut();
}

void SimulatedWifiIPad::holdUp() {
    if (relay) relay->hold();
}

void SimulatedWifiIPad::releaseHeld() {
    if (relay) relay->release();
}

bool SimulatedWifiIPad::isClosed() const {
    // The dial that only learns who the Mac is, and the wait before the wrong code goes, are one
    // attempt with the dial that follows: not closed until that one is.
    if (learningMac || wrongCodeTimer->isArmed()) return false;
    // Before the first dial there is no client, and that does not count as closed.
    return client &&
           std::holds_alternative<quic::QuicLinkClient::Phase::Closed>(client->phase().value);
}

std::optional<link::LinkCloseReason> SimulatedWifiIPad::closeReason() const {
    if (!isClosed()) return std::nullopt;
    return std::get<quic::QuicLinkClient::Phase::Closed>(client->phase().value).reason;
}

bool SimulatedWifiIPad::nothingAnswered() const {
    // Any answer of the Mac's shows its certificate, which the trust check then decides on.
    return isClosed() && !client->trustDecision();
}

// Tries the reasons from the most specific to the most general: no answer at all, silence, this
// iPad's own refusal, the computer's refusal in the handshake, and last the plain close reason.
// The order matters, as a refused link also has a close reason that says less. Nothing is returned
// while the link is not closed.
std::optional<std::string> SimulatedWifiIPad::closedWords() const {
    const auto reason = closeReason();
    if (!reason) return std::nullopt;
    if (nothingAnswered()) {
        // A colon in the host marks an IPv6 address, which needs brackets to keep its port apart:
        // ::1 with port 5000 reads [::1]:5000.
        const bool v6 = mac->host.find(':') != std::string::npos;
        const std::string at =
            (v6 ? "[" + mac->host + "]" : mac->host) + ":" + std::to_string(mac->port);
        return "nothing answered at " + at +
               " (is vellox or tablet-probe receive listening "
               "there?)";
    }
    // Ended for silence: which limit fired, and whether the silence was this iPad's own.
    if (auto words =
            silenceWords(*reason, wasEstablished, vanished, client->stoodStillBeforeClose()))
        return words;
    // Turned away by this iPad's own check, the words say why rather than how the link ended.
    const auto& decision = client->trustDecision();
    if (decision && decision->rejection()) {
        // The kind of ticket held decides the words for a mismatch: a QR invitation cannot be
        // mistyped, a code can.
        const auto& ticket = trust->ticket();
        return refusedMacWords(*decision->rejection(), ticket && ticket->isQR());
    }
    // The computer checks this iPad's key in the handshake and turns an unknown one away with a
    // bad certificate alert, before any code or request is looked at, when nothing there lets a
    // new iPad in or another new iPad is pairing or asking there already.
    if (const auto* transport = std::get_if<link::LinkCloseReason::Transport>(&reason->value);
        transport && transport->text.starts_with("refused by the peer (TLS alert 42)"))
        return "the computer turned this iPad's key away in the handshake: nothing on the "
               "computer lets a new iPad in now, or another new iPad is pairing there";
    return receiver::LinkOutcomeWords::closeReason(*reason, "the computer");
}

// Tells three cases apart: this iPad stood still so long that the computer gave up, this iPad
// vanished, or the computer went silent. Closes for other reasons give nothing, so that
// closedWords() goes on looking. The two flags come in as arguments, so the function depends only
// on what it is given.
std::optional<std::string> SimulatedWifiIPad::silenceWords(const link::LinkCloseReason& reason,
                                                           bool wasEstablished, bool vanished,
                                                           std::optional<uint64_t> stoodStill) {
    const auto seconds = [](uint64_t nanos) {
        // Whole seconds, rounded down: 2,500,000,000 ns reads 2 s.
        return std::to_string(nanos / 1'000'000'000) + " s";
    };
    // This iPad stood still (stopped, or held up) past the computer's limit: the computer ended
    // the link meanwhile.
    const auto* goodbye = std::get_if<link::LinkCloseReason::PeerGoodbye>(&reason.value);
    const bool computerEnded =
        (goodbye && goodbye->reason == link::ControlRecord::GoodbyeReason::timeout) ||
        std::holds_alternative<link::LinkCloseReason::Transport>(reason.value);
    // All of it has to hold: the link was up, the other side ended it, and the standstill reached
    // the limit, a standstill of just the limit included. A shorter one does not explain the
    // close.
    if (wasEstablished && computerEnded && stoodStill &&
        *stoodStill >= link::LinkProtocol::controlTimeoutNanos) {
        return "this iPad stood still for " + receiver::LinkOutcomeNames::secondsText(*stoodStill) +
               ", past the computer's " + seconds(link::LinkProtocol::controlTimeoutNanos) +
               " limit, and the computer ended the link";
    }
    if (!std::holds_alternative<link::LinkCloseReason::ControlTimeout>(reason.value))
        return std::nullopt;
    // The iPad's side waits less than the Mac's once the link is up.
    const std::string limit = seconds(wasEstablished ? link::LinkProtocol::clientControlTimeoutNanos
                                                     : link::LinkProtocol::controlTimeoutNanos);
    if (vanished) {
        return "this iPad vanished without a word and heard nothing back: it ended its side "
               "after " +
               limit + " of silence, the iPad's limit (the computer ends its side after " +
               seconds(link::LinkProtocol::controlTimeoutNanos) + " of silence, its own)";
    }
    if (wasEstablished) return "the computer went silent for " + limit + ", the iPad's limit";
    return "the computer went silent for " + limit +
           ", the iPad's limit while it waits to be allowed";
}

std::string SimulatedWifiIPad::refusedMacWords(const link::TrustRejection& rejection, bool qr) {
    using K = link::TrustRejection::Kind;
    switch (rejection.kind()) {
    case K::codeMismatch:
        return qr ? "the QR invitation is for another computer; nothing was sent to this one"
                  : "the code does not fit this computer (mistyped?); the iPad checks a code "
                    "against the computer before it sends it, so the computer counted no try "
                    "(wrong-code sends one it counts)";
    case K::unknownPeer:
        return "this iPad has not paired this computer (pair-code, pair-qr or ask first)";
    case K::identityChanged: return "another key claims the name of a computer this iPad paired";
    case K::bookFull: return "this iPad's trusted list is full";
    case K::storageFailed: return "this iPad's trusted list could not be stored";
    }
    return "this iPad does not trust this computer";
}

// Queues one sample; true means it was taken, not that it was sent. If the timer is idle the
// sample goes out within the call, otherwise it waits its turn behind those before it.
bool SimulatedWifiIPad::pen(framing::SpikePacket::Kind kind, float x, float y, float pressure,
                            float tiltX, float tiltY) {
    if (!isEstablished()) return false;
    framing::SpikePacket packet;
    packet.sequence = ++sequence_;
    packet.kind = kind;
    packet.x = x;
    packet.y = y;
    packet.pressure = pressure;
    packet.tiltX = tiltX;
    packet.tiltY = tiltY;
    // Each touch of the surface is a stroke of its own, numbered 1...255 around.
    if (kind == framing::SpikePacket::Kind::contact && !touching)
        strokeNumber = static_cast<uint8_t>(strokeNumber % 255 + 1);
    // The number is raised only where a contact follows something else, so the lift and the hovers
    // after a touch carry that touch's number. After 255 comes 255 % 255 + 1 = 1, so 0 is never
    // given to a contact.
    touching = kind == framing::SpikePacket::Kind::contact;
    packet.stroke = strokeNumber;
    pens.push_back(packet.encode());
    if (!penTimer->isArmed()) sendNextPen();
    return true;
}

void SimulatedWifiIPad::sendNextPen() {
    if (pens.empty()) return;
    if (!isEstablished()) {
        // Samples meant for a link that has gone must not be drawn on the next one.
        pens.clear();
        return;
    }
    (void)client->sendPen(pens.front());
    // The timer is armed after this even when the queue is now empty, so a sample given a moment
    // later still keeps its distance from this one. When it then fires on an empty queue it is
    // left idle.
    pens.pop_front();
    // The next one waits its turn, even one not given yet.
    penTimer->arm(queue.now() + penIntervalNanos);
}

// Goes around the pen queue and its timer to hand the client all the samples at once. They are
// hovers, so they touch nothing and start no new stroke number. Refused sends are ignored: true
// says only that the link was up at the start.
bool SimulatedWifiIPad::burst(int samples) {
    if (!isEstablished()) return false;
    for (int i = 0; i < samples; ++i) {
        framing::SpikePacket packet;
        packet.sequence = ++sequence_;
        packet.kind = framing::SpikePacket::Kind::hover;
        // Runs from 0.1 to 0.892 over a hundred samples, then starts again from the left.
        packet.x = 0.1f + 0.8f * static_cast<float>(i % 100) / 100;
        packet.y = 0.5f;
        packet.stroke = strokeNumber;
        (void)client->sendPen(packet.encode());
    }
    return true;
}

// Puts the whole stroke in the pen queue and returns before most of it is sent. A link that is
// down makes the first pen() fail, and the steps after it are skipped.
bool SimulatedWifiIPad::stroke(float fromX, float fromY, float toX, float toY, int points) {
    using Kind = framing::SpikePacket::Kind;
    bool ok = pen(Kind::hover, fromX, fromY);
    // One point would make the divisor below zero. With three, t is 0, 0.5 and 1, and the pressure
    // 0.05, 1 and 0.05.
    const int count = std::max(points, 2);
    for (int i = 0; i < count && ok; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count - 1);
        const float pressure = std::max(0.05f, std::sin(t * 3.14159265f));
        ok = pen(Kind::contact, fromX + (toX - fromX) * t, fromY + (toY - fromY) * t, pressure,
                 0.5f - t, t - 0.5f);
    }
    return ok && lift(toX, toY);
}

bool SimulatedWifiIPad::draw(int64_t seconds) {
    // Nothing is started on a link that is down, or while another stroke is being drawn.
    if (!isEstablished() || !drawing.start(queue.now(), seconds)) return false;
    drawDue();
    return true;
}

void SimulatedWifiIPad::drawDue() {
    // A sample counts as sent once pen() has queued it, so the drawing's count can run ahead of
    // what has left this iPad. When pen() refuses one because the link is down, the stroke is cut
    // short.
    const auto next = drawing.sendDue(queue.now(), [this](const PacedStroke::Sample& sample) {
        return pen(sample.kind, sample.x, sample.y, sample.pressure);
    });
    if (next) drawTimer->arm(*next);
}

// Leaves the pen on the surface: without lift() after it, the stroke stays open, and contacts that
// follow belong to the same one. Three points from x = 0.2 land at 0.20, 0.21 and 0.22.
bool SimulatedWifiIPad::penDown(float x, float y, int points) {
    using Kind = framing::SpikePacket::Kind;
    bool ok = pen(Kind::hover, x, y);
    for (int i = 0; i < std::max(points, 1) && ok; ++i)
        ok = pen(Kind::contact, x + 0.01f * static_cast<float>(i), y, 0.5f);
    return ok;
}

// Ends a touch as a pen does, in this order: off the surface, still near, then out of reach.
bool SimulatedWifiIPad::lift(float x, float y) {
    using Kind = framing::SpikePacket::Kind;
    return pen(Kind::lift, x, y) && pen(Kind::hover, x, y) && pen(Kind::exitProximity, x, y);
}

bool SimulatedWifiIPad::type(uint16_t id, const std::string& typed, bool returnAfter) {
    // A text that make() refuses is never sent; the caller sees the same false as for a link that
    // is down.
    const auto message = framing::TypeText::make(id, typed, returnAfter);
    return message && command(message->encode());
}

bool SimulatedWifiIPad::scroll(double dy, int steps) {
    using Phase = framing::ScrollGesture::Phase;
    ++gesture;
    const auto one = [&](Phase phase, double step, double velocity) {
        return command(
            framing::ScrollGesture(phase, gesture, ++scrollSequence, 0, step, 0, velocity, 0.5, 0.5)
                .encode());
    };
    // Each event is sent only if the one before it was taken. With dy 60 and 3 steps the changes
    // are 20 each and the last velocity is 240; with no steps nothing is divided.
    bool ok = one(Phase::began, 0, 0);
    for (int i = 0; i < steps && ok; ++i)
        ok = one(Phase::changed, dy / steps, 0);
    return ok && one(Phase::ended, 0, dy * 4);
}

bool SimulatedWifiIPad::requestDisplay(display::DisplaySource source, display::PixelSize maxSize) {
    if (!isEstablished()) return false;
    uint32_t session = 0;
    // Zero is never used as a session number; should the random bytes give it, they are drawn
    // again.
    while (session == 0) {
        const auto bytes = platform::crypto::randomBytes(4);
        for (uint8_t byte : bytes)
            session = session << 8 | byte;
    }
    const auto proofs = display::VideoProofs::random();
    const auto request = display::DisplayRequest::start(session, maxSize, proofs,
                                                        display::VideoCodecKind::h264, source);
    if (!request || !command(request->encode())) return false;
    // Remembered only once the request has been handed over, so a failed one leaves the session
    // before it in place. The proofs sent in the request are the ones the video is then checked
    // with.
    displaySession = session;
    displaySecurity = display::VideoSecurity::wifi(proofs);
    // A stream the Mac opened for an earlier session carries the next one too.
    if (video_) video_->begin(session, *displaySecurity);
    return true;
}

bool SimulatedWifiIPad::stopDisplay() {
    if (!displaySession) return false;
    const auto request = display::DisplayRequest::stop(*displaySession);
    if (!request || !command(request->encode())) return false;
    if (video_) video_->end();
    // Cleared last: if the stop could not be sent, the session stays and the call can be made
    // again.
    displaySession.reset();
    return true;
}

bool SimulatedWifiIPad::requestSources() {
    return command(display::DisplaySourcesRequest{}.encode());
}

void SimulatedWifiIPad::macCommand(std::span<const uint8_t> bytes) {
    if (const auto said = displayReplyNote(bytes)) note(*said);
    // The listener gets the bytes after the note and also when they made none, so it sees each
    // command the computer sends.
    if (onCommand) onCommand(bytes);
}

// A listener set from outside takes the stream over completely, and no receiver is made for it.
// Otherwise the newest stream wins: the receiver before it is stopped, then replaced.
void SimulatedWifiIPad::videoStream(std::shared_ptr<platform::QuicStream> stream) {
    if (onInboundStream) {
        onInboundStream(std::move(stream));
        return;
    }
    if (video_) video_->stop();
    video_ =
        WifiVideoReceiver::make(queue, std::move(stream), display::FfmpegVideoDecoder::maker());
    note("the computer opened its video stream");
    // For a stream that opens after the request. If it was open already, requestDisplay() has
    // begun the session on it, so either order works; with no session the receiver waits.
    if (displaySession && displaySecurity) video_->begin(*displaySession, *displaySecurity);
}

bool SimulatedWifiIPad::command(std::span<const uint8_t> payload) {
    // The check comes first, as there may be no client to send with before the first dial.
    return isEstablished() && client->sendCommand(payload);
}

}  // namespace vellox::ipadsim
