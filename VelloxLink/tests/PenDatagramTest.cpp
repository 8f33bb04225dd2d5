/*
 * Checks the pen datagram's wire format from both sides: hand-laid bytes go through decode, and
 * values go through the constructor and encoded(). Both formats share a 56-byte start; format 2
 * adds a count byte and 40 bytes for each earlier copy, an age and a pen packet. Good input must
 * survive the round trip unchanged. Bad input must raise a particular LinkWireError, which
 * decodeError and buildError catch and return so that tables of cases can compare it.
 */
#include "VelloxLink/PenDatagram.h"
#include "VelloxLink/ControlRecord.h"
#include "VelloxLink/LinkWireError.h"

#include "LinkFraming/SpikePacket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace vellox::link;
using Earlier = PenDatagram::Earlier;

namespace {

constexpr uint64_t ms = 1'000'000;

// A pen packet of the one accepted length, 36 bytes. The fill tells packets apart, so a copy read
// from the wrong place shows up in a comparison.
std::vector<uint8_t> pen(uint8_t fill) {
    return std::vector<uint8_t>(36, fill);
}

// Wire bytes written by hand, so the decoder is checked against the layout and not against the
// encoder. Starts as a format-1 datagram with sequence 1 sent at 1 s.
class Bytes {
public:
    Bytes& format(uint8_t value) { return set(format_, value); }
    Bytes& kind(uint8_t value) { return set(kind_, value); }
    Bytes& sequence(uint64_t value) { return set(sequence_, value); }
    Bytes& sentAt(uint64_t value) { return set(sentAt_, value); }
    // Format 2's count byte and the ages that follow it.
    Bytes& count(uint8_t value, std::vector<uint32_t> ages = {}) {
        // The count and the ages are set separately and never checked against each other, which
        // lets a case claim two copies and carry one.
        count_ = value;
        ages_ = std::move(ages);
        return *this;
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out = {'V', 'D', format_, kind_};
        // Least significant byte first: sequence 10 goes out as 10 and then seven zero bytes.
        for (int shift = 0; shift < 64; shift += 8)
            out.push_back(uint8_t(sequence_ >> shift));
        for (int shift = 0; shift < 64; shift += 8)
            out.push_back(uint8_t(sentAt_ >> shift));
        auto state = pen(0xA0);
        out.insert(out.end(), state.begin(), state.end());
        // Without a call to count() the byte is left out altogether, so format 2 can also be built
        // at 56 bytes, one short of its minimum.
        if (count_) out.push_back(*count_);
        // Copy i is a 4-byte age and a packet filled with 0xB0 + i, so three copies bring the
        // datagram to 57 + 3 * 40 = 177 bytes.
        for (std::size_t i = 0; i < ages_.size(); ++i) {
            for (int shift = 0; shift < 32; shift += 8)
                out.push_back(uint8_t(ages_[i] >> shift));
            auto earlier = pen(uint8_t(0xB0 + i));
            out.insert(out.end(), earlier.begin(), earlier.end());
        }
        return out;
    }

private:
    template <typename T> Bytes& set(T& field, T value) {
        field = value;
        return *this;
    }

    uint8_t format_ = 1;
    uint8_t kind_ = 1;
    uint64_t sequence_ = 1;
    uint64_t sentAt_ = 1'000 * ms;
    std::optional<uint8_t> count_;
    std::vector<uint32_t> ages_;
};

LinkWireError decodeError(const std::vector<uint8_t>& bytes) {
    try {
        PenDatagram::decode(bytes);
    } catch (const LinkWireError& error) {
        return error;
    }
    // The failure has to be recorded here, because the error returned below is a filler and would
    // equal the expected one in the bad magic case.
    ADD_FAILURE() << "decoded";
    return LinkWireError::badMagic();
}

LinkWireError buildError(uint64_t sequence, uint64_t sentAt, std::vector<uint8_t> state,
                         std::optional<std::vector<Earlier>> history) {
    try {
        PenDatagram(sequence, sentAt, std::move(state), std::move(history));
    } catch (const LinkWireError& error) {
        return error;
    }
    ADD_FAILURE() << "built";
    return LinkWireError::badMagic();
}

}  // namespace

