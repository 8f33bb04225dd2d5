/*
 * These tests check the byte form of the pairing messages in both directions. Values are written
 * to a vector and read back through a ByteReader, and hand-built bytes show what the reader
 * refuses and under which field name. The two result types share one shape, a code, a detail and a
 * 32-byte confirmation, with rules on which code may carry which. The request has a variable name
 * at its end, and its writer checks the fields again because they can be changed after
 * construction.
 */
#include "VelloxLink/PairingMessages.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

// This gives 34 bytes whatever the code, because the confirmation's place is filled with zeros
// when the result has none.
std::vector<uint8_t> resultBytes(uint8_t code, uint8_t detail, uint8_t confirmationByte = 0) {
    std::vector<uint8_t> bytes = {code, detail};
    bytes.insert(bytes.end(), 32, confirmationByte);
    return bytes;
}

// The whole error is compared, so a refusal for another reason fails the test too. Reading without
// an exception is reported as a failure that names the expected error.
template <typename Read>
void expectRefused(const std::vector<uint8_t>& bytes, Read read, const LinkWireError& expected) {
    ByteReader reader(bytes);
    try {
        read(reader);
        ADD_FAILURE() << "accepted, expected " << expected.text();
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error, expected) << error.text();
    }
}

// This works for any type with a write method that appends to a vector.
std::vector<uint8_t> written(const auto& value) {
    std::vector<uint8_t> out;
    value.write(out);
    return out;
}

}  // namespace

TEST(PairResult, RoundTripsEveryCase) {
    const std::vector<uint8_t> confirmation(32, 0x5A);
    const PairResult results[] = {
        PairResult::accepted(confirmation),
        PairResult::wrongCode(3),
        PairResult::noOffer(),
        PairResult::lockedOut(200),
        PairResult::bookFull(),
        PairResult::versionUnsupported(),
        PairResult::storageFailed(),
    };
    for (const auto& result : results) {
        auto bytes = written(result);
        ASSERT_EQ(bytes.size(), PairResult::encodedSize);
        ByteReader reader(bytes);
        EXPECT_EQ(PairResult::read(reader), result);
        // Nothing may be left over, or the next message in the same buffer would start at the
        // wrong byte.
        EXPECT_EQ(reader.remaining(), 0u);
    }
    // This ties the round trip to real bytes: code 3, detail 7, then 32 zeros. Without it, a
    // reader and writer that changed in step would still agree.
    EXPECT_EQ(written(PairResult::lockedOut(7)), resultBytes(3, 7));
}

TEST(PairResult, Refusals) {
    auto read = [](ByteReader& r) { PairResult::read(r); };
    // The unknown code is refused first. Then come a detail on a code that has none, a
    // confirmation byte on a code other than accepted, and a detail on accepted itself.
    expectRefused(resultBytes(7, 0), read, LinkWireError::invalidField("pair result"));
    expectRefused(resultBytes(2, 1), read, LinkWireError::invalidField("pair detail"));
    expectRefused(resultBytes(4, 0, 1), read, LinkWireError::invalidField("pair confirmation"));
    expectRefused(resultBytes(0, 3, 9), read, LinkWireError::invalidField("pair detail"));
    // The first input ends before the detail, and the second has only 2 of the 32 confirmation
    // bytes.
    expectRefused({0}, read, LinkWireError::truncated());
    expectRefused({0, 0, 1, 2}, read, LinkWireError::truncated());
    // An all-zero confirmation is for the iPad's MAC check to refuse, not the reader.
    auto zeroBytes = resultBytes(0, 0);
    ByteReader zero(zeroBytes);
    EXPECT_EQ(PairResult::read(zero), PairResult::accepted(std::vector<uint8_t>(32, 0)));

    std::vector<uint8_t> out;
    try {
        PairResult::accepted(std::vector<uint8_t>(31, 1)).write(out);
        FAIL();
    } catch (const LinkWireError& error) {
        // The writing side names the field "confirmation", while the reader's refusals above say
        // "pair confirmation".
        EXPECT_EQ(error, LinkWireError::invalidField("confirmation"));
    }
}

TEST(AllowResult, RoundTripsAndRefusals) {
    const AllowResult results[] = {
        AllowResult::accepted(std::vector<uint8_t>(32, 1)),
        AllowResult::declined(),
        AllowResult::busy(),
        AllowResult::notListening(),
        AllowResult::coolingDown(42),
        AllowResult::expired(),
        AllowResult::bookFull(),
        AllowResult::versionUnsupported(),
        AllowResult::storageFailed(),
    };
    for (const auto& result : results) {
        auto bytes = written(result);
        ByteReader reader(bytes);
        EXPECT_EQ(AllowResult::read(reader), result);
    }

    auto read = [](ByteReader& r) { AllowResult::read(r); };
    // The same rules hold as for PairResult, but the field names start with "allow", so an error
    // tells which message was bad.
    expectRefused(resultBytes(9, 0), read, LinkWireError::invalidField("allow result"));
    expectRefused(resultBytes(1, 1), read, LinkWireError::invalidField("allow detail"));
    expectRefused(resultBytes(3, 0, 1), read, LinkWireError::invalidField("allow confirmation"));
    expectRefused(resultBytes(0, 1, 1), read, LinkWireError::invalidField("allow detail"));
    auto coolingBytes = resultBytes(4, 0);
    ByteReader cooling(coolingBytes);
    // A detail of zero is valid for a code that carries seconds; it is not taken as a missing
    // value.
    EXPECT_EQ(AllowResult::read(cooling), AllowResult::coolingDown(0));

    std::vector<uint8_t> out;
    EXPECT_THROW(AllowResult::accepted(std::vector<uint8_t>(31, 1)).write(out), LinkWireError);
}

