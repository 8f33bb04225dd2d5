/*
 * Writes and reads the payloads of the pairing and allow exchanges. Both results share one fixed
 * layout of code, detail and confirmation, so a refusal is as long as an acceptance. The shared
 * helpers handle only that layout; which code may carry a detail or a confirmation is decided in
 * each read method. Writers check before they append, so a throw from a check leaves the buffer
 * unchanged. Readers leave any bytes after their own fields to the caller.
 */
#include "VelloxLink/PairingMessages.h"

#include "VelloxLink/LinkText.h"
#include "VelloxLink/LinkWireError.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vellox::link {

namespace {

void writeResult(std::vector<uint8_t>& into, uint8_t code, uint8_t detail, bool accepted,
                 const std::vector<uint8_t>& confirmation) {
    // Only an acceptance needs a confirmation of the right size; for a refusal the argument is
    // ignored and zeros fill its place.
    if (accepted && confirmation.size() != PairResult::confirmationBytes) {
        throw LinkWireError::invalidField("confirmation");
    }
    into.push_back(code);
    into.push_back(detail);
    if (accepted) {
        appendBytes(into, confirmation);
    } else {
        into.insert(into.end(), PairResult::confirmationBytes, 0);
    }
}

// The confirmation is a view into the reader's bytes, so it has to be copied before those bytes go
// away; both read methods do that when they build an accepted result.
struct RawResult {
    uint8_t code;
    uint8_t detail;
    std::span<const uint8_t> confirmation;
    bool confirmationIsZero() const {
        return std::all_of(confirmation.begin(), confirmation.end(),
                           [](uint8_t b) { return b == 0; });
    }
};

RawResult readRawResult(ByteReader& from) {
    RawResult raw{};
    raw.code = from.readByte();
    raw.detail = from.readByte();
    raw.confirmation = from.view(PairResult::confirmationBytes);
    return raw;
}

}  // namespace

// The size is not checked here. write throws for a wrong one, and read passes exactly
// confirmationBytes bytes.
PairResult PairResult::accepted(std::vector<uint8_t> confirmation) {
    return {Code::accepted, 0, std::move(confirmation)};
}
// The detail byte takes its meaning from the code: attempts left here, seconds in lockedOut.
// wrongCode(2) is written as its code, a 2 and a zero-filled confirmation.
PairResult PairResult::wrongCode(uint8_t attemptsLeft) {
    return {Code::wrongCode, attemptsLeft, {}};
}
PairResult PairResult::lockedOut(uint8_t seconds) {
    return {Code::lockedOut, seconds, {}};
}

void PairResult::write(std::vector<uint8_t>& into) const {
    writeResult(into, static_cast<uint8_t>(code_), detail_, code_ == Code::accepted, confirmation_);
}

PairResult PairResult::read(ByteReader& from) {
    RawResult raw = readRawResult(from);
    // storageFailed serves as the highest known code, so a case added above it must raise this
    // bound. The test comes before the cast, so an unknown number never becomes a Code.
    if (raw.code > static_cast<uint8_t>(Code::storageFailed)) {
        throw LinkWireError::invalidField("pair result");
    }
    // A code of 0 is the acceptance and may carry any confirmation bytes; every other code must
    // leave them zero.
    if (raw.code != 0 && !raw.confirmationIsZero()) {
        throw LinkWireError::invalidField("pair confirmation");
    }
    auto code = static_cast<Code>(raw.code);
    switch (code) {
    case Code::accepted:
        // An all-zero confirmation passes here and fails the iPad's check later.
        if (raw.detail != 0) throw LinkWireError::invalidField("pair detail");
        return accepted({raw.confirmation.begin(), raw.confirmation.end()});
    case Code::wrongCode: return wrongCode(raw.detail);
    case Code::lockedOut: return lockedOut(raw.detail);
    // These codes carry no number. A new code that uses the detail needs its own case above, or
    // its messages are refused here.
    default:
        if (raw.detail != 0) throw LinkWireError::invalidField("pair detail");
        return {code, 0, {}};
    }
}

// Inside the body, plain name is the parameter as passed and this->name the cleaned member. A name
// that cleaning leaves empty gets a fallback, since write refuses an empty one. The versions and
// the commitment are not checked until write.
AllowRequest::AllowRequest(VersionRange versions, std::vector<uint8_t> commitment, std::string name)
    : versions(versions), commitment(std::move(commitment)), name(LinkText::sanitize(name)) {
    if (this->name.empty()) this->name = "iPad";
}

void AllowRequest::write(std::vector<uint8_t>& into) const {
    if (!versions.isValid()) throw LinkWireError::invalidField("versions");
    if (commitment.size() != commitmentBytes) throw LinkWireError::invalidField("commitment");
    // The size limit matters for the format too, because the length is written below as a single
    // byte.
    if (name.empty() || name.size() > LinkText::maxBytes || !LinkText::isClean(name)) {
        throw LinkWireError::invalidField("name");
    }
    into.push_back(versions.lowerBound);
    into.push_back(versions.upperBound);
    appendBytes(into, commitment);
    into.push_back(static_cast<uint8_t>(name.size()));
    into.insert(into.end(), name.begin(), name.end());
}

AllowRequest AllowRequest::read(ByteReader& from) {
    VersionRange versions;
    versions.lowerBound = from.readByte();
    versions.upperBound = from.readByte();
    if (!versions.isValid()) throw LinkWireError::invalidField("versions");
    std::vector<uint8_t> commitment = from.read(commitmentBytes);
    uint8_t length = from.readByte();
    // An empty name is an error here, although the constructor would replace it: the sender has to
    // name itself.
    if (length == 0 || length > LinkText::maxBytes) throw LinkWireError::invalidField("name");
    auto nameBytes = from.view(length);
    std::string_view name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
    // A name that is not clean is refused, not repaired, and under another field name than a bad
    // length.
    if (!LinkText::isClean(name)) throw LinkWireError::invalidField("label");
    return AllowRequest(versions, std::move(commitment), std::string(name));
}

AllowResult AllowResult::accepted(std::vector<uint8_t> confirmation) {
    return {Code::accepted, 0, std::move(confirmation)};
}
AllowResult AllowResult::coolingDown(uint8_t seconds) {
    return {Code::coolingDown, seconds, {}};
}

void AllowResult::write(std::vector<uint8_t>& into) const {
    writeResult(into, static_cast<uint8_t>(code_), detail_, code_ == Code::accepted, confirmation_);
}

AllowResult AllowResult::read(ByteReader& from) {
    RawResult raw = readRawResult(from);
    if (raw.code > static_cast<uint8_t>(Code::storageFailed)) {
        throw LinkWireError::invalidField("allow result");
    }
    auto code = static_cast<Code>(raw.code);
    // An acceptance returns before the zero test below, since its confirmation holds real bytes.
    if (code == Code::accepted) {
        if (raw.detail != 0) throw LinkWireError::invalidField("allow detail");
        return accepted({raw.confirmation.begin(), raw.confirmation.end()});
    }
    if (!raw.confirmationIsZero()) throw LinkWireError::invalidField("allow confirmation");
    // Only coolingDown keeps its detail: with 30 it is read as 30 seconds, while any other refusal
    // with 30 fails as "allow detail".
    if (code == Code::coolingDown) return coolingDown(raw.detail);
    if (raw.detail != 0) throw LinkWireError::invalidField("allow detail");
    return {code, 0, {}};
}

}  // namespace vellox::link
