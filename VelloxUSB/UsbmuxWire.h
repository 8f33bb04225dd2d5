#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The usbmuxd packet protocol: a 16-byte little-endian header followed by an XML property list.
// Pure codec: no I/O, no clock; the only state is a decoder's partial packet.
namespace vellox::usb {

// Why a usbmuxd header or reply was refused. what() is the case form used in log texts:
// "badLength(12)", "badVersion(2)", "missingKey(\"Number\")", "notAPlist".
class UsbmuxError : public std::exception {
public:
    enum class Kind : uint8_t {
        badLength,
        badVersion,
        badMessageType,
        missingKey,
        badValue,
        notAPlist
    };

    static UsbmuxError badLength(int64_t length) { return {Kind::badLength, length, {}}; }
    static UsbmuxError badVersion(uint32_t version) { return {Kind::badVersion, version, {}}; }
    static UsbmuxError badMessageType(uint32_t type) { return {Kind::badMessageType, type, {}}; }
    static UsbmuxError missingKey(std::string key) { return {Kind::missingKey, 0, std::move(key)}; }
    static UsbmuxError badValue(std::string key) { return {Kind::badValue, 0, std::move(key)}; }
    static UsbmuxError notAPlist() { return {Kind::notAPlist, 0, {}}; }

    Kind kind() const { return kind_; }
    // The carried number of badLength, badVersion and badMessageType.
    int64_t number() const { return number_; }
    // The carried key of missingKey and badValue.
    const std::string& key() const { return key_; }

    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const UsbmuxError& other) const {
        return kind_ == other.kind_ && number_ == other.number_ && key_ == other.key_;
    }

private:
    UsbmuxError(Kind kind, int64_t number, std::string key);

    Kind kind_;
    int64_t number_;
    std::string key_;
    std::string text_;
};

// The 16-byte header of every packet, four little-endian 32-bit fields.
struct UsbmuxHeader {
    uint32_t length = size;  // whole packet: header and payload
    uint32_t version = currentVersion;
    uint32_t message = plistMessage;
    uint32_t tag = 0;  // chosen by the client; usbmuxd repeats it in its Result

    static constexpr std::size_t size = 16;
    static constexpr uint32_t currentVersion = 1;
    static constexpr uint32_t plistMessage = 8;
    static constexpr uint32_t maxLength = 65'536;

    UsbmuxHeader() = default;
    // The header of a property-list packet carrying payloadCount bytes.
    UsbmuxHeader(std::size_t payloadCount, uint32_t tag);

    std::array<uint8_t, size> bytes() const;

    // Checks, in order: 16 bytes, length 17...65,536, version 1, message 8. Throws UsbmuxError.
    static UsbmuxHeader parse(std::span<const uint8_t> bytes);

    bool operator==(const UsbmuxHeader&) const = default;
};

struct UsbmuxPacket {
    uint32_t tag = 0;
    std::vector<uint8_t> payload;

    std::vector<uint8_t> bytes() const;

    bool operator==(const UsbmuxPacket&) const = default;
};

// Cuts packets out of a byte stream that arrives in any pieces.
class UsbmuxPacketDecoder {
public:
    // Consumes bytes from the front of the slice and returns the next complete packet, or nothing
    // when the slice ran out first (the partial packet stays here). Call again with the same slice
    // until it returns nothing. Throws UsbmuxError from the header check, after which the decoder
    // is empty; its owner treats that as the end of the connection.
    std::optional<UsbmuxPacket> push(std::span<const uint8_t>& slice);

    const std::vector<uint8_t>& buffer() const { return buffer_; }
    const std::optional<UsbmuxHeader>& header() const { return header_; }

    bool operator==(const UsbmuxPacketDecoder&) const = default;

private:
    std::vector<uint8_t> buffer_;
    std::optional<UsbmuxHeader> header_;
};

// The property-list writer for requests: a flat dictionary of strings and integers, written as
// the exact text usbmuxd's clients send.
namespace UsbmuxPlist {

using Value = std::variant<std::string, int64_t>;
using Pairs = std::vector<std::pair<std::string, Value>>;

// The pairs in the order given (not sorted), as UTF-8 XML with LF line ends and TAB indents.
std::vector<uint8_t> encode(const Pairs& pairs);

// & then < then > become entities; nothing else is touched.
std::string escape(std::string_view text);

}  // namespace UsbmuxPlist

namespace UsbmuxRequest {

inline constexpr uint32_t listenTag = 1;
inline constexpr uint32_t connectTag = 2;

// The whole Listen packet, header included.
std::vector<uint8_t> listen(std::string_view progName, std::string_view clientVersion);
// The whole Connect packet. The port goes out with its two bytes swapped, as usbmuxd expects
// (47281 is written as 45496).
std::vector<uint8_t> connect(int64_t deviceID, uint16_t port, std::string_view progName,
                             std::string_view clientVersion);

}  // namespace UsbmuxRequest

}  // namespace vellox::usb
