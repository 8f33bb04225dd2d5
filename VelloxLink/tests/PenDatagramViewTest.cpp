#include "VelloxLink/PenDatagramView.h"
#include "VelloxLink/LinkWireError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace vellox::link;

namespace {

constexpr uint64_t ms = 1'000'000;

std::vector<uint8_t> pen(uint8_t fill) {
    return std::vector<uint8_t>(PenDatagram::penStateLength, fill);
}

std::vector<uint8_t> bytesOf(std::span<const uint8_t> view) {
    return {view.begin(), view.end()};
}

// The view's reading, or its refusal, in the owning form, so the two readings compare as values.
struct Read {
    std::optional<PenDatagram> datagram;
    std::optional<LinkWireError> error;
};

Read readView(std::span<const uint8_t> bytes) {
    try {
        const auto view = PenDatagramView::decode(bytes);
        // Every pen packet is a view into the datagram itself, not a copy.
        const auto inside = [&](std::span<const uint8_t> packet) {
            return packet.data() >= bytes.data() &&
                   packet.data() + packet.size() <= bytes.data() + bytes.size();
        };
        EXPECT_TRUE(inside(view.penState()));
        std::vector<PenDatagram::Earlier> history;
        for (const auto& entry : view.history()) {
            EXPECT_TRUE(inside(entry.penState));
            history.push_back({entry.sequence, entry.sentAt, bytesOf(entry.penState)});
        }
        auto datagram = PenDatagram(view.sequence(), view.sentAt(), bytesOf(view.penState()),
                                    view.hasHistory() ? std::optional(history) : std::nullopt);
        EXPECT_EQ(view.datagram(), datagram);
        return {datagram, std::nullopt};
    } catch (const LinkWireError& error) {
        return {std::nullopt, error};
    }
}

}  // namespace

// The in-place reading and the owning one agree on good datagrams and on every kind of refusal.
TEST(PenDatagramView, AgreesWithTheOwningDecode) {
    const uint64_t t = 1'000 * ms;
    auto good = [&](uint64_t sequence, std::optional<std::vector<PenDatagram::Earlier>> history) {
        return PenDatagram(sequence, t, pen(0xA0), std::move(history)).encoded();
    };
    auto changed = [](std::vector<uint8_t> bytes, std::size_t at, uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    auto resized = [](std::vector<uint8_t> bytes, std::size_t size) {
        bytes.resize(size, 0);
        return bytes;
    };
    const auto three = good(9, std::vector<PenDatagram::Earlier>{{8, t - 1 * ms, pen(0xB0)},
                                                                 {7, t - 2 * ms, pen(0xB1)},
                                                                 {6, t - 50 * ms, pen(0xB2)}});
    // Byte 56 is the count of earlier samples, 57 ... 60 the first one's age.
    const std::vector<std::vector<uint8_t>> table = {
        good(1, std::nullopt),
        good(UINT64_MAX, std::nullopt),
        good(5, std::vector<PenDatagram::Earlier>{}),
        three,
        {},
        resized(good(1, std::nullopt), 55),
        resized(three, 178),
        changed(good(1, std::nullopt), 1, 'X'),
        changed(good(1, std::nullopt), 2, 3),
        changed(good(1, std::nullopt), 3, 2),
        resized(good(1, std::nullopt), 57),
        changed(good(1, std::nullopt), 4, 0),  // sequence 0
        changed(three, 2, 1),                  // format 1 in format 2's length
        changed(three, 56, 4),
        changed(three, 56, 2),
        changed(three, 4, 3),      // as many copies as the sequence number
        changed(three, 60, 3),     // the first age 51.3 ms
        changed(three, 59, 0x2F),  // the first age 3.1 ms, older than the second copy
        changed(good(5, std::vector<PenDatagram::Earlier>{}), 2, 1),
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& bytes = table[i];
        const Read view = readView(bytes);
        std::optional<LinkWireError> error;
        std::optional<PenDatagram> owned;
        try {
            owned = PenDatagram::decode(bytes);
        } catch (const LinkWireError& e) {
            error = e;
        }
        EXPECT_EQ(view.datagram, owned) << "case " << i;
        EXPECT_EQ(view.error, error) << "case " << i << ": " << (error ? error->text() : "");
        if (owned) {
            EXPECT_EQ(owned->encoded(), bytes) << "case " << i;
        }
    }
}