TEST(PenDatagram, PlainFormatDecodesWithoutHistory) {
    auto bytes = Bytes().build();
    ASSERT_EQ(bytes.size(), PenDatagram::plainLength);
    auto datagram = PenDatagram::decode(bytes);
    EXPECT_EQ(datagram.sequence(), 1u);
    EXPECT_EQ(datagram.sentAt(), 1'000 * ms);
    EXPECT_EQ(datagram.penState(), pen(0xA0));
    EXPECT_FALSE(datagram.history().has_value());
    EXPECT_EQ(datagram.encodedLength(), 56u);
    EXPECT_EQ(datagram.encoded(), bytes);
}

// An empty history and no history are different values: the first keeps format 2 and its count
// byte when encoded, the second gives format 1.
TEST(PenDatagram, HistoryFormatWithNoCopyStaysFormatTwo) {
    auto bytes = Bytes().format(2).sequence(5).count(0).build();
    ASSERT_EQ(bytes.size(), 57u);
    auto datagram = PenDatagram::decode(bytes);
    ASSERT_TRUE(datagram.history().has_value());
    EXPECT_TRUE(datagram.history()->empty());
    EXPECT_EQ(datagram.encoded(), bytes);
}

// Only ages travel for the copies. Copy i gets sequence 10 - 1 - i and the send time less its age,
// so the first is sequence 9 sent at 5000 - 10 = 4990 ms.
TEST(PenDatagram, EarlierCopiesTakeSequenceAndTimeFromTheDatagram) {
    const uint64_t sentAt = 5'000 * ms;
    auto bytes =
        Bytes().format(2).sequence(10).sentAt(sentAt).count(3, {10 * ms, 20 * ms, 30 * ms}).build();
    ASSERT_EQ(bytes.size(), PenDatagram::maxLength);
    auto datagram = PenDatagram::decode(bytes);
    const std::vector<Earlier> expected = {
        {9, sentAt - 10 * ms, pen(0xB0)},
        {8, sentAt - 20 * ms, pen(0xB1)},
        {7, sentAt - 30 * ms, pen(0xB2)},
    };
    EXPECT_EQ(datagram.history(), expected);
    EXPECT_EQ(datagram.encodedLength(), 177u);
    EXPECT_EQ(datagram.encoded(), bytes);
    EXPECT_EQ(PenDatagram::decode(datagram.encoded()), datagram);
}

TEST(PenDatagram, DecodeRefusals) {
    using E = LinkWireError;
    auto withMagic = [](uint8_t first) {
        auto bytes = Bytes().build();
        bytes[0] = first;
        return bytes;
    };
    auto resized = [](std::size_t size) {
        auto bytes = Bytes().build();
        bytes.resize(size, 0);
        return bytes;
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        LinkWireError error;
    };
    // With both magic and format wrong, the magic is reported. Two copies need 57 + 2 * 40 = 137
    // bytes, but a single age yields 97. The count must stay below the sequence: two copies at
    // sequence 2 would be numbered 1 and 0, and 0 is not valid. That rule also refuses count 0 at
    // sequence 0. With a send time of 5 and an age of 6, an unsigned subtraction made before the
    // check would wrap.
    const Case cases[] = {
        {"empty", {}, E::wrongLength(56, 0)},
        {"55 bytes", resized(55), E::wrongLength(56, 55)},
        {"178 bytes", resized(178), E::wrongLength(56, 178)},
        {"magic before format",
         [&] {
             auto bytes = withMagic('X');
             bytes[2] = 9;
             return bytes;
         }(),
         E::badMagic()},
        {"format 0", Bytes().format(0).build(), E::unsupportedVersion(0)},
        {"format 3", Bytes().format(3).build(), E::unsupportedVersion(3)},
        {"kind 2", Bytes().kind(2).build(), E::unknownType(2)},
        {"format 1 with 57 bytes", resized(57), E::wrongLength(56, 57)},
        {"format 1 sequence 0", Bytes().sequence(0).build(), E::invalidField("sequence")},
        {"format 2 without count", Bytes().format(2).build(), E::truncated()},
        {"count 4", Bytes().format(2).sequence(9).count(4).build(),
         E::invalidField("history count")},
        {"count 2 in 97 bytes", Bytes().format(2).sequence(9).count(2, {1}).build(),
         E::wrongLength(137, 97)},
        {"count 2 at sequence 2", Bytes().format(2).sequence(2).count(2, {1, 2}).build(),
         E::invalidField("history count")},
        {"count 0 at sequence 0", Bytes().format(2).sequence(0).count(0).build(),
         E::invalidField("history count")},
        {"age of exactly 50 ms + 1", Bytes().format(2).sequence(9).count(1, {50'000'001}).build(),
         E::invalidField("history age")},
        {"second copy newer than the first",
         Bytes().format(2).sequence(9).count(2, {20 * ms, 10 * ms}).build(),
         E::invalidField("history age")},
        {"age above the send time, no underflow",
         Bytes().format(2).sequence(9).sentAt(5).count(1, {6}).build(),
         E::invalidField("history age")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeError(c.bytes), c.error) << c.name << ": " << decodeError(c.bytes).text();
    }
}

TEST(PenDatagram, AgeLimitAndEqualTimesAreValid) {
    // Both limits are inclusive: exactly 50 ms is allowed, and a copy may be as old as the one
    // before it.
    auto bytes = Bytes().format(2).sequence(9).count(2, {50 * ms, 50 * ms}).build();
    auto datagram = PenDatagram::decode(bytes);
    EXPECT_EQ(datagram.history()->at(1).sentAt, datagram.sentAt() - 50 * ms);
    // An age equal to the send time gives an earlier copy sent at 0.
    auto atZero = Bytes().format(2).sequence(9).sentAt(7).count(1, {7}).build();
    EXPECT_EQ(PenDatagram::decode(atZero).history()->at(0).sentAt, 0u);
}

TEST(PenDatagram, ValidationRefusesInOrder) {
    using E = LinkWireError;
    const uint64_t t = 1'000 * ms;
    struct Case {
        std::string name;
        uint64_t sequence;
        std::vector<uint8_t> state;
        std::optional<std::vector<Earlier>> history;
        LinkWireError error;
    };
    // Sequence 0 is reported although the packet is also short, and four copies are refused for
    // their count although their repeated sequence 8 is wrong too. The first copy of datagram 9
    // must be number 8, and ages may not shrink from 10 ms to 5 ms.
    const Case cases[] = {
        {"sequence before pen length", 0, std::vector<uint8_t>(35), std::nullopt,
         E::invalidField("sequence")},
        {"short pen packet", 3, std::vector<uint8_t>(35), std::nullopt, E::wrongLength(36, 35)},
        {"four copies", 9, pen(1), std::vector<Earlier>(4, Earlier{8, t, pen(2)}),
         E::invalidField("history count")},
        {"as many copies as the sequence", 1, pen(1), std::vector<Earlier>{{0, t, pen(2)}},
         E::invalidField("history count")},
        {"wrong copy sequence", 9, pen(1), std::vector<Earlier>{{7, t, pen(2)}},
         E::invalidField("history sequence")},
        {"short copy", 9, pen(1), std::vector<Earlier>{{8, t, std::vector<uint8_t>(37)}},
         E::wrongLength(36, 37)},
        {"copy sent after the datagram", 9, pen(1), std::vector<Earlier>{{8, t + 1, pen(2)}},
         E::invalidField("history age")},
        {"copy too old", 9, pen(1), std::vector<Earlier>{{8, t - 50 * ms - 1, pen(2)}},
         E::invalidField("history age")},
        {"copies out of order", 9, pen(1),
         std::vector<Earlier>{{8, t - 10 * ms, pen(2)}, {7, t - 5 * ms, pen(3)}},
         E::invalidField("history age")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildError(c.sequence, t, c.state, c.history), c.error) << c.name;
    }
    EXPECT_NO_THROW(PenDatagram(9, t, pen(1), std::vector<Earlier>{}));
}

TEST(PenDatagram, LargestSequenceAndSendTimeRoundTrip) {
    const uint64_t top = UINT64_MAX;
    // At the top of the 64-bit range any sum past these values would wrap to a small number. The
    // copies are 1 and 2 ns old and numbered just below the datagram.
    PenDatagram datagram(
        top, top, pen(7),
        std::vector<Earlier>{{top - 1, top - 1, pen(8)}, {top - 2, top - 2, pen(9)}});
    auto bytes = datagram.encoded();
    EXPECT_EQ(bytes.size(), 137u);
    EXPECT_EQ(PenDatagram::decode(bytes), datagram);
}

TEST(PenDatagram, FitsOnePenTransitionRecord) {
    auto packet =
        vellox::framing::SpikePacket{.kind = vellox::framing::SpikePacket::Kind::lift}.encode();
    // The constructor takes only 36-byte pen packets, so this also requires the encoded
    // SpikePacket to have that length.
    PenDatagram datagram(42, 9 * ms, packet);
    ControlRecord record{ControlRecord::PenTransition{datagram.encoded()}};
    auto decoded = ControlRecord::decode(record.encode());
    const auto& carried = std::get<ControlRecord::PenTransition>(decoded.value).datagram;
    EXPECT_EQ(PenDatagram::decode(carried), datagram);
    EXPECT_TRUE(isTransitionPenPacket(PenDatagram::decode(carried).penState()));
}

TEST(PenDatagram, TransitionPenPackets) {
    using vellox::framing::SpikePacket;
    for (auto kind : vellox::framing::allSpikePacketKinds) {
        auto packet = SpikePacket{.kind = kind}.encode();
        // Lift and leaving proximity are the two kinds that count as transitions; a kind added to
        // the list is expected not to be one until this condition names it.
        const bool releasing =
            kind == SpikePacket::Kind::lift || kind == SpikePacket::Kind::exitProximity;
        EXPECT_EQ(isTransitionPenPacket(packet), releasing) << int(kind);
    }
    // The length has to match exactly: a lift packet one byte short or long is no transition, nor
    // is an empty one.
    auto lift = SpikePacket{.kind = SpikePacket::Kind::lift}.encode();
    auto shorter = lift;
    shorter.pop_back();
    auto longer = lift;
    longer.push_back(0);
    EXPECT_FALSE(isTransitionPenPacket(shorter));
    EXPECT_FALSE(isTransitionPenPacket(longer));
    EXPECT_FALSE(isTransitionPenPacket({}));
}
