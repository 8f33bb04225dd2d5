/*
 * Cuts a payload into self-describing messages and joins them again on the receiving side. split
 * stamps every chunk with the same revision, total length and count; decode checks one message
 * against the limits of its kind; Collector::push files the data by index and, once enough chunks
 * are held, joins them and recomputes the revision. split and encode write the same header, and
 * decode reads it at fixed offsets, so the three must change together.
 */
#include "LinkFraming/ChunkedTransfer.h"

#include "LinkFraming/LinkBytes.h"
#include "LinkFraming/LinkMagic.h"
#include "LinkFraming/Revision.h"

#include <algorithm>

namespace vellox::framing::chunked {

std::optional<Chunk> decode(std::span<const uint8_t> bytes, const Limits& limits) {
    // The + 1 demands at least one data byte: a message of exactly 16 bytes is refused. It also
    // makes the fixed-offset header reads below valid.
    if (bytes.size() < headerBytes + 1 || bytes.size() > limits.maxMessageBytes)
        return std::nullopt;
    if (!hasLinkMagic(bytes, limits.magic)) return std::nullopt;
    Chunk chunk;
    chunk.revision = bytes::readU32(bytes, 4);
    if (chunk.revision == noRevision) return std::nullopt;
    chunk.totalLength = bytes::readU32(bytes, 8);
    if (chunk.totalLength < limits.minTotalLength || chunk.totalLength > limits.maxTotalLength) {
        return std::nullopt;
    }
    chunk.index = bytes::readU16(bytes, 12);
    chunk.count = bytes::readU16(bytes, 14);
    // With index below count, count distinct indexes can only be 0 to count - 1. The collector
    // relies on this when it takes the number of held parts as proof that none is missing.
    if (chunk.count < 1 || chunk.count > limits.maxCount || chunk.index >= chunk.count) {
        return std::nullopt;
    }
    auto data = bytes.subspan(headerBytes);
    if (data.size() > chunk.totalLength) return std::nullopt;
    chunk.data.assign(data.begin(), data.end());
    return chunk;
}

std::vector<uint8_t> encode(uint32_t magic, const Chunk& chunk) {
    std::vector<uint8_t> out;
    out.reserve(headerBytes + chunk.data.size());
    appendLinkMagic(out, magic);
    bytes::appendU32(out, chunk.revision);
    bytes::appendU32(out, chunk.totalLength);
    bytes::appendU16(out, chunk.index);
    bytes::appendU16(out, chunk.count);
    out.insert(out.end(), chunk.data.begin(), chunk.data.end());
    return out;
}

std::vector<std::vector<uint8_t>> split(std::span<const uint8_t> payload, std::size_t perChunk,
                                        const Limits& limits) {
    std::vector<std::vector<uint8_t>> messages;
    if (payload.size() < limits.minTotalLength || payload.size() > limits.maxTotalLength ||
        perChunk == 0) {
        return messages;
    }
    // Rounds up so a short tail gets its own chunk: 450 bytes at 200 per chunk give (450 + 199) /
    // 200 = 3 chunks of 200, 200 and 50 bytes.
    const std::size_t count = (payload.size() + perChunk - 1) / perChunk;
    // maxCount is 16 bits wide, so past this check the casts of j and count below lose nothing.
    if (count > limits.maxCount) return messages;
    const uint32_t payloadRevision = revision(payload);
    messages.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t start = j * perChunk;
        const std::size_t end = std::min(payload.size(), start + perChunk);
        std::vector<uint8_t>& out = messages.emplace_back();
        out.reserve(headerBytes + end - start);
        appendLinkMagic(out, limits.magic);
        bytes::appendU32(out, payloadRevision);
        bytes::appendU32(out, static_cast<uint32_t>(payload.size()));
        bytes::appendU16(out, static_cast<uint16_t>(j));
        bytes::appendU16(out, static_cast<uint16_t>(count));
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(start),
                   payload.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return messages;
}

Collector::Result Collector::push(Chunk chunk) {
    // An empty collector has count 0, which decode never lets through, so the first decoded chunk
    // of a run also takes this branch and sets the run's fields.
    if (chunk.revision != revision_ || chunk.totalLength != totalLength_ || chunk.count != count_) {
        parts_.clear();
        bytes_ = 0;
        revision_ = chunk.revision;
        totalLength_ = chunk.totalLength;
        count_ = chunk.count;
    }
    // A repeated index is ignored: the first copy stays and its bytes are counted once, so resent
    // chunks do no harm to the total.
    if (!parts_.contains(chunk.index)) {
        const auto length = static_cast<int64_t>(chunk.data.size());
        // Tested before anything is stored, so bytes_ never exceeds totalLength_. With 400 of 450
        // bytes held, a new chunk of 60 ends the run.
        if (bytes_ + length > totalLength_) {
            reset();
            return Result{};
        }
        bytes_ += length;
        parts_.emplace(chunk.index, std::move(chunk.data));
    }
    const auto held = static_cast<int64_t>(parts_.size());
    if (held < count_) {
        Result result;
        result.step = Step::incomplete;
        result.received = held;
        result.of = count_;
        return result;
    }

    Result result;
    result.payload.reserve(static_cast<std::size_t>(bytes_));
    // The map iterates by ascending index, so the bytes join in payload order whatever order the
    // chunks came in.
    for (const auto& [index, data] : parts_) {
        result.payload.insert(result.payload.end(), data.begin(), data.end());
    }
    // Both values are copied first because reset zeroes the fields they come from.
    const uint32_t announced = revision_;
    const auto expectedLength = static_cast<std::size_t>(totalLength_);
    reset();
    // Too much data was refused on arrival, so the length test here catches a run that carried too
    // little.
    if (result.payload.size() != expectedLength || framing::revision(result.payload) != announced) {
        return Result{};
    }
    result.step = Step::complete;
    result.revision = announced;
    return result;
}

void Collector::reset() {
    revision_ = 0;
    totalLength_ = 0;
    count_ = 0;
    parts_.clear();
    bytes_ = 0;
}

}  // namespace vellox::framing::chunked
