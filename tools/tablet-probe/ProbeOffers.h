#pragma once

#include "VelloxReceiver/Values/ReceiverStatus.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellox::receiver {
class TabletReceiver;
}

namespace vellox::probe::tool {

// What a line typed at the terminal answers, with the question as it was shown.
struct ProbeAnswer {
    enum class Kind : uint8_t { pairCable, declineCable, allowWifi, declineWifi };
    Kind kind = Kind::declineCable;
    std::string fingerprintHex;  // the iPad asked about
    std::string code;            // the code shown with the question
    bool typed = true;           // false: declined because no line can be typed any more

    bool operator==(const ProbeAnswer&) const = default;
};

// The pairing questions of `tablet-probe receive` at the terminal: turns the receiver's statuses
// into the lines the person reads (an iPad offered on the cable, the Wi-Fi pairing offer with its
// code and QR invitation, an iPad asking to be allowed on Wi-Fi) and a typed line into the answer
// to the question it was typed for. The pairing code and invitation are printed here for the
// person at the terminal and go to no log. Statuses arrive on the receiver's queue and lines on
// the main thread: every member is safe from either.
class ProbeOffers {
public:
    using Print = std::function<void(const std::string&)>;

    explicit ProbeOffers(Print print) : print_(std::move(print)) {}

    // Prints each question once as it appears and says when it ends; a Wi-Fi pairing offer is
    // printed again when its code changes. Once input has ended, a question that appears is
    // declined at once: the answers to apply are returned.
    std::vector<ProbeAnswer> statusChanged(const receiver::ReceiverStatus& status);

    // Nothing more can be typed (standard input is at its end): the questions shown now are
    // declined, as every one that appears later will be. Returns the answers to apply.
    std::vector<ProbeAnswer> inputEnded();

    // A line holding the code of a shown question accepts that question (dashes, blanks and case
    // aside); any other line declines the question shown last. Nothing while none is shown.
    std::optional<ProbeAnswer> answer(std::string_view line) const;

    // On the receiver's queue: acts only while the receiver still asks the very question that was
    // answered (the same iPad and code); otherwise says nothing was answered.
    void apply(const ProbeAnswer& answer, receiver::TabletReceiver& receiver) const;

private:
    struct Question {
        ProbeAnswer::Kind accept;
        ProbeAnswer::Kind decline;
        std::string fingerprintHex;
        std::string code;
        uint64_t shownOrder = 0;
    };
    struct PairingOffer {
        std::string code;
        std::string invitation;
        bool operator==(const PairingOffer&) const = default;
    };

    void showCable(const receiver::ReceiverStatus& status, std::vector<ProbeAnswer>& declines);
    void showPairing(const receiver::ReceiverStatus& status);
    void showAllow(const receiver::ReceiverStatus& status, std::vector<ProbeAnswer>& declines);
    // The question's decline, for no line can answer it.
    static ProbeAnswer untyped(const Question& question);

    Print print_;
    mutable std::mutex mutex_;
    std::optional<Question> cable_;
    std::optional<Question> allow_;
    std::optional<PairingOffer> pairing_;
    uint64_t shown_ = 0;
    bool inputOpen_ = true;
};

}  // namespace vellox::probe::tool
