/*
 * Says link outcomes in words for people, mostly by reading back the text that LinkOutcomeNames
 * writes. closeReason, pairResult and allowResult get that text first, split it into name and
 * payload and look these up; when nothing matches, the overloads that take a link object return
 * the case name itself. rejection and notStored work from the objects instead, and the longer
 * notStored adds a remedy from folderRemedy.
 */
#include "VelloxReceiver/LinkOutcomeWords.h"

#include "Platform/SystemErrorText.h"
#include "VelloxLink/LinkProtocol.h"
#include "VelloxQUIC/TrustBookStore.h"
#include "VelloxReceiver/LinkOutcomeNames.h"

#include <cerrno>

#include <initializer_list>
#include <utility>

namespace vellox::receiver::LinkOutcomeWords {

namespace {

// The words for a name, or nothing when it is not in the table.
std::optional<std::string>
lookUp(std::string_view name,
       std::initializer_list<std::pair<std::string_view, std::string_view>> table) {
    // The words are copied into a new string, so the result does not depend on the table, which
    // lives only for the call.
    for (const auto& [key, words] : table)
        if (key == name) return std::string(words);
    return std::nullopt;
}

// "name(payload)" as name and payload; a bare name has no payload.
std::pair<std::string_view, std::optional<std::string_view>> split(std::string_view text) {
    // The first opening bracket and the last character decide, so nested brackets stay whole:
    // pairingRefused(wrongCode(3)) gives the payload wrongCode(3), which result splits once more.
    // Both views point into the caller's text, which has to outlive them.
    const auto open = text.find('(');
    // The search result is tested first, so back() is not called on empty text.
    if (open == std::string_view::npos || text.back() != ')') return {text, std::nullopt};
    // In wrongCode(3) the bracket is at 9 of 12 characters, and 12 - 9 - 2 leaves the single
    // character 3.
    return {text.substr(0, open), text.substr(open + 1, text.size() - open - 2)};
}

std::optional<std::string> goodbye(std::string_view name) {
    return lookUp(name, {{"userDisconnect", "the user disconnected"},
                         {"timeout", "it went quiet too long"},
                         {"protocolError", "a protocol error"},
                         {"replaced", "a newer link replaced it"},
                         {"shutdown", "shutting down"}});
}

// accepted is not in the table, so it gets no words.
std::optional<std::string> hello(std::string_view name) {
    return lookUp(name, {{"versionUnsupported", "its version is not supported"},
                         {"controllerBusy", "another iPad has the pen"},
                         {"datagramTooSmall", "its datagrams are too small"},
                         {"pairingRequired", "it is not paired"}});
}

// A quoted payload, without its quotes and escapes.
std::string unquoted(std::string_view text) {
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        // Skips a backslash and keeps the character after it. The bound stops the step from
        // landing on the closing quote, so a lone backslash just before that quote is kept as
        // text.
        if (text[i] == '\\' && i + 2 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> result(std::string_view named) {
    const auto [name, payload] = split(named);
    const std::string detail = payload ? std::string(*payload) : std::string();
    // The count is compared as text: wrongCode(1) gives "1 try left", wrongCode(3) gives "3 tries
    // left".
    if (name == "wrongCode")
        return "wrong code, " + detail + (detail == "1" ? " try left" : " tries left");
    if (name == "lockedOut") return "too many wrong codes, locked for " + detail + " s";
    if (name == "coolingDown") return "asked too often, again in " + detail + " s";
    // accepted is not listed, so a success gets no words here and pairResult and allowResult
    // return the bare name.
    return lookUp(name, {{"noOffer", "no pairing offer is open"},
                         {"bookFull", "the trusted list is full"},
                         {"versionUnsupported", "its version is not supported"},
                         {"storageFailed", "the trusted list could not be stored"},
                         {"declined", "declined"},
                         {"busy", "another request is waiting"},
                         {"notListening", "nobody is here to answer"},
                         {"expired", "nobody answered in time"}});
}

// Tries the stall form first, then bare names, then names with a payload. peer goes into the
// sentences as it stands, but it is also compared with the exact text "the iPad" to tell which
// device this side is.
std::optional<std::string> closeReason(std::string_view named, std::string_view peer) {
    const std::string who(peer);
    // The stall is the last part: a transport's text before it may hold "; " of its own.
    const std::string marker = "; " + std::string(LinkOutcomeNames::stoodStill);
    // In "controlTimeout; this computer stood still 3.5 s" the marker is found at 14, and the
    // stall starts two characters on, past the semicolon and the space.
    if (const auto cause = named.rfind(marker); cause != std::string_view::npos) {
        const std::string_view ended = named.substr(0, cause);
        const std::string_view stall = named.substr(cause + 2);
        // A stall is worded only after a silence or a transport end. With another reason before
        // it, the result is empty and the overload below returns the whole case name, stall
        // included.
        if ((ended != "controlTimeout" && !ended.starts_with("transport(")) ||
            !stall.ends_with(" s"))
            return std::nullopt;
        // Cutting off the marker's words leaves just the length, such as 3.5 s; the limit is
        // divided down to whole seconds.
        return "this computer stood still for " +
               std::string(stall.substr(LinkOutcomeNames::stoodStill.size())) + ", past " + who +
               "'s " +
               std::to_string(link::LinkProtocol::clientControlTimeoutNanos / 1'000'000'000) +
               " s limit";
    }
    const auto [name, payload] = split(named);
    if (!payload) {
        if (name == "controlTimeout") return who + " went silent for 5 s";
        if (name == "networkChanged") return "the network changed and " + who + " did not answer";
        return lookUp(name, {{"handshakeTimeout", "the handshake took too long"},
                             {"controlQueueFull", "too much was waiting to be sent to it"}});
    }
    if (name == "local") {
        if (auto why = goodbye(*payload)) return "closed here: " + *why;
    } else if (name == "peerGoodbye") {
        // Its own time-out: it waited for this side, not the other way round.
        if (*payload == "timeout")
            return who + " said goodbye: it heard nothing from " +
                   (who == "the iPad" ? "this computer" : "this iPad") + " in time";
        if (auto why = goodbye(*payload)) return who + " said goodbye: " + *why;
    } else if (name == "refused") {
        // "controllerBusy, 1...7" is cut to controllerBusy; without a comma, find gives npos and
        // substr takes the whole payload.
        if (auto why = hello(payload->substr(0, payload->find(',')))) return "refused: " + *why;
    } else if (name == "protocolError") {
        return who + " broke the link protocol: " + unquoted(*payload);
    } else if (name == "transport") {
        return "the connection failed: " + unquoted(*payload);
    } else if (name == "pairingFailed") {
        return "pairing failed: " + unquoted(*payload);
    } else if (name == "pairingRefused") {
        if (auto why = result(*payload)) return "pairing refused: " + *why;
    } else if (name == "allowRefused") {
        if (auto why = result(*payload)) return "not allowed: " + *why;
    }
    // Reached by an unknown name, and by a known one whose payload has no words, such as local
    // with a bare number.
    return std::nullopt;
}

std::string closeReason(const link::LinkCloseReason& reason, std::string_view peer,
                        std::optional<uint64_t> stoodStillNanos) {
    std::string named = LinkOutcomeNames::closeReason(reason, stoodStillNanos);
    // named is moved from only if value_or needs the fallback, after the lookup has read it and
    // built its own string.
    return closeReason(named, peer).value_or(std::move(named));
}

std::string pairResult(const link::PairResult& pairResult) {
    std::string named = LinkOutcomeNames::pairResult(pairResult);
    return result(named).value_or(std::move(named));
}

std::string allowResult(const link::AllowResult& allowResult) {
    std::string named = LinkOutcomeNames::allowResult(allowResult);
    return result(named).value_or(std::move(named));
}

std::string rejection(const link::TrustRejection& rejection) {
    using K = link::TrustRejection::Kind;
    switch (rejection.kind()) {
    case K::identityChanged: return "another key claims the name of a paired iPad";
    case K::unknownPeer: return "not paired";
    case K::codeMismatch: return "the code did not match";
    case K::bookFull: return "the trusted list is full";
    case K::storageFailed: return "the trusted list could not be stored";
    }
    // A kind without a case is said as not paired, in line with the unknownPeer fallback in
    // LinkOutcomeNames.
    return "not paired";
}

std::string notStored(const std::exception& error, std::string_view step) {
    // The pointer cast gives null for other exception types; they reach the last line and are said
    // by their own text.
    const auto* store = dynamic_cast<const quic::TrustStoreError*>(&error);
    if (store && store->kind() == quic::TrustStoreError::Kind::incomplete)
        return "the trusted-iPad list could not be " + std::string(step) +
               " (its data folder is there again without " + store->lacking() + ")";
    if (store && store->kind() == quic::TrustStoreError::Kind::keychain)
        return "the trusted-iPad list could not be " + std::string(step) + " (" +
               (store->status() == ENOENT ? std::string("its data folder is gone")
                                          : platform::systemErrorText(store->status())) +
               ")";
    return error.what();
}

std::string notStored(const std::exception& error, const std::string& folder, std::string_view next,
                      std::string_view step) {
    const auto* store = dynamic_cast<const quic::TrustStoreError*>(&error);
    // From here on the error is a store failure with a known cause; the others get no folder,
    // remedy or next step.
    if (!store || store->kind() == quic::TrustStoreError::Kind::unreadable) return error.what();
    std::string text = "the trusted-iPad list could not be " + std::string(step);
    if (store->kind() == quic::TrustStoreError::Kind::incomplete) {
        // Put back empty, or with the list alone: nothing was stored in it, as the next start
        // would make a new identity there and pair every iPad again.
        text += folder.empty() ? ": its data folder" : ": the data folder " + folder;
        text += " is there again without " + store->lacking() + ". Put back the folder that holds ";
        // The joining word in lacking() shows that more than one thing is missing.
        text += store->lacking().find(" and ") != std::string::npos ? "them" : "it";
        if (!next.empty()) text += ", then " + std::string(next);
        return text;
    }
    // Handled ahead of the general case: folderRemedy has no case for ENOENT and would give its
    // default advice.
    if (store->status() == ENOENT) {
        // The folder moved away (by a sync or backup tool, or by hand): nothing was made in its
        // place, and it is kept until it is back.
        text += folder.empty() ? ": its data folder is gone"
                               : ": the data folder " + folder + " is gone";
        text += ". Put it back where it was";
        if (!next.empty()) text += ", then " + std::string(next);
        return text;
    }
    if (!folder.empty()) text += " in " + folder;
    text += " (" + platform::systemErrorText(store->status()) + ")";
    // A damaged list is not mended in its folder: the trust problem beside it says what does.
    if (store->status() == EBADMSG) return text;
    // The remedy follows a full stop, hence its capital. ENOSPC with the next step "try again"
    // ends in "Free some space on its disk, then try again".
    text += ". " + folderRemedy(store->status());
    if (!next.empty()) text += ", then " + std::string(next);
    return text;
}

std::string folderRemedy(int32_t status) {
    switch (status) {
    case ENOTDIR:
    case EEXIST: return "Move away the file that stands where a folder should be";
    case ENOSPC:
    case EDQUOT: return "Free some space on its disk";
    case EROFS: return "Make that disk writable";
    // Any other errno, EACCES among them, gets this advice on ownership and write access.
    default: return "Make it a folder of yours that you can write to";
    }
}

std::string heldUp(std::string_view route, uint64_t count) {
    const std::string start = std::string(route) + ": ";
    // One sample needs its own singular sentence; a count of 3 on USB starts "USB: 3 pen samples
    // held up".
    if (count == 1)
        return start + "1 pen sample held up while this computer stood still was not drawn; the "
                       "pen was let go before it.";
    return start + std::to_string(count) +
           " pen samples held up while this computer stood still were not drawn; the pen was let "
           "go before them.";
}

}  // namespace vellox::receiver::LinkOutcomeWords