TEST(AllowRequest, CleansTheNameAndRoundTrips) {
    AllowRequest request({7, 9}, std::vector<uint8_t>(32, 0xC0), "Anna's\tiPad");
    // The tab is removed without a space in its place. In the next check nothing is left after
    // cleaning, so the name falls back to "iPad".
    EXPECT_EQ(request.name, "Anna'siPad");
    EXPECT_EQ(AllowRequest({7, 7}, std::vector<uint8_t>(32, 0), "\n\x01").name, "iPad");

    auto bytes = written(request);
    ASSERT_EQ(bytes.size(), AllowRequest::minBytes + request.name.size());
    // Two version bytes and the 32-byte commitment come first, which puts the name's length at
    // index 34.
    EXPECT_EQ(bytes[34], request.name.size());
    ByteReader reader(bytes);
    EXPECT_EQ(AllowRequest::read(reader), request);

    // The constructor has to shorten these 80 bytes, since write refuses a name of even 65 (see
    // WriterRefusals).
    AllowRequest longest({7, 7}, std::vector<uint8_t>(32, 0), std::string(80, 'n'));
    EXPECT_EQ(written(longest).size(), AllowRequest::maxBytes);
}

TEST(AllowRequest, WriterRefusals) {
    struct Case {
        std::function<void(AllowRequest&)> change;
        const char* field;
    };
    // The lowest version must not be zero or above the highest. The names show that write does no
    // cleaning: an empty, overlong or control-character name is an error at this stage.
    const Case cases[] = {
        {[](AllowRequest& r) {
             r.versions = {0, 7};
         },
         "versions"},
        {[](AllowRequest& r) {
             r.versions = {8, 7};
         },
         "versions"},
        {[](AllowRequest& r) { r.commitment.pop_back(); }, "commitment"},
        {[](AllowRequest& r) { r.name.clear(); }, "name"},
        {[](AllowRequest& r) { r.name = std::string(65, 'n'); }, "name"},
        {[](AllowRequest& r) { r.name = "tab\there"; }, "name"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh valid request, so the changed field is the sole cause of
        // the refusal. The change comes after construction because the constructor would have
        // cleaned the name.
        AllowRequest request({7, 7}, std::vector<uint8_t>(32, 0), "iPad");
        c.change(request);
        std::vector<uint8_t> out;
        try {
            request.write(out);
            ADD_FAILURE() << c.field;
        } catch (const LinkWireError& error) {
            EXPECT_EQ(error, LinkWireError::invalidField(c.field));
        }
    }
}

TEST(AllowRequest, ReaderRefusals) {
    // The length is passed separately so that it can disagree with the name.
    auto payload = [](uint8_t low, uint8_t high, uint8_t length, std::string name) {
        std::vector<uint8_t> bytes = {low, high};
        bytes.insert(bytes.end(), 32, 0xAB);
        bytes.push_back(length);
        bytes.insert(bytes.end(), name.begin(), name.end());
        return bytes;
    };
    auto read = [](ByteReader& r) { AllowRequest::read(r); };
    expectRefused({7}, read, LinkWireError::truncated());
    expectRefused(payload(0, 7, 4, "iPad"), read, LinkWireError::invalidField("versions"));
    expectRefused(payload(3, 2, 4, "iPad"), read, LinkWireError::invalidField("versions"));
    expectRefused({7, 7, 1, 2, 3}, read, LinkWireError::truncated());
    // Lengths of 0 and 65 are refused as "name", even though the 65 bytes are all present.
    expectRefused(payload(7, 7, 0, ""), read, LinkWireError::invalidField("name"));
    expectRefused(payload(7, 7, 65, std::string(65, 'a')), read,
                  LinkWireError::invalidField("name"));
    // The length promises 5 bytes and 4 follow, so this is a truncated message. The next input has
    // all 5, and its newline is what gets refused, as "label".
    expectRefused(payload(7, 7, 5, "iPad"), read, LinkWireError::truncated());
    expectRefused(payload(7, 7, 5, "iP\nad"), read, LinkWireError::invalidField("label"));
    // The literal is split because "d" is a hex digit: written together, \xFFd would be read as a
    // single escape.
    expectRefused(payload(7, 7, 4,
                          "iP\xFF"
                          "d"),
                  read, LinkWireError::invalidField("label"));
    // What remains is 34 bytes, complete up to the commitment but with no length byte.
    auto withoutLength = payload(7, 7, 0, "");
    withoutLength.pop_back();
    expectRefused(withoutLength, read, LinkWireError::truncated());
}
