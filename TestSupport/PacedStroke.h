#pragma once

#include "LinkFraming/SpikePacket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vellox::ipadsim {

// One stroke at the Pencil's pace, as the simulated iPads draw it: the pen comes near at
// (0.1, 0.5) of the mapped area, touches and moves in a straight line to (0.9, 0.5), 240 contact
// samples a second for the stroke's seconds, then lifts and leaves. Each sample falls due at its
// own time from the start, so the iPad sends it then, and a receiver that stands still meanwhile
// finds the link holding what was drawn. A plain value: the iPad's timer asks it what is due.
class PacedStroke {
public:
    static constexpr uint64_t samplesPerSecond = 240;
    static constexpr int64_t shortestSeconds = 1;
    static constexpr int64_t longestSeconds = 60;

    struct Sample {
        framing::SpikePacket::Kind kind;
        float x = 0;
        float y = 0;
        float pressure = 0;
    };

    // The seconds are kept within 1 ... 60.
    PacedStroke(uint64_t start, int64_t seconds);

    // The samples due at `now` and not taken yet, in order.
    std::vector<Sample> takeDue(uint64_t now);
    // When the next sample falls due; nothing once every one was taken.
    std::optional<uint64_t> nextDue() const;
    // Every sample of the stroke: coming near, the contacts, the lift and leaving.
    std::size_t total() const { return static_cast<std::size_t>(contacts + 3); }
    std::size_t taken() const { return next; }

private:
    uint64_t dueAt(std::size_t index) const;
    Sample sample(std::size_t index) const;

    uint64_t start;
    uint64_t contacts;
    std::size_t next = 0;
};

// The paced stroke one simulated iPad is drawing, with what it sent of it: `sendDue` hands each
// sample that has fallen due to `send` and says when to look again; a sample `send` cannot take
// cuts the stroke short there.
class PacedDrawing {
public:
    using Send = std::function<bool(const PacedStroke::Sample&)>;

    // False while a stroke is being drawn.
    bool start(uint64_t now, int64_t seconds);
    // When the next sample falls due; nothing once the stroke is done or cut short.
    std::optional<uint64_t> sendDue(uint64_t now, const Send& send);

    bool active() const { return stroke.has_value(); }
    std::size_t sent() const { return sentCount; }
    std::size_t total() const { return totalCount; }
    bool cutShort() const { return cut; }

private:
    std::optional<PacedStroke> stroke;
    std::size_t sentCount = 0;
    std::size_t totalCount = 0;
    bool cut = false;
};

}  // namespace vellox::ipadsim
