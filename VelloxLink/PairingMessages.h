#pragma once

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The values carried by the pairing and allow control records that have rules of their own. The
// control-record codec calls the writers and readers at the payload's position; every failure is
// a LinkWireError.
namespace vellox::link {

// How the user pairs; its wire code stands in the pair request and in the pairing transcript.
enum class PairingMethod : uint8_t { code = 1, qr = 2 };

// The iPad's opening of a pairing; its fixed layout is read and written by the record codec.
struct PairRequest {
    static constexpr std::size_t nonceBytes = 32;

    VersionRange versions;
    PairingMethod method = PairingMethod::code;
    std::vector<uint8_t> nonce;  // fresh, 32 bytes

    bool operator==(const PairRequest&) const = default;
};

// The Mac's answer to a pairing: a code, a detail byte and 32 confirmation bytes (zero unless
// accepted).
class PairResult {
public:
    enum class Code : uint8_t {
        accepted = 0,
        wrongCode = 1,
        noOffer = 2,
        lockedOut = 3,
        bookFull = 4,
        versionUnsupported = 5,
        storageFailed = 6,
    };
    static constexpr std::size_t confirmationBytes = 32;
    static constexpr std::size_t encodedSize = 2 + confirmationBytes;

    static PairResult accepted(std::vector<uint8_t> confirmation);
    static PairResult wrongCode(uint8_t attemptsLeft);  // 0 ... 4
    static PairResult noOffer() { return {Code::noOffer, 0, {}}; }
    static PairResult lockedOut(uint8_t seconds);  // 1 ... 255 until the next attempt
    static PairResult bookFull() { return {Code::bookFull, 0, {}}; }
    static PairResult versionUnsupported() { return {Code::versionUnsupported, 0, {}}; }
    static PairResult storageFailed() { return {Code::storageFailed, 0, {}}; }

    Code code() const { return code_; }
    uint8_t detail() const { return detail_; }
    uint8_t attemptsLeft() const { return code_ == Code::wrongCode ? detail_ : 0; }
    uint8_t seconds() const { return code_ == Code::lockedOut ? detail_ : 0; }
    // The confirmation of an accepted result; empty for every other case.
    const std::vector<uint8_t>& confirmation() const { return confirmation_; }

    // Throws invalidField "confirmation" for an accepted result whose confirmation is not 32 bytes.
    void write(std::vector<uint8_t>& into) const;
    static PairResult read(ByteReader& from);

    bool operator==(const PairResult&) const = default;

private:
    PairResult(Code code, uint8_t detail, std::vector<uint8_t> confirmation)
        : code_(code), detail_(detail), confirmation_(std::move(confirmation)) {}

    Code code_;
    uint8_t detail_;
    std::vector<uint8_t> confirmation_;
};

// An unpaired iPad's request to be allowed: its versions, the commitment to its nonce and its
// name as the Mac shows it.
struct AllowRequest {
    static constexpr std::size_t commitmentBytes = 32;
    static constexpr std::size_t minBytes = 35;  // the fixed part
    static constexpr std::size_t maxBytes = 99;

    // Cleans the name with LinkText::sanitize; a name with nothing left becomes "iPad".
    AllowRequest(VersionRange versions, std::vector<uint8_t> commitment, std::string name);

    VersionRange versions;
    std::vector<uint8_t> commitment;
    std::string name;  // 1 ... 64 UTF-8 bytes

    // Throws invalidField "versions", "commitment" or "name".
    void write(std::vector<uint8_t>& into) const;
    static AllowRequest read(ByteReader& from);

    bool operator==(const AllowRequest&) const = default;
};

// The Mac's answer to an allow request.
class AllowResult {
public:
    enum class Code : uint8_t {
        accepted = 0,
        declined = 1,
        busy = 2,
        notListening = 3,
        coolingDown = 4,
        expired = 5,
        bookFull = 6,
        versionUnsupported = 7,
        storageFailed = 8,
    };
    static constexpr std::size_t confirmationBytes = 32;
    static constexpr std::size_t encodedSize = 2 + confirmationBytes;

    static AllowResult accepted(std::vector<uint8_t> confirmation);
    static AllowResult declined() { return {Code::declined, 0, {}}; }
    static AllowResult busy() { return {Code::busy, 0, {}}; }
    static AllowResult notListening() { return {Code::notListening, 0, {}}; }
    static AllowResult coolingDown(uint8_t seconds);  // until the desk takes requests again
    static AllowResult expired() { return {Code::expired, 0, {}}; }
    static AllowResult bookFull() { return {Code::bookFull, 0, {}}; }
    static AllowResult versionUnsupported() { return {Code::versionUnsupported, 0, {}}; }
    static AllowResult storageFailed() { return {Code::storageFailed, 0, {}}; }

    Code code() const { return code_; }
    uint8_t detail() const { return detail_; }
    uint8_t seconds() const { return code_ == Code::coolingDown ? detail_ : 0; }
    const std::vector<uint8_t>& confirmation() const { return confirmation_; }

    // Throws invalidField "confirmation" for an accepted result whose confirmation is not 32 bytes.
    void write(std::vector<uint8_t>& into) const;
    static AllowResult read(ByteReader& from);

    bool operator==(const AllowResult&) const = default;

private:
    AllowResult(Code code, uint8_t detail, std::vector<uint8_t> confirmation)
        : code_(code), detail_(detail), confirmation_(std::move(confirmation)) {}

    Code code_;
    uint8_t detail_;
    std::vector<uint8_t> confirmation_;
};

}  // namespace vellox::link
