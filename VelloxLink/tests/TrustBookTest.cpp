/*
 * Tests how trusted peers are stored: the fingerprint and its text forms, the TrustBook with its
 * byte format, and the announcement in which a device states its fingerprint and label. Helpers
 * build raw records by hand, so that decode also meets bytes that TrustBook itself would not
 * write. The book keeps at most eight records in order, one for each fingerprint, and the same
 * rules are tested on three ways in: construction, insert and decode.
 */
#include "VelloxLink/TrustBook.h"
#include "VelloxLink/IdentityAnnouncement.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

// Counts up from the seed and wraps after 255. Different seeds give a different first byte, hence
// different fingerprints.
PeerFingerprint fp(uint8_t seed) {
    std::array<uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i);
    return PeerFingerprint(bytes);
}

// One record of format 2: origin, flags, 32 fingerprint bytes, label length, label, so 35 bytes
// plus the label. Nothing is checked here, which lets the tests build records that decode must
// refuse.
std::vector<uint8_t> v2Record(uint8_t origin, uint8_t flags, uint8_t seed, std::string label) {
    std::vector<uint8_t> out = {origin, flags};
    auto bytes = fp(seed).bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back(static_cast<uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    return out;
}

// Format 1 has no flags byte, so it is taken out again at index 1.
std::vector<uint8_t> v1Record(uint8_t origin, uint8_t seed, std::string label) {
    auto out = v2Record(origin, 0, seed, label);
    out.erase(out.begin() + 1);
    return out;
}

// A count of zero or more replaces the real number of records, so a header can promise a record
// that does not follow.
std::vector<uint8_t> book(uint8_t format, std::vector<std::vector<uint8_t>> records,
                          int count = -1) {
    std::vector<uint8_t> out = {format, static_cast<uint8_t>(count < 0 ? records.size() : count)};
    for (const auto& r : records)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

LinkWireError decodeError(const std::vector<uint8_t>& bytes) {
    try {
        TrustBook::decode(bytes);
    } catch (const LinkWireError& error) {
        return error;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a value is still needed.
    // badMagic is not expected by any caller, so the comparison there fails too.
    ADD_FAILURE() << "decoded";
    return LinkWireError::badMagic();
}

// Uses the seeds 0, 10 and so on up to 70; the tests rely on fp(200) not being among them.
TrustBook fullBook() {
    TrustBook book;
    for (uint8_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(
            book.insert(TrustRecord(fp(i * 10), TrustOrigin::code, "iPad " + std::to_string(i))));
    }
    return book;
}

}  // namespace

// The short text shows the first 8 of the 32 bytes as four groups of four hex digits, 16 digits
// and 3 dashes. The second fingerprint steps by 7 from 0xA0, so swapped or skipped bytes would
// show up.
TEST(PeerFingerprint, TextForms) {
    std::array<uint8_t, 32> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 0xA0);
    PeerFingerprint fingerprint(bytes);
    EXPECT_EQ(fp(0).shortText(), "0001-0203-0405-0607");
    std::string text = fingerprint.shortText();
    ASSERT_EQ(text.size(), 19u);
    EXPECT_EQ(text, "A0A7-AEB5-BCC3-CAD1");
    EXPECT_EQ(fingerprint.hex().size(), 64u);
    EXPECT_EQ(fingerprint.hex().substr(0, 6), "A0A7AE");
    std::ostringstream out;
    out << fingerprint;
    EXPECT_EQ(out.str(), text);  // printed, only the short text shows

    try {
        PeerFingerprint(std::vector<uint8_t>(31, 0));
        FAIL();
    } catch (const LinkWireError& error) {
        // The expected length comes first, the given one second.
        EXPECT_EQ(error, LinkWireError::wrongLength(32, 31));
    }
}

TEST(TrustBook, EmptyBookBytes) {
    EXPECT_EQ(TrustBook().bytes(), (std::vector<uint8_t>{2, 0}));
    EXPECT_TRUE(TrustBook::decode(std::vector<uint8_t>{2, 0}).isEmpty());
}

// The records cover an empty label, one of the full 64 bytes and a set confirmation flag. Equality
// of the books also covers the order of the records.
TEST(TrustBook, RoundTripKeepsOrderAndFlags) {
    TrustBook original({
        TrustRecord(fp(1), TrustOrigin::wired, "Desk iPad"),
        TrustRecord(fp(2), TrustOrigin::allow, "Anna's iPad", true),
        TrustRecord(fp(3), TrustOrigin::qr, std::string(64, 'q')),
        TrustRecord(fp(4), TrustOrigin::firstUse, ""),
    });
    EXPECT_EQ(TrustBook::decode(original.bytes()), original);

    TrustBook full;
    for (uint8_t i = 0; i < 8; ++i) {
        full.insert(TrustRecord(fp(i * 10), TrustOrigin::code, std::string(64, 'a' + i)));
    }
    // The largest book: 2 header bytes plus 8 records of 35 + 64 = 99 bytes, 2 + 792 = 794.
    EXPECT_EQ(full.bytes().size(), 794u);
    EXPECT_EQ(TrustBook::decode(full.bytes()), full);
}

TEST(TrustBook, ReadsFormatOne) {
    auto bytes = book(1, {v1Record(1, 1, "Cable iPad"), v1Record(2, 2, "Old iPad")});
    auto read = TrustBook::decode(bytes);
    ASSERT_EQ(read.records().size(), 2u);
    EXPECT_TRUE(read.records()[0].needsConfirmation);   // wired: the user confirms again
    EXPECT_FALSE(read.records()[1].needsConfirmation);  // first use
    // record() hides a record that awaits confirmation, although records() still lists it.
    EXPECT_FALSE(read.record(fp(1)));
    EXPECT_TRUE(read.record(fp(2)));
    EXPECT_EQ(read.bytes()[0], 2);  // written back as format 2
}

TEST(TrustBook, Refusals) {
    std::vector<std::vector<uint8_t>> nine;
    // The seeds wrap past 255 (280 becomes 24) but stay distinct, so the count is what gets
    // refused and not a duplicate.
    for (uint8_t i = 0; i < 9; ++i)
        nine.push_back(v2Record(3, 0, i * 40, "x"));
    struct Case {
        std::vector<uint8_t> bytes;
        LinkWireError error;
    };
    // The rows also fix the order of the checks. A lone 0 is an unknown version, not a truncated
    // book, so the version is judged before the count is read. Labels must arrive clean: a tab is
    // refused here, whereas the TrustRecord constructor strips such characters. \xC3 opens a
    // two-byte UTF-8 character that never ends.
    const Case cases[] = {
        {{}, LinkWireError::truncated()},
        {{2}, LinkWireError::truncated()},
        {{3, 0}, LinkWireError::unsupportedVersion(3)},
        {{0}, LinkWireError::unsupportedVersion(0)},
        {{2, 0, 0}, LinkWireError::trailingBytes(1)},
        {book(2, nine), LinkWireError::invalidField("count")},
        {book(2, {}, 1), LinkWireError::truncated()},
        {book(2, {v2Record(6, 0, 1, "x")}), LinkWireError::invalidField("origin")},
        {book(2, {v2Record(0, 0, 1, "x")}), LinkWireError::invalidField("origin")},
        {book(1, {v1Record(3, 1, "x")}), LinkWireError::invalidField("origin")},
        {book(2, {v2Record(3, 2, 1, "x")}), LinkWireError::invalidField("flags")},
        {book(2, {{3}}), LinkWireError::truncated()},
        {book(2, {{3, 0, 1, 2}}), LinkWireError::truncated()},
        {book(2, {v2Record(3, 0, 1, std::string(65, 'a'))}), LinkWireError::invalidField("label")},
        {book(2, {v2Record(3, 0, 1, "bad\xC3")}), LinkWireError::invalidField("label")},
        {book(2, {v2Record(3, 0, 1, "tab\t")}), LinkWireError::invalidField("label")},
        {book(2, {v2Record(3, 0, 1, "a"), v2Record(4, 1, 1, "b")}),
         LinkWireError::invalidField("duplicate fingerprint")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeError(c.bytes), c.error) << c.error.text();
    }
    // A label whose length byte promises more than is left is truncated, whatever the length.
    auto shortLabel = book(2, {v2Record(3, 0, 1, "abc")});
    // The length byte sits after the 2 header bytes, origin, flags and 32 fingerprint bytes, at
    // index 36. 70 also exceeds the 64-byte limit, yet the missing bytes are reported.
    shortLabel[2 + 34] = 70;
    EXPECT_EQ(decodeError(shortLabel), LinkWireError::truncated());
    auto exact = book(2, {v2Record(3, 0, 1, std::string(64, 'z'))});
    EXPECT_EQ(TrustBook::decode(exact).records()[0].label, std::string(64, 'z'));
}

TEST(TrustBook, ConstructionInvariants) {
    std::vector<TrustRecord> nine;
    for (uint8_t i = 0; i < 9; ++i)
        nine.emplace_back(fp(i * 20), TrustOrigin::code, "x");
    try {
        TrustBook{nine};
        FAIL();
    } catch (const LinkWireError& error) {
        EXPECT_EQ(error, LinkWireError::invalidField("trust book full"));
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro argument.
    EXPECT_THROW((TrustBook{{TrustRecord(fp(1), TrustOrigin::code, "a"),
                             TrustRecord(fp(1), TrustOrigin::qr, "b")}}),
                 LinkWireError);
    EXPECT_EQ(TrustRecord(fp(1), TrustOrigin::code, "Line\nbreak").label, "Linebreak");
}

TEST(TrustBook, InsertAndRoom) {
    auto book = fullBook();
    const auto before = book;
    // hasRoom takes a fingerprint because the answer depends on it: a full book still has room for
    // a peer it already holds.
    EXPECT_FALSE(book.hasRoom(fp(200)));
    EXPECT_FALSE(book.insert(TrustRecord(fp(200), TrustOrigin::qr, "Ninth")));
    EXPECT_EQ(book, before);

    for (const auto& r : before.records())
        EXPECT_TRUE(book.hasRoom(r.fingerprint));
    // Replacing a fingerprint always succeeds and moves the record to the end.
    EXPECT_TRUE(book.insert(TrustRecord(fp(0), TrustOrigin::allow, "Renamed")));
    EXPECT_EQ(book.records().size(), 8u);
    EXPECT_EQ(book.records().back().label, "Renamed");
    // The old first record is gone from the front, so the second one, fp(10), has moved up.
    EXPECT_EQ(book.records().front().fingerprint, fp(10));
}

TEST(TrustBook, RecordSkipsRecordsThatNeedConfirmation) {
    TrustBook book({TrustRecord(fp(1), TrustOrigin::wired, "a", true)});
    EXPECT_FALSE(book.record(fp(1)));
    EXPECT_FALSE(book.record(fp(2)));
    // Pinning again replaces the unconfirmed record.
    EXPECT_TRUE(book.insert(TrustRecord(fp(1), TrustOrigin::wired, "a")));
    ASSERT_TRUE(book.record(fp(1)));
    EXPECT_EQ(book.records().size(), 1u);
}

// Each magic byte is judged as soon as it is there: X alone is bad magic, V alone is merely
// truncated. The version comes next, so an unknown one is reported even when the rest is missing.
TEST(IdentityAnnouncement, RoundTripAndRefusals) {
    IdentityAnnouncement announcement(fp(5), "Studio\x01 iPad");
    EXPECT_EQ(announcement.label, "Studio iPad");
    auto bytes = announcement.bytes();
    EXPECT_EQ(bytes[0], 0x56);
    EXPECT_EQ(bytes[1], 0x49);
    EXPECT_TRUE(IdentityAnnouncement::looksLike(bytes));
    EXPECT_FALSE(IdentityAnnouncement::looksLike(std::vector<uint8_t>{0x56}));
    EXPECT_EQ(IdentityAnnouncement::decode(bytes), announcement);

    auto error = [](const std::vector<uint8_t>& b) {
        try {
            IdentityAnnouncement::decode(b);
        } catch (const LinkWireError& e) {
            return e;
        }
        // Stands for a successful decode and matches none of the errors expected below.
        return LinkWireError::invalidField("none");
    };
    std::vector<uint8_t> big(101, 0);
    // 101 zeros would fail the magic as well, so this error shows that the size is checked first.
    EXPECT_EQ(error(big), LinkWireError::payloadTooLarge(101, 100));  // before the magic
    EXPECT_EQ(error({}), LinkWireError::truncated());
    EXPECT_EQ(error({'X'}), LinkWireError::badMagic());
    EXPECT_EQ(error({'V'}), LinkWireError::truncated());
    EXPECT_EQ(error({'V', 'U'}), LinkWireError::badMagic());
    EXPECT_EQ(error({'V', 'I'}), LinkWireError::truncated());
    EXPECT_EQ(error({'V', 'I', 2}), LinkWireError::unsupportedVersion(2));
    EXPECT_EQ(error({'V', 'I', 1, 0}), LinkWireError::truncated());
    auto tail = bytes;
    tail.push_back(0);
    EXPECT_EQ(error(tail), LinkWireError::trailingBytes(1));
}
