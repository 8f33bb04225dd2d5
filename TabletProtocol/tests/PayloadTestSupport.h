/*
 * Runs payloads through WireWriter and WireReader and turns thrown WireErrors into values that
 * tests can compare. encoded and decoded are the two halves of expectRoundTrip; decodeFailure is
 * for bytes that should be refused, which the put helpers can build by hand.
 */
#pragma once

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WirePayload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Helpers the payload tests share: building expected errors, and running a payload through its
// writer and reader.
namespace vellox::protocol::testing {

using Bytes = std::vector<uint8_t>;

// Returns nullopt when f finishes normally. An exception of another type passes through to the
// caller.
template <class F> std::optional<WireError> failure(F&& f) {
    try {
        f();
        return std::nullopt;
    } catch (const WireError& error) {
        return error;
    }
}

inline WireError truncated(const std::string& field) {
    return WireError(WireError::Truncated{field});
}
// n is the count that was refused, and lo and hi are the inclusive limits of the allowed range.
inline WireError countError(const std::string& field, int64_t n, int64_t lo, int64_t hi) {
    return WireError(WireError::CountOutOfRange{field, n, {lo, hi}});
}
inline WireError invalidText(const std::string& field) {
    return WireError(WireError::InvalidText{field});
}
inline WireError outOfRange(const std::string& field) {
    return WireError(WireError::ValueOutOfRange{field});
}
inline WireError unknownEnum(const std::string& field, uint64_t raw) {
    return WireError(WireError::UnknownEnumValue{field, raw});
}
inline WireError inconsistent(const std::string& rule) {
    return WireError(WireError::Inconsistent{rule});
}

template <WirePayload P> Bytes encoded(const P& payload) {
    // The writer gets the limit of the message type, so encoding works under the same bound that
    // expectRoundTrip checks.
    WireWriter writer(maxPayloadBytes(P::messageType));
    payload.encode(writer);
    return writer.bytes();
}

// Decodes the whole of the bytes; leftovers are a test failure.
template <WirePayload P> P decoded(const Bytes& bytes) {
    WireReader reader(bytes);
    P payload = P::decode(reader);
    EXPECT_TRUE(reader.isAtEnd()) << reader.remaining() << " bytes left";
    return payload;
}

template <WirePayload P> std::optional<WireError> decodeFailure(const Bytes& bytes) {
    // Unread bytes are not reported here: only a thrown WireError counts as a failure.
    return failure([&] {
        WireReader reader(bytes);
        (void)P::decode(reader);
    });
}

// Encodes, checks the length against the type's limit, decodes and compares.
template <WirePayload P> void expectRoundTrip(const P& payload) {
    const Bytes bytes = encoded(payload);
    EXPECT_LE(bytes.size(), maxPayloadBytes(P::messageType));
    EXPECT_EQ(decoded<P>(bytes), payload);
}

// Little-endian appenders for hand-built payloads.
inline void put8(Bytes& b, uint8_t v) {
    b.push_back(v);
}
inline void put16(Bytes& b, uint16_t v) {
    // The low byte goes first: 0x1234 is appended as 0x34, 0x12.
    for (int i = 0; i < 2; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void put64(Bytes& b, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putText(Bytes& b, const std::string& text) {
    // The length prefix is a single byte that counts bytes, not characters, so the text must not
    // exceed 255 bytes.
    b.push_back(static_cast<uint8_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
}

}  // namespace vellox::protocol::testing
