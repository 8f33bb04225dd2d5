/*
 * Fixes the bytes of the usbmux exchange from the bottom up: the 16-byte header, the packets cut
 * from a stream, the XML text, and finally whole requests that join header and text. Malformed
 * headers are built field by field and must be refused with one particular error. The expected XML
 * payloads are framed by the same two constants, so a change in that frame shows in the plist and
 * request tests alike. Each test makes its own data and decoder, so their order does not matter.
 */
#include "VelloxUSB/UsbmuxWire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::usb;

namespace {

// Fields are set one by one because the two-argument constructor adds the header size to its
// length. Here the length is the total exactly as it will stand in the bytes, which lets a test
// write impossible values.
std::vector<uint8_t> headerBytes(uint32_t length, uint32_t version, uint32_t message,
                                 uint32_t tag) {
    UsbmuxHeader h;
    h.length = length;
    h.version = version;
    h.message = message;
    h.tag = tag;
    auto b = h.bytes();
    return {b.begin(), b.end()};
}

std::string asText(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Compared byte for byte, so line breaks and the absence of indentation before the dictionary
// count as part of the format.
const std::string prologue = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                             "<plist version=\"1.0\">\n"
                             "<dict>\n";
const std::string epilogue = "</dict>\n</plist>\n";

}  // namespace

TEST(UsbmuxHeader, WritesFourLittleEndianFields) {
    // The first argument counts payload bytes and the stored length adds the 16 of the header: 300
    // becomes 316, or 0x013c, written as 3c 01 00 00. The tag 0x01020304 likewise comes out lowest
    // byte first.
    UsbmuxHeader header(300, 0x01020304);
    EXPECT_EQ(header.length, 316u);
    auto b = header.bytes();
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()),
              (std::vector<uint8_t>{0x3c, 0x01, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(UsbmuxHeader::parse(b), header);
}

TEST(UsbmuxHeader, ChecksCountLengthVersionThenMessageType) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::optional<UsbmuxError> error;
    };
    // For an input that is not 16 bytes long, badLength carries the number of bytes given;
    // otherwise it carries the length field. Valid totals run from 17 to 65536. Rows with several
    // faults fix the order: 0xFFFFFFFF with version 2 and message 7 reports the length. No error
    // means that parsing must succeed.
    const std::vector<Case> cases = {
        {std::vector<uint8_t>(12, 0), UsbmuxError::badLength(12)},
        {std::vector<uint8_t>(17, 0), UsbmuxError::badLength(17)},
        {headerBytes(16, 1, 8, 0), UsbmuxError::badLength(16)},  // empty payload
        {headerBytes(17, 1, 8, 0), std::nullopt},
        {headerBytes(65'536, 1, 8, 0), std::nullopt},
        {headerBytes(65'537, 1, 8, 0), UsbmuxError::badLength(65'537)},
        {headerBytes(0xFFFFFFFF, 2, 7, 0), UsbmuxError::badLength(0xFFFFFFFF)},
        {headerBytes(100, 2, 7, 0), UsbmuxError::badVersion(2)},  // version before message type
        {headerBytes(100, 1, 7, 0), UsbmuxError::badMessageType(7)},
        {headerBytes(100, 1, 8, 0xDEADBEEF), std::nullopt},  // any tag
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The rows have no names, so the index is what identifies a failing one.
        SCOPED_TRACE(i);
        try {
            UsbmuxHeader::parse(cases[i].bytes);
            EXPECT_FALSE(cases[i].error);
        } catch (const UsbmuxError& error) {
            // Stops the test before the next line would dereference an empty optional, as when a
            // header meant to be valid throws.
            ASSERT_TRUE(cases[i].error);
            EXPECT_EQ(error, *cases[i].error);
        }
    }
}

TEST(UsbmuxError, CaseFormTexts) {
    // what returns a C string, so the characters must be compared, not the pointers.
    EXPECT_STREQ(UsbmuxError::badLength(12).what(), "badLength(12)");
    EXPECT_EQ(UsbmuxError::badVersion(2).text(), "badVersion(2)");
    EXPECT_EQ(UsbmuxError::badMessageType(7).text(), "badMessageType(7)");
    EXPECT_EQ(UsbmuxError::missingKey("Number").text(), "missingKey(\"Number\")");
    EXPECT_EQ(UsbmuxError::badValue("Properties.DeviceID").text(),
              "badValue(\"Properties.DeviceID\")");
    EXPECT_EQ(UsbmuxError::notAPlist().text(), "notAPlist");
}

// The packets take 19 and 17 bytes, 36 together. A push gives back at most one packet and moves
// the front of the caller's slice past the bytes it used, which is why the slice is a named
// variable.
TEST(UsbmuxPacketDecoder, CutsPacketsFromAnyPieces) {
    auto one = UsbmuxPacket{1, {'a', 'b', 'c'}}.bytes();
    auto two = UsbmuxPacket{7, {'x'}}.bytes();
    std::vector<uint8_t> stream = one;
    stream.insert(stream.end(), two.begin(), two.end());

    // Two packets in one chunk: two successive pushes on the same slice.
    {
        UsbmuxPacketDecoder decoder;
        std::span<const uint8_t> slice(stream);
        EXPECT_EQ(decoder.push(slice), (UsbmuxPacket{1, {'a', 'b', 'c'}}));
        EXPECT_EQ(decoder.push(slice), (UsbmuxPacket{7, {'x'}}));
        EXPECT_FALSE(decoder.push(slice));
        EXPECT_TRUE(slice.empty());
    }
    // Every cut of the stream into three chunks gives the same two packets.
    for (std::size_t a = 0; a <= stream.size(); ++a) {
        // Starting b at a and letting both reach the end includes empty chunks, so 36 bytes give
        // 703 cuts. Cuts inside either header or payload are among them.
        for (std::size_t b = a; b <= stream.size(); ++b) {
            // A fresh decoder for each cut, since one must carry partial bytes across its three
            // chunks but not into the next cut.
            UsbmuxPacketDecoder decoder;
            std::vector<UsbmuxPacket> packets;
            // The first pair spells out its type, from which the two braced ones take theirs.
            for (auto [from, to] : {std::pair{std::size_t{0}, a}, {a, b}, {b, stream.size()}}) {
                std::span<const uint8_t> slice(stream.data() + from, to - from);
                // Loops because one chunk may complete both packets; an empty result means that
                // the decoder needs more bytes.
                while (auto packet = decoder.push(slice))
                    packets.push_back(*packet);
            }
            // Must hold before the second packet is indexed below.
            ASSERT_EQ(packets.size(), 2u) << a << " " << b;
            EXPECT_EQ(packets[1], (UsbmuxPacket{7, {'x'}}));
        }
    }
}

TEST(UsbmuxPacketDecoder, KeepsTheHeaderWhenAChunkEndsRightAfterIt) {
    auto bytes = UsbmuxPacket{2, {'p', 'q'}}.bytes();
    UsbmuxPacketDecoder decoder;
    std::span<const uint8_t> head(bytes.data(), 16);
    EXPECT_FALSE(decoder.push(head));
    // The header is already parsed although no payload byte has come, and its 16 bytes stay in the
    // buffer. Once the payload completes the packet, the header is cleared for the next one.
    ASSERT_TRUE(decoder.header());
    EXPECT_EQ(decoder.buffer().size(), 16u);
    std::span<const uint8_t> rest(bytes.data() + 16, 2);
    EXPECT_EQ(decoder.push(rest), (UsbmuxPacket{2, {'p', 'q'}}));
    EXPECT_FALSE(decoder.header());
}

TEST(UsbmuxPacketDecoder, AHeaderErrorEmptiesTheDecoder) {
    // A length of 16 leaves no room for a payload, so this header is refused. The extra byte after
    // it shows where consumption stops.
    auto bytes = headerBytes(16, 1, 8, 0);
    bytes.push_back(0xAA);
    UsbmuxPacketDecoder decoder;
    std::span<const uint8_t> slice(bytes);
    EXPECT_THROW(decoder.push(slice), UsbmuxError);
    EXPECT_TRUE(decoder.buffer().empty());
    EXPECT_FALSE(decoder.header());
    EXPECT_EQ(slice.size(), 1u);  // bytes after the bad header are not consumed
}

// Entries keep the order given, Zeta before Alpha, so nothing is sorted. An empty list leaves the
// dictionary's two lines with nothing between them.
TEST(UsbmuxPlist, WritesTheExactText) {
    EXPECT_EQ(asText(UsbmuxPlist::encode({})), prologue + epilogue);
    EXPECT_EQ(asText(UsbmuxPlist::encode(
                  {{"Zeta", std::string("z")}, {"Alpha", int64_t{-42}}, {"Mid", int64_t{0}}})),
              prologue +
                  "\t<key>Zeta</key>\n\t<string>z</string>\n"
                  "\t<key>Alpha</key>\n\t<integer>-42</integer>\n"
                  "\t<key>Mid</key>\n\t<integer>0</integer>\n" +
                  epilogue);
}

// Were the angles replaced first, the ampersands of their new entities would be escaped a second
// time. Input that already looks escaped is treated as plain text and escaped again.
TEST(UsbmuxPlist, EscapesAmpersandFirstThenAngles) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{
             {"<&", "&lt;&amp;"},
             {"a&b", "a&amp;b"},
             {"x>y<z", "x&gt;y&lt;z"},
             {"&amp;", "&amp;amp;"},
             {"\"quote' \t\x01 é", "\"quote' \t\x01 é"},  // left as they are
         }) {
        EXPECT_EQ(UsbmuxPlist::escape(c.in), c.out);
    }
    // Keys go through the same escaping as string values.
    EXPECT_EQ(asText(UsbmuxPlist::encode({{"K<", std::string("<&")}})),
              prologue + "\t<key>K&lt;</key>\n\t<string>&lt;&amp;</string>\n" + epilogue);
}

