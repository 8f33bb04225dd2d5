/*
 * Checks the byte format of control records and how a stream of them is cut back into records. A
 * record is a 4-byte header (type, a reserved zero, the payload length with its low byte first)
 * followed by the payload. Encoding and decoding are tested against each other, against fixed
 * bytes and against bad fields, where the order of the checks decides which error is reported.
 * ControlDeframer is then fed the same records in chunks of various sizes; after its first failure
 * it stays failed.
 */
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/ControlDeframer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::link;
using Record = ControlRecord;

namespace {

std::vector<uint8_t> nonce(uint8_t fill) {
    return std::vector<uint8_t>(32, fill);
}

// Gives back the error that encode throws. If nothing is thrown it records a failure and returns
// truncated, which no encode case expects, so the caller's comparison fails too and prints the
// case.
LinkWireError encodeError(const Record& record) {
    try {
        record.encode();
    } catch (const LinkWireError& error) {
        return error;
    }
    ADD_FAILURE() << "encoded";
    return LinkWireError::truncated();
}

// The counterpart of encodeError for decode; no decode case expects truncated either.
LinkWireError decodeError(const std::vector<uint8_t>& bytes) {
    try {
        Record::decode(bytes);
    } catch (const LinkWireError& error) {
        return error;
    }
    ADD_FAILURE() << "decoded";
    return LinkWireError::truncated();
}

// Builds a record by hand, without the checks of encode, so that payloads encode would refuse can
// reach decode. The length is split low byte first: 256 becomes 0, 1.
std::vector<uint8_t> record(uint8_t type, std::vector<uint8_t> payload) {
    std::vector<uint8_t> bytes = {type, 0, static_cast<uint8_t>(payload.size()),
                                  static_cast<uint8_t>(payload.size() >> 8)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Sample records shared by the round-trip and stream tests. They include a HelloAck with and
// without a chosen version, and a command of 256 bytes, the largest allowed, whose length needs
// the high byte. A new record type should be added here to be covered by both tests.
std::vector<Record> everyCase() {
    return {
        Record{Record::Hello{{1, 7}, 1200}},
        Record{Record::HelloAck{Record::HelloResult::accepted, 5, {1, 7}, 1200}},
        Record{Record::HelloAck{Record::HelloResult::controllerBusy, std::nullopt, {2, 7}, 0}},
        Record{Record::Ping{7, 0x0102030405060708}},
        Record{Record::Pong{7, 99}},
        Record{Record::Goodbye{Record::GoodbyeReason::shutdown}},
        Record{Record::Command{{'V', 'L', 'X', 'F', 1}}},
        Record{Record::Command{std::vector<uint8_t>(256, 9)}},
        Record{PairRequest{{2, 7}, PairingMethod::qr, nonce(1)}},
        Record{Record::PairChallenge{2, nonce(2)}},
        Record{Record::PairProof{nonce(3)}},
        Record{PairResult::wrongCode(4)},
        Record{Record::PenTransition{std::vector<uint8_t>(56, 4)}},
        Record{AllowRequest({7, 7}, nonce(5), "Kitchen iPad")},
        Record{Record::AllowChallenge{7, nonce(6)}},
        Record{Record::AllowReveal{nonce(7)}},
        Record{AllowResult::accepted(nonce(8))},
    };
}

}  // namespace

TEST(ControlRecord, EveryCaseRoundTrips) {
    for (const auto& original : everyCase()) {
        auto bytes = original.encode();
        EXPECT_EQ(bytes[0], static_cast<uint8_t>(original.typeID()));
        EXPECT_EQ(Record::decode(bytes), original) << int(bytes[0]);
        // Types whose length varies, such as command, have no fixed length and skip this check.
        // The fixed length counts the payload alone, hence the header is added.
        if (auto fixed = Record::fixedLength(original.typeID())) {
            EXPECT_EQ(bytes.size(), *fixed + Record::headerLength);
        }
    }
}

TEST(ControlRecord, HelloBytes) {
    // Type 1, reserved 0, length 4, versions 1 to 7, then 1200 low byte first: 176 + 4 × 256.
    EXPECT_EQ((Record{Record::Hello{{1, 7}, 1200}}.encode()),
              (std::vector<uint8_t>{1, 0, 4, 0, 1, 7, 176, 4}));
}

TEST(ControlRecord, EncodeRefusals) {
    using HR = Record::HelloResult;
    struct Case {
        Record record;
        LinkWireError error;
    };
    // The HelloAck rows tie its fields together: an accepted one needs a chosen version within the
    // offered range and a datagram payload of at least 56, while other results must not name a
    // version. The accepted row without a version also has payload 0, and the version is what gets
    // reported. In wrongLength the expected length comes first; in payloadTooLarge the actual one
    // does. An empty command is refused here with payloadTooLarge(0, 256), whereas readHeader
    // reports wrongLength(1, 0).
    const Case cases[] = {
        {Record{Record::Hello{{0, 7}, 1200}}, LinkWireError::invalidField("versions")},
        {Record{Record::HelloAck{HR::versionUnsupported, std::nullopt, {1, 7}, 1}},
         LinkWireError::invalidField("maxDatagramPayload")},
        {Record{Record::HelloAck{HR::accepted, 3, {1, 7}, 55}},
         LinkWireError::invalidField("maxDatagramPayload")},
        {Record{Record::HelloAck{HR::accepted, std::nullopt, {1, 7}, 0}},
         LinkWireError::invalidField("chosenVersion")},
        {Record{Record::HelloAck{HR::pairingRequired, 3, {1, 7}, 1200}},
         LinkWireError::invalidField("chosenVersion")},
        {Record{Record::HelloAck{HR::accepted, 8, {1, 7}, 1200}},
         LinkWireError::invalidField("chosenVersion")},
        {Record{Record::Command{std::vector<uint8_t>(257, 1)}},
         LinkWireError::payloadTooLarge(257, 256)},
        {Record{Record::Command{}}, LinkWireError::payloadTooLarge(0, 256)},
        {Record{PairRequest{{0, 7}, PairingMethod::code, nonce(1)}},
         LinkWireError::invalidField("versions")},
        {Record{PairRequest{{2, 7}, PairingMethod::code, std::vector<uint8_t>(31, 1)}},
         LinkWireError::invalidField("nonce")},
        {Record{Record::PairChallenge{0, nonce(1)}}, LinkWireError::invalidField("version")},
        {Record{Record::AllowChallenge{7, std::vector<uint8_t>(33, 1)}},
         LinkWireError::invalidField("nonce")},
        {Record{Record::PairProof{std::vector<uint8_t>(31, 1)}},
         LinkWireError::invalidField("proof")},
        {Record{Record::AllowReveal{{}}}, LinkWireError::invalidField("nonce")},
        {Record{Record::PenTransition{std::vector<uint8_t>(55, 1)}},
         LinkWireError::wrongLength(56, 55)},
        {Record{PairResult::accepted(std::vector<uint8_t>(31, 1))},
         LinkWireError::invalidField("confirmation")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeError(c.record), c.error) << c.error.text();
    }
}

TEST(ControlRecord, HeaderRefusalsInOrder) {
    struct Case {
        std::vector<uint8_t> header;
        LinkWireError error;
    };
    // Several rows break two rules at once to pin which is checked first. Three bytes are too few
    // for a header. The lengths are low byte first, so 1, 1 is 257. Type 10 varies between 36 and
    // 99 bytes: below that range the error is wrongLength with the minimum, above it
    // payloadTooLarge with the maximum.
    const Case cases[] = {
        {{3, 0, 12}, LinkWireError::truncated()},
        {{14, 1, 0, 0}, LinkWireError::unknownType(14)},  // type before reserved
        {{0, 0, 0, 0}, LinkWireError::unknownType(0)},
        {{3, 1, 99, 0}, LinkWireError::reservedBitsSet()},  // reserved before length
        {{3, 0, 13, 0}, LinkWireError::wrongLength(12, 13)},
        {{16, 0, 1, 1}, LinkWireError::payloadTooLarge(257, 256)},
        {{16, 0, 0, 0}, LinkWireError::wrongLength(1, 0)},
        {{10, 0, 35, 0}, LinkWireError::wrongLength(36, 35)},
        {{10, 0, 100, 0}, LinkWireError::payloadTooLarge(100, 99)},
    };
    for (const auto& c : cases) {
        try {
            Record::readHeader(c.header);
            ADD_FAILURE() << c.error.text();
        } catch (const LinkWireError& error) {
            EXPECT_EQ(error, c.error) << error.text();
        }
    }
    // The largest command passes: 0 + 1 × 256. The header is judged by itself, with no payload
    // behind it.
    EXPECT_EQ(Record::readHeader(std::vector<uint8_t>{16, 0, 0, 1}),
              (Record::Header{Record::TypeID::command, 256}));
}

TEST(ControlRecord, DecodeRefusals) {
    auto pingPayload = std::vector<uint8_t>(12, 0);
    auto withTail = record(3, pingPayload);
    // One byte beyond what the header announces. decode compares whole records, so the error reads
    // 16 and 17, header included, not 12 and 13.
    withTail.push_back(0);
    auto allowWithTrailing = record(10, {7, 7});
    {
        auto& a = allowWithTrailing;
        a.insert(a.end(), 32, 0);
        // The name length says 2 but three letters follow, leaving one byte over.
        a.push_back(2);
        a.push_back('a');
        a.push_back('b');
        a.push_back('c');
        // The header length is corrected to the payload's real size, 2 + 32 + 1 + 3 = 38. With the
        // old value the record would already fail on its length, and the leftover byte inside the
        // payload would never be tested.
        a[2] = static_cast<uint8_t>(a.size() - 4);
    }
    struct Case {
        std::vector<uint8_t> bytes;
        LinkWireError error;
    };
    // A HelloAck payload is result, chosen version (0 for none), lowest and highest version, then
    // the datagram payload in two bytes. So {0, 0, 1, 7, 0, 0} is accepted without a version, and
    // {0, 8, 1, 7, 56, 0} chooses 8 outside 1 to 7. A range must not start at 0 nor run backwards,
    // as 3 to 2 does.
    const Case cases[] = {
        {withTail, LinkWireError::wrongLength(16, 17)},
        {record(1, {0, 7, 0xB0, 4}), LinkWireError::invalidField("versions")},
        {record(1, {3, 2, 0xB0, 4}), LinkWireError::invalidField("versions")},
        {record(2, {5, 0, 9, 7, 0, 0}), LinkWireError::invalidField("result")},  // before versions
        {record(2, {1, 0, 1, 7, 1, 0}), LinkWireError::invalidField("maxDatagramPayload")},
        {record(2, {0, 3, 1, 7, 55, 0}), LinkWireError::invalidField("maxDatagramPayload")},
        {record(2, {0, 0, 1, 7, 0, 0}), LinkWireError::invalidField("chosenVersion")},
        {record(2, {4, 3, 1, 7, 56, 0}), LinkWireError::invalidField("chosenVersion")},
        {record(2, {0, 8, 1, 7, 56, 0}), LinkWireError::invalidField("chosenVersion")},
        {record(5, {0}), LinkWireError::invalidField("goodbye")},
        {record(5, {6}), LinkWireError::invalidField("goodbye")},
        {record(6,
                [] {
                    // The versions 2 to 7 are valid and the nonce has its full 32 bytes, so the
                    // method byte 3 is the one thing to refuse.
                    std::vector<uint8_t> p = {2, 7, 3};
                    p.insert(p.end(), 32, 0);
                    return p;
                }()),
         LinkWireError::invalidField("method")},
        {record(7,
                [] {
                    std::vector<uint8_t> p = {0};
                    p.insert(p.end(), 32, 0);
                    return p;
                }()),
         LinkWireError::invalidField("version")},
        {allowWithTrailing, LinkWireError::trailingBytes(1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeError(c.bytes), c.error) << c.error.text();
    }
    // The counterpart of the refused row with 55: a payload of 56 is just large enough.
    EXPECT_EQ(Record::decode(record(2, {0, 3, 1, 7, 56, 0})),
              (Record{Record::HelloAck{Record::HelloResult::accepted, 3, {1, 7}, 56}}));
}

TEST(ControlDeframer, ByteAtATime) {
    auto ping = Record{Record::Ping{1, 2}}.encode();
    ASSERT_EQ(ping.size(), 16u);
    ControlDeframer deframer;
    // Stops before the last byte. The first 15 bytes, header included, must give neither a record
    // nor a failure.
    for (std::size_t i = 0; i + 1 < ping.size(); ++i) {
        auto out = deframer.push(std::span(&ping[i], 1));
        EXPECT_TRUE(out.records.empty());
        EXPECT_FALSE(out.failure);
    }
    auto out = deframer.push(std::span(&ping.back(), 1));
    EXPECT_EQ(out.records, (std::vector<Record>{Record{Record::Ping{1, 2}}}));
    // A finished record leaves nothing behind to be mistaken for the start of the next.
    EXPECT_EQ(deframer.buffered(), 0u);
}

TEST(ControlDeframer, SeveralRecordsAndSplits) {
    auto all = everyCase();
    std::vector<uint8_t> stream;
    for (const auto& r : all) {
        auto bytes = r.encode();
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // One chunk, then chunks of 7 bytes: the same records in order either way.
    ControlDeframer whole;
    EXPECT_EQ(whole.push(stream).records, all);

    ControlDeframer pieces;
    std::vector<Record> got;
    // Seven does not match the record sizes, so cuts fall inside headers as well as payloads, and
    // one chunk can end a record and begin another. The last chunk may be shorter, hence the min.
    for (std::size_t i = 0; i < stream.size(); i += 7) {
        auto out =
            pieces.push(std::span(stream).subspan(i, std::min<std::size_t>(7, stream.size() - i)));
        EXPECT_FALSE(out.failure);
        got.insert(got.end(), out.records.begin(), out.records.end());
        // What waits for more bytes stays bounded however the stream is cut.
        EXPECT_LE(pieces.buffered(), ControlDeframer::maxBufferBytes);
    }
    EXPECT_EQ(got, all);

    // A record split across three chunks comes out on the third.
    auto goodbye = Record{Record::Goodbye{Record::GoodbyeReason::timeout}}.encode();
    // The record is 5 bytes, cut 2 + 2 + 1: half a header, the rest of it, then the one payload
    // byte.
    ControlDeframer three;
    EXPECT_TRUE(three.push(std::span(goodbye).first(2)).records.empty());
    EXPECT_TRUE(three.push(std::span(goodbye).subspan(2, 2)).records.empty());
    EXPECT_EQ(three.push(std::span(goodbye).subspan(4)).records.size(), 1u);
}

TEST(ControlDeframer, FailureKeepsEarlierRecordsAndSticks) {
    auto stream = Record{Record::Ping{5, 6}}.encode();
    // A second header with the unknown type 200, followed by the 12 bytes it announces. The type
    // alone must fail it, as the record is otherwise complete.
    stream.insert(stream.end(), {200, 0, 12, 0});
    stream.insert(stream.end(), 12, 0);
    ControlDeframer deframer;
    auto out = deframer.push(stream);
    // One push can return both records and a failure, so a caller must handle the records even
    // when failure is set.
    EXPECT_EQ(out.records, (std::vector<Record>{Record{Record::Ping{5, 6}}}));
    EXPECT_EQ(out.failure, LinkWireError::unknownType(200));
    EXPECT_EQ(deframer.buffered(), 0u);

    // A valid record after the failure is not read: once a header is wrong, the start of the next
    // record can no longer be relied on. The first error is reported again.
    auto later = deframer.push(Record{Record::Ping{7, 8}}.encode());
    EXPECT_TRUE(later.records.empty());
    EXPECT_EQ(later.failure, LinkWireError::unknownType(200));
}

TEST(ControlDeframer, HeaderFailsOnItsFourthByte) {
    ControlDeframer deframer;
    const uint8_t header[] = {200, 0, 12};
    // The type is already wrong in the first byte, but nothing is judged until the header is
    // whole.
    EXPECT_FALSE(deframer.push(header).failure);
    const uint8_t last[] = {0};
    EXPECT_EQ(deframer.push(last).failure, LinkWireError::unknownType(200));

    ControlDeframer length;
    // The length is 0x0110, or 272. It is refused from the header alone, before any of the payload
    // is waited for.
    const uint8_t bigCommand[] = {16, 0, 0x10, 0x01};
    EXPECT_EQ(length.push(bigCommand).failure, LinkWireError::payloadTooLarge(272, 256));

    // A payload that fails to decode fails once the record is whole.
    ControlDeframer payload;
    auto bad = record(5, {9});
    EXPECT_EQ(payload.push(bad).failure, LinkWireError::invalidField("goodbye"));
}
