/*
 * Turns control records into bytes and back: a four-byte header with the type, a zero byte and the
 * little-endian payload length, then the payload. Encoding visits the value held and appends its
 * fields; decoding checks the header, reads the fields through a ByteReader and insists that none
 * of the bytes are left over. The field checks written here are made in both directions, so a bad
 * value throws whether it is being sent or received. A new record type has to be added to the
 * number check, the length and name tables, the index table and both payload functions together.
 */
#include "VelloxLink/ControlRecord.h"

#include "VelloxLink/ByteReader.h"
#include "VelloxLink/LinkWireError.h"

#include <type_traits>

namespace vellox::link {

namespace {

using TypeID = ControlRecord::TypeID;

// Joins several lambdas into one callable by inheriting their call operators, so std::visit picks
// the one that takes the alternative held. An alternative that no lambda accepts does not compile.
template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

void checkVersions(VersionRange versions) {
    if (!versions.isValid()) throw LinkWireError::invalidField("versions");
}

// The field name goes into the error; the pairing proof has the same size as a nonce and is
// checked here under its own name.
void checkNonce(const std::vector<uint8_t>& nonce, const char* field = "nonce") {
    if (nonce.size() != ControlRecord::nonceBytes) throw LinkWireError::invalidField(field);
}

// All checks come before the first append. A chosen version goes with an accepted result and no
// other, must lie in the offered range and needs a datagram size of at least minDatagramPayload.
// Without a chosen version the size must be 0.
void writeHelloAck(std::vector<uint8_t>& out, const ControlRecord::HelloAck& ack) {
    // An enum can hold a number that none of its cases has, so the raw value is checked against
    // the same limit as in readHelloAck.
    if (static_cast<uint8_t>(ack.result) > 4) throw LinkWireError::invalidField("result");
    checkVersions(ack.versions);
    bool accepted = ack.result == ControlRecord::HelloResult::accepted;
    if (!ack.chosenVersion) {
        if (accepted) throw LinkWireError::invalidField("chosenVersion");
        if (ack.maxDatagramPayload != 0) throw LinkWireError::invalidField("maxDatagramPayload");
    } else {
        if (!accepted || !ack.versions.contains(*ack.chosenVersion)) {
            throw LinkWireError::invalidField("chosenVersion");
        }
        if (ack.maxDatagramPayload < ControlRecord::minDatagramPayload) {
            throw LinkWireError::invalidField("maxDatagramPayload");
        }
    }
    out.push_back(static_cast<uint8_t>(ack.result));
    // Zero on the wire means that no version was chosen; readHelloAck turns it back into an empty
    // optional.
    out.push_back(ack.chosenVersion.value_or(0));
    out.push_back(ack.versions.lowerBound);
    out.push_back(ack.versions.upperBound);
    appendUInt16LE(out, ack.maxDatagramPayload);
}

// Returns the payload without its header. The order of the appends is the wire format:
// decodePayload reads the fields in the same order, so a change to one side must be made to the
// other.
std::vector<uint8_t> encodePayload(const ControlRecord::Value& value) {
    std::vector<uint8_t> out;
    std::visit(Overloaded{
                   [&](const ControlRecord::Hello& hello) {
                       checkVersions(hello.versions);
                       out.push_back(hello.versions.lowerBound);
                       out.push_back(hello.versions.upperBound);
                       appendUInt16LE(out, hello.maxDatagramPayload);
                   },
                   [&](const ControlRecord::HelloAck& ack) { writeHelloAck(out, ack); },
                   [&](const ControlRecord::Ping& ping) {
                       appendUInt32LE(out, ping.id);
                       appendUInt64LE(out, ping.sentAt);
                   },
                   [&](const ControlRecord::Pong& pong) {
                       appendUInt32LE(out, pong.id);
                       appendUInt64LE(out, pong.pingSentAt);
                   },
                   [&](const ControlRecord::Goodbye& goodbye) {
                       auto raw = static_cast<uint8_t>(goodbye.reason);
                       if (raw < 1 || raw > 5) throw LinkWireError::invalidField("goodbye");
                       out.push_back(raw);
                   },
                   [&](const ControlRecord::Command& command) {
                       // The message fills the whole payload and its size travels only in the
                       // header, so the range of 1 to maxCommandBytes must match the one
                       // readHeader accepts.
                       const auto size = command.message.size();
                       if (size < 1 || size > ControlRecord::maxCommandBytes) {
                           throw LinkWireError::payloadTooLarge(static_cast<int64_t>(size),
                                                                ControlRecord::maxCommandBytes);
                       }
                       out = command.message;
                   },
                   [&](const PairRequest& request) {
                       checkVersions(request.versions);
                       checkNonce(request.nonce);
                       if (request.method != PairingMethod::code &&
                           request.method != PairingMethod::qr) {
                           throw LinkWireError::invalidField("method");
                       }
                       out.push_back(request.versions.lowerBound);
                       out.push_back(request.versions.upperBound);
                       out.push_back(static_cast<uint8_t>(request.method));
                       appendBytes(out, request.nonce);
                   },
                   [&](const ControlRecord::PairChallenge& challenge) {
                       // Zero is no usable version, just as in a helloAck, where it stands for
                       // none chosen.
                       if (challenge.version == 0) throw LinkWireError::invalidField("version");
                       checkNonce(challenge.nonce);
                       out.push_back(challenge.version);
                       appendBytes(out, challenge.nonce);
                   },
                   [&](const ControlRecord::PairProof& proof) {
                       checkNonce(proof.proof, "proof");
                       out = proof.proof;
                   },
                   [&](const PairResult& result) { result.write(out); },
                   [&](const ControlRecord::PenTransition& transition) {
                       // The datagram is carried as it is; only its size is checked, because the
                       // header check expects exactly penTransitionBytes.
                       if (transition.datagram.size() != ControlRecord::penTransitionBytes) {
                           throw LinkWireError::wrongLength(
                               ControlRecord::penTransitionBytes,
                               static_cast<int64_t>(transition.datagram.size()));
                       }
                       out = transition.datagram;
                   },
                   [&](const AllowRequest& request) { request.write(out); },
                   [&](const ControlRecord::AllowChallenge& challenge) {
                       if (challenge.version == 0) throw LinkWireError::invalidField("version");
                       checkNonce(challenge.nonce);
                       out.push_back(challenge.version);
                       appendBytes(out, challenge.nonce);
                   },
                   [&](const ControlRecord::AllowReveal& reveal) {
                       checkNonce(reveal.nonce);
                       out = reveal.nonce;
                   },
                   [&](const AllowResult& result) { result.write(out); },
               },
               value);
    return out;
}

// The range is validated before it is returned, so readHelloAck can test the chosen version
// against it straight away.
VersionRange readVersions(ByteReader& reader) {
    VersionRange versions;
    versions.lowerBound = reader.readByte();
    versions.upperBound = reader.readByte();
    checkVersions(versions);
    return versions;
}

ControlRecord::HelloAck readHelloAck(ByteReader& reader) {
    ControlRecord::HelloAck ack;
    uint8_t result = reader.readByte();
    if (result > 4) throw LinkWireError::invalidField("result");
    ack.result = static_cast<ControlRecord::HelloResult>(result);
    // The chosen version arrives before the range that limits it, so it waits in a local until the
    // range has been read. With an accepted result and versions 1 to 3, a chosen 2 passes this
    // test and a chosen 4 throws invalidField "chosenVersion".
    uint8_t chosen = reader.readByte();
    ack.versions = readVersions(reader);
    ack.maxDatagramPayload = reader.readUInt16LE();
    bool accepted = ack.result == ControlRecord::HelloResult::accepted;
    if (chosen != 0) {
        if (!accepted || !ack.versions.contains(chosen)) {
            throw LinkWireError::invalidField("chosenVersion");
        }
        if (ack.maxDatagramPayload < ControlRecord::minDatagramPayload) {
            throw LinkWireError::invalidField("maxDatagramPayload");
        }
        ack.chosenVersion = chosen;
    } else {
        if (accepted) throw LinkWireError::invalidField("chosenVersion");
        if (ack.maxDatagramPayload != 0) throw LinkWireError::invalidField("maxDatagramPayload");
    }
    return ack;
}

// The reader must hold the payload alone. A field that runs past its end throws truncated from the
// reader, while leftover bytes are not noticed here: decode calls finish for that. Raw numbers are
// checked before they are cast, so the enum fields set here hold only accepted values.
ControlRecord::Value decodePayload(TypeID type, ByteReader& reader) {
    switch (type) {
    case TypeID::hello: {
        ControlRecord::Hello hello;
        hello.versions = readVersions(reader);
        hello.maxDatagramPayload = reader.readUInt16LE();
        return hello;
    }
    case TypeID::helloAck: return readHelloAck(reader);
    case TypeID::ping: {
        ControlRecord::Ping ping;
        ping.id = reader.readUInt32LE();
        ping.sentAt = reader.readUInt64LE();
        return ping;
    }
    case TypeID::pong: {
        ControlRecord::Pong pong;
        pong.id = reader.readUInt32LE();
        pong.pingSentAt = reader.readUInt64LE();
        return pong;
    }
    case TypeID::goodbye: {
        uint8_t raw = reader.readByte();
        if (raw < 1 || raw > 5) throw LinkWireError::invalidField("goodbye");
        return ControlRecord::Goodbye{static_cast<ControlRecord::GoodbyeReason>(raw)};
    }
    case TypeID::pairRequest: {
        PairRequest request;
        request.versions = readVersions(reader);
        uint8_t method = reader.readByte();
        if (method != 1 && method != 2) throw LinkWireError::invalidField("method");
        request.method = static_cast<PairingMethod>(method);
        request.nonce = reader.read(ControlRecord::nonceBytes);
        return request;
    }
    case TypeID::pairChallenge: {
        ControlRecord::PairChallenge challenge;
        challenge.version = reader.readByte();
        if (challenge.version == 0) throw LinkWireError::invalidField("version");
        challenge.nonce = reader.read(ControlRecord::nonceBytes);
        return challenge;
    }
    case TypeID::pairProof: return ControlRecord::PairProof{reader.read(ControlRecord::nonceBytes)};
    case TypeID::pairResult: return PairResult::read(reader);
    case TypeID::allowRequest: return AllowRequest::read(reader);
    case TypeID::allowChallenge: {
        ControlRecord::AllowChallenge challenge;
        challenge.version = reader.readByte();
        if (challenge.version == 0) throw LinkWireError::invalidField("version");
        challenge.nonce = reader.read(ControlRecord::nonceBytes);
        return challenge;
    }
    case TypeID::allowReveal:
        return ControlRecord::AllowReveal{reader.read(ControlRecord::nonceBytes)};
    case TypeID::allowResult: return AllowResult::read(reader);
    case TypeID::command:
        // A command has no inner length and takes all that is left. This relies on decode having
        // matched the payload's size to the header, which allows 1 to maxCommandBytes.
        return ControlRecord::Command{reader.read(static_cast<int64_t>(reader.remaining()))};
    case TypeID::penTransition:
        return ControlRecord::PenTransition{reader.read(ControlRecord::penTransitionBytes)};
    }
    // Reached only with a type number outside the cases. The switch has no default label, so
    // compilers can warn when a new TypeID is not handled.
    throw LinkWireError::unknownType(static_cast<uint8_t>(type));
}

}  // namespace

// Accepts 1 to 13, 16 and 17; 0, 14, 15 and everything above 17 give nullopt. readHeader relies on
// this to refuse unknown types, so a new type cannot be received until its number is let through
// here.
std::optional<TypeID> ControlRecord::typeID(uint8_t rawValue) {
    if ((rawValue >= 1 && rawValue <= 13) || rawValue == 16 || rawValue == 17) {
        return static_cast<TypeID>(rawValue);
    }
    return std::nullopt;
}

// Payload sizes without the header, each the sum of the fields written: a pairRequest has two
// version bytes, one method byte and a 32-byte nonce, 35 in all. nullopt means that the length
// varies, and readHeader then checks a range instead.
std::optional<std::size_t> ControlRecord::fixedLength(TypeID type) {
    switch (type) {
    case TypeID::hello: return 4;
    // Result, chosen version, two range bounds and a two-byte datagram size.
    case TypeID::helloAck: return 6;
    case TypeID::ping:
    // A four-byte id and an eight-byte time.
    case TypeID::pong: return 12;
    case TypeID::goodbye: return 1;
    case TypeID::pairRequest: return 35;
    case TypeID::pairChallenge: return 33;
    case TypeID::pairProof: return 32;
    case TypeID::pairResult: return PairResult::encodedSize;
    case TypeID::allowChallenge: return 33;
    case TypeID::allowReveal: return 32;
    case TypeID::allowResult: return AllowResult::encodedSize;
    case TypeID::penTransition: return penTransitionBytes;
    case TypeID::allowRequest:
    case TypeID::command: return std::nullopt;
    }
    return std::nullopt;
}

// The views point at string literals, so they stay valid as long as the program runs.
std::string_view ControlRecord::typeName(TypeID type) {
    switch (type) {
    case TypeID::hello: return "hello";
    case TypeID::helloAck: return "helloAck";
    case TypeID::ping: return "ping";
    case TypeID::pong: return "pong";
    case TypeID::goodbye: return "goodbye";
    case TypeID::pairRequest: return "pairRequest";
    case TypeID::pairChallenge: return "pairChallenge";
    case TypeID::pairProof: return "pairProof";
    case TypeID::pairResult: return "pairResult";
    case TypeID::allowRequest: return "allowRequest";
    case TypeID::allowChallenge: return "allowChallenge";
    case TypeID::allowReveal: return "allowReveal";
    case TypeID::allowResult: return "allowResult";
    case TypeID::command: return "command";
    case TypeID::penTransition: return "penTransition";
    }
    return "unknown";
}

// The variant's index is a position, not the wire number, so the table translates one into the
// other.
ControlRecord::TypeID ControlRecord::typeID() const {
    // The variant's alternatives are in the same order as the record cases.
    static constexpr TypeID byIndex[] = {
        TypeID::hello,          TypeID::helloAck,    TypeID::ping,          TypeID::pong,
        TypeID::goodbye,        TypeID::command,     TypeID::pairRequest,   TypeID::pairChallenge,
        TypeID::pairProof,      TypeID::pairResult,  TypeID::penTransition, TypeID::allowRequest,
        TypeID::allowChallenge, TypeID::allowReveal, TypeID::allowResult,
    };
    // Catches a missing or surplus entry but not two in the wrong order, which would send a
    // payload under another record's type.
    static_assert(std::size(byIndex) == std::variant_size_v<Value>);
    return byIndex[value.index()];
}

// The payload is built first because its size goes into the header before it, and because a failed
// field check then throws before any output exists. A ping has the length bytes 0C 00 and takes 16
// bytes altogether.
std::vector<uint8_t> ControlRecord::encode() const {
    std::vector<uint8_t> payload = encodePayload(value);
    std::vector<uint8_t> out;
    out.reserve(headerLength + payload.size());
    out.push_back(static_cast<uint8_t>(typeID()));
    // The reserved byte; readHeader throws reservedBitsSet for any other value.
    out.push_back(0);
    appendUInt16LE(out, static_cast<uint16_t>(payload.size()));
    appendBytes(out, payload);
    return out;
}

// Looks at the first four bytes only and does not ask whether the payload is there, so
// ControlDeframer can call it as soon as a header is whole. The type is checked first because the
// permitted length depends on it.
ControlRecord::Header ControlRecord::readHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < headerLength) throw LinkWireError::truncated();
    auto type = typeID(bytes[0]);
    if (!type) throw LinkWireError::unknownType(bytes[0]);
    if (bytes[1] != 0) throw LinkWireError::reservedBitsSet();
    // Low byte first: 23 00 is 0x0023, or 35, the length of a pairRequest.
    uint16_t length = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
    if (auto fixed = fixedLength(*type)) {
        if (length != *fixed)
            throw LinkWireError::wrongLength(static_cast<int64_t>(*fixed), length);
    } else if (*type == TypeID::allowRequest) {
        if (length < allowRequestMinPayload) {
            throw LinkWireError::wrongLength(allowRequestMinPayload, length);
        }
        if (length > allowRequestMaxPayload) {
            throw LinkWireError::payloadTooLarge(length, allowRequestMaxPayload);
        }
    } else {
        // Only a command gets here, since allowRequest, the other type without a fixed length, has
        // its own branch above.
        if (length == 0) throw LinkWireError::wrongLength(1, 0);
        if (length > maxCommandBytes) throw LinkWireError::payloadTooLarge(length, maxCommandBytes);
    }
    return {*type, length};
}

// Expects exactly one record: a ping must be 4 + 12 = 16 bytes, and 15 or 17 throw wrongLength
// before the payload is read.
ControlRecord ControlRecord::decode(std::span<const uint8_t> bytes) {
    Header header = readHeader(bytes);
    const std::size_t expected = headerLength + header.length;
    if (bytes.size() != expected) {
        throw LinkWireError::wrongLength(static_cast<int64_t>(expected),
                                         static_cast<int64_t>(bytes.size()));
    }
    ByteReader reader(bytes.subspan(headerLength));
    ControlRecord record{decodePayload(header.type, reader)};
    // The total size already agrees with the header, so bytes left here mean that the fields used
    // less than the length it gave.
    reader.finish();
    return record;
}

}  // namespace vellox::link
