#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/WireMeasures.h"
#include "TabletProtocol/WireProtocol.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

// The first frames of a framed connection and its keep-alives: the iPad's hello, the Mac's
// answer, ping and pong (which also carry the instants of a clock-offset measurement) and
// goodbye. Constructors and decoders throw WireError, first failing check first.
namespace vellox::protocol {

// A peer's capability flags. Nothing interprets them: every 32-bit value travels unchanged.
struct PeerCapabilities {
    uint32_t rawValue = 0;

    constexpr PeerCapabilities() = default;
    constexpr explicit PeerCapabilities(uint32_t raw) : rawValue(raw) {}

    constexpr bool isEmpty() const { return rawValue == 0; }
    constexpr bool contains(PeerCapabilities other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(PeerCapabilities of) const { return of.contains(*this); }
    constexpr bool isDisjoint(PeerCapabilities with) const {
        return (rawValue & with.rawValue) == 0;
    }
    // True when some bit of the member was not yet present.
    constexpr bool insert(PeerCapabilities member) {
        const bool added = !contains(member);
        rawValue |= member.rawValue;
        return added;
    }
    // True when some bit of the member was present.
    constexpr bool remove(PeerCapabilities member) {
        const bool had = (rawValue & member.rawValue) != 0;
        rawValue &= ~member.rawValue;
        return had;
    }

    constexpr PeerCapabilities operator|(PeerCapabilities o) const {
        return PeerCapabilities(rawValue | o.rawValue);
    }
    constexpr PeerCapabilities operator&(PeerCapabilities o) const {
        return PeerCapabilities(rawValue & o.rawValue);
    }
    constexpr PeerCapabilities operator^(PeerCapabilities o) const {
        return PeerCapabilities(rawValue ^ o.rawValue);
    }
    constexpr PeerCapabilities operator-(PeerCapabilities o) const {
        return PeerCapabilities(rawValue & ~o.rawValue);
    }

    bool operator==(const PeerCapabilities&) const = default;
};

// A closed range of wire versions, lower...upper.
struct WireVersionRange {
    uint8_t lower = 1;
    uint8_t upper = 1;

    constexpr bool contains(uint8_t version) const { return version >= lower && version <= upper; }
    bool operator==(const WireVersionRange&) const = default;
};

// The app version both peers announce: 1...32 bytes of printable ASCII.
const TextRule& appVersionRule();

// Sent by the iPad to open a connection.
//   0 wireMin, 1 wireMax, 2 u32 capabilities, 6 u16 maxDatagramBytes, 8 appVersion (u8 length)
class Hello {
public:
    static constexpr MessageType messageType = MessageType::hello;

    // Throws, in order: the app version's text checks (countOutOfRange / invalidText, field
    // "appVersion"), valueOutOfRange "wireVersions" for a lower bound of 0, valueOutOfRange
    // "maxDatagramBytes" below 1200. A range whose lower bound is above its upper one is
    // inconsistent "wireMin > wireMax" before anything else.
    Hello(WireVersionRange wireVersions, PeerCapabilities capabilities, uint16_t maxDatagramBytes,
          std::string_view appVersion);

    const WireVersionRange& wireVersions() const { return wireVersions_; }
    PeerCapabilities capabilities() const { return capabilities_; }
    uint16_t maxDatagramBytes() const { return maxDatagramBytes_; }
    const BoundedText& appVersion() const { return appVersion_; }

    void encode(WireWriter& writer) const;
    static Hello decode(WireReader& reader);

    bool operator==(const Hello&) const = default;

private:
    Hello(WireVersionRange wireVersions, PeerCapabilities capabilities, uint16_t maxDatagramBytes,
          BoundedText appVersion);

    WireVersionRange wireVersions_;
    PeerCapabilities capabilities_;
    uint16_t maxDatagramBytes_;
    BoundedText appVersion_;
};

enum class HelloResult : uint8_t { accepted = 0, versionUnsupported = 1, controllerBusy = 2 };
std::optional<HelloResult> helloResultFromRaw(uint8_t raw);

// The Mac's answer to a hello. It names a chosen wire version exactly when it accepts.
//   0 result, 1 chosenWireVersion (0 for none), 2 wireMin, 3 wireMax, 4 u32 capabilities,
//   8 u16 maxDatagramBytes, 10 appVersion (u8 length)
class HelloAck {
public:
    static constexpr MessageType messageType = MessageType::helloAck;

    // Throws, in order: the app version's text checks, a reversed range, valueOutOfRange
    // "wireVersions" for a lower bound of 0, the chosen-version rules (inconsistent), then
    // valueOutOfRange "maxDatagramBytes" below 1200.
    HelloAck(HelloResult result, std::optional<uint8_t> chosenWireVersion,
             WireVersionRange wireVersions, PeerCapabilities capabilities,
             uint16_t maxDatagramBytes, std::string_view appVersion);

    HelloResult result() const { return result_; }
    std::optional<uint8_t> chosenWireVersion() const { return chosenWireVersion_; }
    const WireVersionRange& wireVersions() const { return wireVersions_; }
    PeerCapabilities capabilities() const { return capabilities_; }
    uint16_t maxDatagramBytes() const { return maxDatagramBytes_; }
    const BoundedText& appVersion() const { return appVersion_; }

    void encode(WireWriter& writer) const;
    static HelloAck decode(WireReader& reader);

    bool operator==(const HelloAck&) const = default;

private:
    HelloAck(HelloResult result, std::optional<uint8_t> chosenWireVersion,
             WireVersionRange wireVersions, PeerCapabilities capabilities,
             uint16_t maxDatagramBytes, BoundedText appVersion);

    HelloResult result_;
    std::optional<uint8_t> chosenWireVersion_;
    WireVersionRange wireVersions_;
    PeerCapabilities capabilities_;
    uint16_t maxDatagramBytes_;
    BoundedText appVersion_;
};

// A keep-alive; the id matches the answer. 4 bytes.
struct Ping {
    static constexpr MessageType messageType = MessageType::ping;

    uint32_t id = 0;

    void encode(WireWriter& writer) const;
    static Ping decode(WireReader& reader);

    bool operator==(const Ping&) const = default;
};

// The answer to a ping: its id, when it was sent (pinging side's clock) and when it arrived
// (answering side's clock). With the pong's own sentAt and its arrival these are the four
// instants of a clock-offset estimate. 20 bytes.
struct Pong {
    static constexpr MessageType messageType = MessageType::pong;

    uint32_t id = 0;
    MonotonicInstant pingSentAt;
    MonotonicInstant pingReceivedAt;

    void encode(WireWriter& writer) const;
    static Pong decode(WireReader& reader);

    bool operator==(const Pong&) const = default;
};

enum class GoodbyeReason : uint8_t {
    userDisconnect = 1,
    versionMismatch = 2,
    heartbeatTimeout = 4,
    protocolError = 5,
    appBackgrounded = 6,
    replacedBySession = 7,
};
std::optional<GoodbyeReason> goodbyeReasonFromRaw(uint8_t raw);

// Ends the connection. 1 byte: the reason's code.
struct Goodbye {
    static constexpr MessageType messageType = MessageType::goodbye;

    GoodbyeReason reason = GoodbyeReason::userDisconnect;

    void encode(WireWriter& writer) const;
    static Goodbye decode(WireReader& reader);

    bool operator==(const Goodbye&) const = default;
};

}  // namespace vellox::protocol