TEST(UsbmuxRequest, ListenPacket) {
    auto packet = UsbmuxRequest::listen("Vellox", "vellox-usb-1");
    std::string payload = prologue +
                          "\t<key>ClientVersionString</key>\n\t<string>vellox-usb-1</string>\n"
                          "\t<key>MessageType</key>\n\t<string>Listen</string>\n"
                          "\t<key>ProgName</key>\n\t<string>Vellox</string>\n" +
                          epilogue;
    // Checked first, and fatally, because the lines below cut 16 bytes off the front.
    ASSERT_EQ(packet.size(), 16 + payload.size());
    // The header is cut out exactly, since parse refuses any other number of bytes.
    auto header = UsbmuxHeader::parse(std::span<const uint8_t>(packet).first(16));
    EXPECT_EQ(header.length, 16 + payload.size());
    EXPECT_EQ(header.version, 1u);
    EXPECT_EQ(header.message, 8u);
    EXPECT_EQ(header.tag, 1u);
    EXPECT_EQ(std::string(packet.begin() + 16, packet.end()), payload);
}

// The port's two bytes change places before it is written as a decimal number: 47281 is 0xB8B1,
// swapped 0xB1B8, which is 45496. The device id is written unchanged, and the tag is 2 where a
// listen request has 1.
TEST(UsbmuxRequest, ConnectPacketSwapsThePortBytes) {
    auto packet = UsbmuxRequest::connect(3, 47281, "Vellox", "vellox-usb-1");
    std::string payload = prologue +
                          "\t<key>ClientVersionString</key>\n\t<string>vellox-usb-1</string>\n"
                          "\t<key>DeviceID</key>\n\t<integer>3</integer>\n"
                          "\t<key>MessageType</key>\n\t<string>Connect</string>\n"
                          "\t<key>PortNumber</key>\n\t<integer>45496</integer>\n"
                          "\t<key>ProgName</key>\n\t<string>Vellox</string>\n" +
                          epilogue;
    EXPECT_EQ(std::string(packet.begin() + 16, packet.end()), payload);
    EXPECT_EQ(UsbmuxHeader::parse(std::span<const uint8_t>(packet).first(16)).tag, 2u);

    auto other = UsbmuxRequest::connect(1, 0x1234, "P", "V");
    EXPECT_NE(std::string(other.begin(), other.end()).find("<integer>13330</integer>"),
              std::string::npos);  // 0x3412
}
