#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vellox::framing {

// One pen sample as the iPad sends it: exactly 36 little-endian bytes starting with the magic
// "0XLV" on the wire. A USB link payload carries one; a Wi-Fi pen datagram carries one unchanged.
//
//   0  u32 magic 0x564C5830      12 f32 x         (0 left ... 1 right)
//   4  u32 sequence              16 f32 y         (0 top ... 1 bottom)
//   8  u8  kind (0...3)          20 f32 pressure  (0 ... 1)
//   9  u8  stroke (0: none)      24 f32 tiltX     (-1 ... 1)
//  10  u8  flags (bit 0 eraser)  28 f32 tiltY     (-1 ... 1)
//  11  u8  reserved, ignored     32 f32 rotationDegrees (any finite value)
struct SpikePacket {
    enum class Kind : uint8_t {
        hover = 0,          // in range above the surface, not touching
        contact = 1,        // touching the surface
        lift = 2,           // has just left the surface
        exitProximity = 3,  // has left the range of the surface
    };

    // Why bytes are not a pen packet. Decoding reports the first failure in this order: size,
    // magic, kind, finiteness of the six floats, ranges.
    class DecodeError : public std::exception {
    public:
        enum class Reason : uint8_t { wrongSize, unknownKind, notFinite, outOfRange, wrongMagic };

        static DecodeError wrongSize(std::size_t byteCount);
        static DecodeError unknownKind(uint8_t kindByte);
        static DecodeError notFinite(std::string field);
        static DecodeError outOfRange(std::string field);
        static DecodeError wrongMagic();

        Reason reason() const { return reason_; }
        std::size_t byteCount() const { return byteCount_; }  // wrongSize
        uint8_t kindByte() const { return kindByte_; }        // unknownKind
        const std::string& field() const { return field_; }   // notFinite, outOfRange

        const char* what() const noexcept override { return description_.c_str(); }

        bool operator==(const DecodeError& other) const;

    private:
        explicit DecodeError(Reason reason) : reason_(reason) {}

        Reason reason_;
        std::size_t byteCount_ = 0;
        uint8_t kindByte_ = 0;
        std::string field_;
        std::string description_;
    };

    static constexpr uint32_t magic = 0x564C5830;  // "VLX0", most significant byte first
    static constexpr std::size_t byteCount = 36;

    uint32_t sequence = 0;  // grows by one per packet, modulo 2^32
    Kind kind = Kind::hover;
    float x = 0;
    float y = 0;
    float pressure = 0;
    float tiltX = 0;
    float tiltY = 0;
    float rotationDegrees = 0;
    uint8_t stroke = 0;  // the sender's stroke number; 0: none given
    bool eraser = false;

    // Whether the bytes have a pen packet's size and magic (not whether they decode); never
    // throws.
    static bool matches(std::span<const uint8_t> bytes);
    // Throws DecodeError.
    static SpikePacket decode(std::span<const uint8_t> bytes);
    // Nothing when decode would throw; never throws.
    static std::optional<SpikePacket> decodeOrNil(std::span<const uint8_t> bytes);

    // Writes the fields as they are, unchecked.
    std::vector<uint8_t> encode() const;

    // A NaN field never compares equal; a decoded packet never holds one.
    bool operator==(const SpikePacket&) const = default;
};

inline constexpr std::array<SpikePacket::Kind, 4> allSpikePacketKinds = {
    SpikePacket::Kind::hover, SpikePacket::Kind::contact, SpikePacket::Kind::lift,
    SpikePacket::Kind::exitProximity};

}  // namespace vellox::framing
