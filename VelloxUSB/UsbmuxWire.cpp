/*
 * Builds outgoing usbmuxd request packets and cuts incoming bytes back into packets. A request
 * goes from listen or connect through UsbmuxPlist::encode, which writes the XML, to
 * UsbmuxPacket::bytes, which puts a UsbmuxHeader in front. In the other direction
 * UsbmuxPacketDecoder gathers a header first, has UsbmuxHeader::parse check it, and only then uses
 * its length to gather the payload. Payloads are handed on as raw bytes; nothing here reads a
 * property list.
 */
#include "VelloxUSB/UsbmuxWire.h"

#include <algorithm>
#include <string_view>

namespace vellox::usb {

namespace {

// Built from shifts, so the result depends on neither the host's byte order nor alignment: bytes
// 10 00 01 00 (hex) give 0x00010010. The span is not checked, so the caller must ensure that four
// bytes follow offset.
uint32_t readLE32(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void writeLE32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string caseText(UsbmuxError::Kind kind, int64_t number, const std::string& key) {
    switch (kind) {
    case UsbmuxError::Kind::badLength: return "badLength(" + std::to_string(number) + ")";
    case UsbmuxError::Kind::badVersion: return "badVersion(" + std::to_string(number) + ")";
    case UsbmuxError::Kind::badMessageType: return "badMessageType(" + std::to_string(number) + ")";
    case UsbmuxError::Kind::missingKey: return "missingKey(\"" + key + "\")";
    case UsbmuxError::Kind::badValue: return "badValue(\"" + key + "\")";
    case UsbmuxError::Kind::notAPlist: return "notAPlist";
    }
    // Reached only for a value outside the enum. With no default label above, the compiler can
    // warn when a new Kind has no case.
    return "notAPlist";
}

std::vector<uint8_t> packet(const UsbmuxPlist::Pairs& pairs, uint32_t tag) {
    return UsbmuxPacket{tag, UsbmuxPlist::encode(pairs)}.bytes();
}

}  // namespace

// The text is built from the members because the key parameter has already been moved from. This
// relies on text_ being declared last, since members are initialised in declaration order.
UsbmuxError::UsbmuxError(Kind kind, int64_t number, std::string key)
    : kind_(kind), number_(number), key_(std::move(key)), text_(caseText(kind_, number_, key_)) {}

UsbmuxHeader::UsbmuxHeader(std::size_t payloadCount, uint32_t tag)
    : length(static_cast<uint32_t>(size + payloadCount)), tag(tag) {}

std::array<uint8_t, UsbmuxHeader::size> UsbmuxHeader::bytes() const {
    std::array<uint8_t, size> out{};
    writeLE32(out.data(), length);
    writeLE32(out.data() + 4, version);
    writeLE32(out.data() + 8, message);
    writeLE32(out.data() + 12, tag);
    return out;
}

UsbmuxHeader UsbmuxHeader::parse(std::span<const uint8_t> bytes) {
    // Makes the fixed offsets below valid for readLE32.
    if (bytes.size() != size) throw UsbmuxError::badLength(static_cast<int64_t>(bytes.size()));
    UsbmuxHeader header;
    header.length = readLE32(bytes, 0);
    header.version = readLE32(bytes, 4);
    header.message = readLE32(bytes, 8);
    header.tag = readLE32(bytes, 12);
    // A length equal to the header size is refused as well, so a packet without payload does not
    // pass. The upper bound limits how much the decoder gathers for one packet.
    if (header.length <= size || header.length > maxLength)
        throw UsbmuxError::badLength(header.length);
    if (header.version != currentVersion) throw UsbmuxError::badVersion(header.version);
    if (header.message != plistMessage) throw UsbmuxError::badMessageType(header.message);
    return header;
}

std::vector<uint8_t> UsbmuxPacket::bytes() const {
    auto header = UsbmuxHeader(payload.size(), tag).bytes();
    std::vector<uint8_t> out(header.size() + payload.size());
    std::copy(header.begin(), header.end(), out.begin());
    std::copy(payload.begin(), payload.end(),
              out.begin() + static_cast<std::ptrdiff_t>(header.size()));
    return out;
}

// Two stages share buffer_: the target is 16 bytes until header_ is set, then the whole packet,
// header included. If a 20-byte packet arrives as 10 and 10 bytes, the first call stores 10 and
// returns nothing; the second takes 6, parses the header, takes the last 4 and returns the packet.
std::optional<UsbmuxPacket> UsbmuxPacketDecoder::push(std::span<const uint8_t>& slice) {
    while (!slice.empty()) {
        std::size_t target = header_ ? header_->length : UsbmuxHeader::size;
        // Stops at the target, so bytes of a following packet stay in the caller's slice.
        std::size_t take = std::min(target - buffer_.size(), slice.size());
        buffer_.insert(buffer_.end(), slice.begin(),
                       slice.begin() + static_cast<std::ptrdiff_t>(take));
        slice = slice.subspan(take);
        if (buffer_.size() < target) continue;
        if (!header_) {
            try {
                header_ = UsbmuxHeader::parse(buffer_);
            } catch (...) {
                // If the refused 16 bytes stayed, the next push would find its target already
                // reached and parse them again.
                buffer_.clear();
                throw;
            }
            continue;
        }
        UsbmuxPacket packet{header_->tag, std::vector<uint8_t>(buffer_.begin() + UsbmuxHeader::size,
                                                               buffer_.end())};
        // Both go together, so the next packet starts again with a 16-byte target.
        buffer_.clear();
        header_.reset();
        return packet;
    }
    return std::nullopt;
}

namespace UsbmuxPlist {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the ampersands of the entities written here are not escaped
    // again.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::vector<uint8_t> encode(const Pairs& pairs) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                       "<plist version=\"1.0\">\n"
                       "<dict>\n";
    for (const auto& [key, value] : pairs) {
        text += "\t<key>" + escape(key) + "</key>\n";
        // Value has just two alternatives, so the else branch must hold an int64_t; with a third
        // one, std::get would throw there.
        if (const auto* string = std::get_if<std::string>(&value)) {
            text += "\t<string>" + escape(*string) + "</string>\n";
        } else {
            text += "\t<integer>" + std::to_string(std::get<int64_t>(value)) + "</integer>\n";
        }
    }
    text += "</dict>\n</plist>\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace UsbmuxPlist

namespace UsbmuxRequest {

std::vector<uint8_t> listen(std::string_view progName, std::string_view clientVersion) {
    return packet({{"ClientVersionString", std::string(clientVersion)},
                   {"MessageType", std::string("Listen")},
                   {"ProgName", std::string(progName)}},
                  listenTag);
}

std::vector<uint8_t> connect(int64_t deviceID, uint16_t port, std::string_view progName,
                             std::string_view clientVersion) {
    // usbmuxd reads the port in network byte order out of a little-endian integer.
    auto swapped = static_cast<uint16_t>((port >> 8) | (port << 8));
    // For port 47281 (0xB8B1) the shifts give 0xB8 and 0xB8B100; the cast keeps the low 16 bits of
    // their union, 0xB1B8, which is 45496.
    return packet({{"ClientVersionString", std::string(clientVersion)},
                   {"DeviceID", deviceID},
                   {"MessageType", std::string("Connect")},
                   {"PortNumber", static_cast<int64_t>(swapped)},
                   {"ProgName", std::string(progName)}},
                  connectTag);
}

}  // namespace UsbmuxRequest

}  // namespace vellox::usb
