#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

// The chunk layout and reassembly shared by the large Mac-to-iPad payloads (an app icon, the app
// catalog). Each chunk carries the whole payload's revision, length, its index and the chunk
// count, so the receiver can tell runs apart without any other state. The public message types
// (AppIconChunk, CatalogChunk) add their own magic and limits on top.
namespace vellox::framing::chunked {

// magic, revision, totalLength, index, count
inline constexpr std::size_t headerBytes = 16;

// What one kind of chunked payload accepts.
struct Limits {
    uint32_t magic = 0;
    uint32_t minTotalLength = 0;
    uint32_t maxTotalLength = 0;
    uint16_t maxCount = 0;
    std::size_t maxMessageBytes = 0;
};

struct Chunk {
    uint32_t revision = 0;
    uint32_t totalLength = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    std::vector<uint8_t> data;

    bool operator==(const Chunk&) const = default;
};

// Checks in wire order: length and magic, revision, total length, count and index, data length.
std::optional<Chunk> decode(std::span<const uint8_t> bytes, const Limits& limits);

std::vector<uint8_t> encode(uint32_t magic, const Chunk& chunk);

// Cuts a payload into chunks of `perChunk` data bytes named by its revision. Empty when the
// payload's length is outside the limits, `perChunk` is 0, or more chunks would be needed than
// the limits allow.
std::vector<std::vector<uint8_t>> split(std::span<const uint8_t> payload, std::size_t perChunk,
                                        const Limits& limits);

// Holds the chunks of at most one payload in progress. A chunk of another run (revision, length
// or count differ) silently replaces what was held.
class Collector {
public:
    enum class Step { incomplete, rejected, complete };

    struct Result {
        Step step = Step::rejected;
        int64_t received = 0;          // incomplete: chunks held
        int64_t of = 0;                // incomplete: chunks expected
        uint32_t revision = 0;         // complete: the run's revision
        std::vector<uint8_t> payload;  // complete: the joined bytes, length and revision checked
    };

    // Takes one decoded chunk. At the last chunk the collector empties itself whatever the
    // result; a run that carries more data than it announced is refused and dropped at once.
    Result push(Chunk chunk);
    void reset();

    uint32_t revision() const { return revision_; }
    int64_t totalLength() const { return totalLength_; }
    int64_t count() const { return count_; }
    const std::map<uint16_t, std::vector<uint8_t>>& parts() const { return parts_; }
    int64_t bytes() const { return bytes_; }
    bool isEmpty() const { return parts_.empty() && revision_ == 0; }

private:
    uint32_t revision_ = 0;
    int64_t totalLength_ = 0;
    int64_t count_ = 0;
    std::map<uint16_t, std::vector<uint8_t>> parts_;
    int64_t bytes_ = 0;
};

}  // namespace vellox::framing::chunked
