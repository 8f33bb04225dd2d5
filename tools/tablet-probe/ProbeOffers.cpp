/*
 * Keeps the questions shown at the terminal in step with the receiver's statuses and matches typed
 * lines to them. Each status is compared with the remembered questions, so that only what began,
 * changed or ended is printed. A typed line becomes an answer that carries its question's
 * fingerprint and code, and apply checks those against the receiver's live status before acting.
 * One mutex guards the remembered questions; apply does without it, since it reads none of them.
 * Once input has ended, new questions come straight back as declines, which the caller must pass
 * to apply.
 */
#include "tools/tablet-probe/ProbeOffers.h"

#include "VelloxCompanionCore/PairingShortCode.h"
#include "VelloxLink/PeerFingerprint.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <cctype>

namespace vellox::probe::tool {

namespace {

using receiver::ReceiverStatus;

// Codes as typed: "1234 5678", "1234-5678" and "abcd-…" mean the same as shown.
std::string comparable(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        // The cast matters: isalnum and toupper are undefined for a negative char, which a byte
        // outside ASCII can be. "abcd-12 34" becomes "ABCD1234".
        if (std::isalnum(static_cast<unsigned char>(c)))
            kept.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return kept;
}

// Why a question was declined without a line typed for it.
constexpr std::string_view nothingTyped = "no answer can be typed (standard input is at its end).";

// The short form people compare, from the 64 digits the status carries.
std::string shortFingerprint(const std::string& hex) {
    // Text that cannot be read as a fingerprint is shown whole, so the person still sees what the
    // status carried.
    const auto bytes = companion::PairingShortCode::readFingerprintHex(hex);
    return bytes ? link::PeerFingerprint(*bytes).shortText() : hex;
}

}  // namespace

std::vector<ProbeAnswer> ProbeOffers::statusChanged(const ReceiverStatus& status) {
    // Held while printing too, so print_ must not call back into statusChanged, inputEnded or
    // answer: the mutex is not recursive.
    std::lock_guard lock(mutex_);
    std::vector<ProbeAnswer> declines;
    // The order counts when one status brings both questions: the cable one is numbered first, so
    // a line that matches neither code declines the Wi-Fi request.
    showCable(status, declines);
    showPairing(status);
    showAllow(status, declines);
    return declines;
}

std::vector<ProbeAnswer> ProbeOffers::inputEnded() {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a status on the other thread either has its question remembered
    // already and declined below, or finds input closed and declines it itself.
    inputOpen_ = false;
    std::vector<ProbeAnswer> declines;
    // The questions stay remembered, so a status that repeats them neither prints nor declines
    // them again. The Wi-Fi pairing offer is left out because it takes no answer here.
    for (const auto* question : {&cable_, &allow_})
        if (*question) declines.push_back(untyped(**question));
    return declines;
}

ProbeAnswer ProbeOffers::untyped(const Question& question) {
    return ProbeAnswer{question.decline, question.fingerprintHex, question.code, false};
}

void ProbeOffers::showCable(const ReceiverStatus& status, std::vector<ProbeAnswer>& declines) {
    if (!status.cableOffer) {
        if (cable_) print_("The cable pairing offer ended.");
        cable_.reset();
        return;
    }
    const auto& device = *status.cableOffer;
    // Without this computer's own fingerprint no code can be worked out. Nothing new is remembered
    // then, so a later status tries again.
    if ((cable_ && cable_->fingerprintHex == device.fingerprintHex) || !status.macFingerprintHex)
        return;
    auto code =
        companion::PairingShortCode::cableCode(*status.macFingerprintHex, device.fingerprintHex);
    if (!code) return;
    // Another iPad's offer replaces the old question directly, without a line saying the old one
    // ended. The rising number lets answer find the question shown last.
    cable_ = Question{ProbeAnswer::Kind::pairCable, ProbeAnswer::Kind::declineCable,
                      device.fingerprintHex, *code, ++shown_};
    print_("Pair offer: \"" + device.label + "\" " + device.fingerprint +
           " on the USB cable; cable code " + *code + ".");
    // The question is stored before this check, so the same offer in the next status is not
    // declined a second time.
    if (!inputOpen_) {
        declines.push_back(untyped(*cable_));
        return;
    }
    print_("To pair, type the code the iPad shows and press Return; any other line declines.");
}

void ProbeOffers::showPairing(const ReceiverStatus& status) {
    if (!status.pairingCode || !status.pairingQR) {
        if (pairing_) print_("The Wi-Fi pairing offer ended.");
        pairing_.reset();
        return;
    }
    PairingOffer offer{*status.pairingCode, *status.pairingQR};
    // Only the code and invitation are compared. The time and attempts left are not part of the
    // offer, so a countdown from 60 to 59 seconds prints nothing.
    if (pairing_ == offer) return;
    pairing_ = offer;
    std::string open = "Wi-Fi pairing offer open";
    if (status.pairingSecondsLeft)
        open += " for " + std::to_string(*status.pairingSecondsLeft) + " s";
    if (status.pairingAttemptsLeft) {
        // One attempt left reads "(1 wrong code ends it)", three read "(3 wrong codes end it)".
        const auto attempts = *status.pairingAttemptsLeft;
        open += std::string(" (") + std::to_string(attempts) + " wrong code" +
                (attempts == 1 ? " ends" : "s end") + " it)";
    }
    print_(open + ": pairing code " + offer.code);
    print_("QR invitation: " + offer.invitation);
    print_("On the iPad, type the pairing code, or scan a QR code made of the invitation text.");
}

void ProbeOffers::showAllow(const ReceiverStatus& status, std::vector<ProbeAnswer>& declines) {
    const auto& asked = status.wifiAllow;
    // A new code from the same iPad is a new question too. The old one is cleared first, so its
    // replacement is shown within this same call.
    if (allow_ && (!asked || asked->fingerprintHex != allow_->fingerprintHex ||
                   asked->code != allow_->code)) {
        print_("The Wi-Fi allow request ended.");
        allow_.reset();
    }
    if (!asked || allow_) return;
    allow_ = Question{ProbeAnswer::Kind::allowWifi, ProbeAnswer::Kind::declineWifi,
                      asked->fingerprintHex, asked->code, ++shown_};
    print_("Allow request: \"" + asked->label + "\" " + shortFingerprint(asked->fingerprintHex) +
           " asks to be allowed on Wi-Fi; allow code " + asked->code + ".");
    if (!inputOpen_) {
        declines.push_back(untyped(*allow_));
        return;
    }
    print_("To allow, type the code the iPad shows and press Return; any other line declines.");
}

std::optional<ProbeAnswer> ProbeOffers::answer(std::string_view line) const {
    std::lock_guard lock(mutex_);
    const std::string typed = comparable(line);
    const Question* last = nullptr;
    for (const auto* question : {&cable_, &allow_}) {
        if (!*question) continue;
        const Question& shown = **question;
        // Both questions are tried for a match before any decline. A blank line matches no code
        // and so declines.
        if (!typed.empty() && typed == comparable(shown.code))
            return ProbeAnswer{shown.accept, shown.fingerprintHex, shown.code};
        // With the cable question numbered 1 and the Wi-Fi one 2, a wrong code declines the Wi-Fi
        // request and leaves the cable offer open. Nothing is cleared here: a question goes when a
        // status no longer carries it.
        if (!last || shown.shownOrder > last->shownOrder) last = &shown;
    }
    if (!last) return std::nullopt;
    return ProbeAnswer{last->decline, last->fingerprintHex, last->code};
}

void ProbeOffers::apply(const ProbeAnswer& answer, receiver::TabletReceiver& receiver) const {
    using Kind = ProbeAnswer::Kind;
    const ReceiverStatus& status = receiver.status();
    switch (answer.kind) {
    case Kind::pairCable:
    // The fingerprint alone is compared, since the cable code is derived from the two fingerprints
    // and is not in the status.
    case Kind::declineCable:
        // The offer must still be the one shown.
        if (!status.cableOffer || status.cableOffer->fingerprintHex != answer.fingerprintHex) {
            // A decline nobody typed passes in silence when its question is gone, as no one waits
            // for a reply.
            if (answer.typed) print_("Nothing answered: that cable offer is gone.");
        } else if (answer.kind == Kind::pairCable) {
            receiver.pairCableOffer(answer.fingerprintHex);
        } else {
            print_(answer.typed ? "Not paired: that is not the code of this offer."
                                : "Not paired: " + std::string(nothingTyped));
            receiver.dismissCableOffer();
        }
        return;
    case Kind::allowWifi:
    case Kind::declineWifi:
        // The receiver checks the live request again: a request replaced meanwhile, even by the
        // same iPad with a new code, is never answered.
        if (!status.wifiAllow || status.wifiAllow->fingerprintHex != answer.fingerprintHex ||
            status.wifiAllow->code != answer.code) {
            if (answer.typed) print_("Nothing answered: that allow request is gone.");
            return;
        }
        if (answer.kind == Kind::declineWifi)
            print_(answer.typed ? "Not allowed: that is not the code of this request."
                                : "Not allowed: " + std::string(nothingTyped));
        // Accepting and declining share this call; the flag tells them apart, and the code ties
        // the answer to one request.
        receiver.answerWifiAllow(answer.fingerprintHex, answer.kind == Kind::allowWifi,
                                 answer.code);
        return;
    }
}

}  // namespace vellox::probe::tool
