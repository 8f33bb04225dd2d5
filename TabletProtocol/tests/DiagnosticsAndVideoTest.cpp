/*
 * Tests the checksum, the diagnostics report and the two video messages at byte level. Two
 * builders assemble raw payloads from loose values, so the refusal tables can hold contents that
 * the message constructors would reject. Much of the value lies in the order of checks: many
 * payloads break two rules, and the expected error shows which one is judged first. Size tests tie
 * the largest valid messages to the payload limits declared for their types.
 */
#include "TabletProtocol/CRC32.h"
#include "TabletProtocol/DiagnosticsReport.h"
#include "TabletProtocol/VideoChunk.h"

#include "PayloadTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vellox::protocol;
using namespace vellox::protocol::testing;

namespace {

// One metric as it lies on the wire, 1 + 4 + 3 x 8 = 29 bytes. The metric is a plain number so
// that unknown ids can be written.
struct Entry {
    uint8_t metric;
    uint32_t count;
    uint64_t p50, p95, max;
};

// Writes a 42-byte header, 1 + 8 + 8 + 6 x 4 + 1, followed by the entries. The entry count is the
// header's last byte, which the tests below rely on.
Bytes reportBytes(std::vector<Entry> entries, uint64_t start = 100, uint64_t end = 200,
                  uint8_t clock = 2) {
    Bytes b;
    put8(b, clock);
    put64(b, start);
    put64(b, end);
    // Distinct counter values, each standing in its own slot.
    for (uint32_t counter = 1; counter <= 6; ++counter)
        put32(b, counter);
    put8(b, static_cast<uint8_t>(entries.size()));
    for (const Entry& e : entries) {
        put8(b, e.metric);
        put32(b, e.count);
        put64(b, e.p50);
        put64(b, e.p95);
        put64(b, e.max);
    }
    return b;
}

// Computes the checksum over the data it is given, so damage has to be applied to the returned
// bytes, after this call. The optional length makes the length field disagree with the data that
// actually follows.
Bytes chunkBytes(uint16_t index, uint16_t count, const Bytes& data, uint8_t flags = 1,
                 uint8_t codec = 1, std::optional<uint16_t> length = std::nullopt) {
    Bytes b;
    put32(b, 77);
    put16(b, index);
    put16(b, count);
    put64(b, 5'000'000);
    put8(b, flags);
    put8(b, codec);
    put32(b, CRC32::checksum(data));
    put16(b, length.value_or(static_cast<uint16_t>(data.size())));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

const std::string ascending = "metrics must be unique and in ascending id order";

}  // namespace

TEST(CRC32Test, StandardCheckValue) {
    const std::string check = "123456789";
    // 0xCBF43926 is the well-known check value of the common CRC-32 for these nine digits, so it
    // catches a wrong polynomial, bit order or final inversion.
    EXPECT_EQ(CRC32::checksum({reinterpret_cast<const uint8_t*>(check.data()), check.size()}),
              0xCBF43926u);
    // For empty input the all-ones start value and the final inversion cancel out to 0.
    EXPECT_EQ(CRC32::checksum({}), 0u);
}

TEST(DiagnosticsReportTest, RoundTripInAscendingMetricOrder) {
    // The metric with the higher id is inserted first on purpose. The encoded ids at offsets 42
    // and 42 + 29 = 71 must still be 1 and 6, so the order depends on the id and not on insertion.
    DiagnosticsReport::Metrics metrics;
    metrics.emplace(DiagnosticMetric::videoDecodeToPresent, LatencySummary(3, 10, 20, 30));
    metrics.emplace(DiagnosticMetric::inputSendQueueAge, LatencySummary::empty());
    const DiagnosticsReport report(ClockDomain::iPad, {1}, {1}, {1, 2, 3, 4, 5, UINT32_MAX},
                                   metrics);
    const Bytes bytes = encoded(report);
    ASSERT_EQ(bytes.size(), 42u + 2 * 29);
    EXPECT_EQ(bytes[42], 1);
    EXPECT_EQ(bytes[42 + 29], 6);
    expectRoundTrip(report);

    // Uses every metric, with extreme counts and maxima, to reach the payload limit of the message
    // type.
    DiagnosticsReport::Metrics all;
    for (DiagnosticMetric m : allDiagnosticMetrics)
        all.emplace(m, LatencySummary(UINT32_MAX, 1, 2, UINT64_MAX));
    const DiagnosticsReport full(ClockDomain::mac, {0}, {UINT64_MAX}, {}, all);
    EXPECT_EQ(encoded(full).size(), maxPayloadBytes(MessageType::diagnosticsReport));
    expectRoundTrip(full);
    EXPECT_TRUE(isRoundTrip(DiagnosticMetric::roundTrip));
    EXPECT_FALSE(diagnosticMetricFromRaw(7));
}

TEST(DiagnosticsReportTest, Refusals) {
    EXPECT_EQ(failure([] { DiagnosticsReport(ClockDomain::mac, {1000}, {999}, {}, {}); }),
              inconsistent("window ends before it starts"));
    struct Case {
        const char* name;
        Bytes bytes;
        WireError expected;
    };
    // With no entries the count is the final byte, so overwriting it claims seven metrics that are
    // not there. The expected count error shows that the limit is checked before any entry is
    // read.
    Bytes sevenMetrics = reportBytes({});
    sevenMetrics.back() = 7;
    // Removing one byte leaves the last 64-bit field incomplete, so the error names max.
    Bytes cutEntry = reportBytes({{1, 1, 5, 5, 5}});
    cutEntry.pop_back();
    // Order is judged before the id is looked up. Id 0 fails as not ascending even in first place,
    // while 7 after 6 is in order and only then fails as unknown.
    const Case cases[] = {
        {"clock 0", reportBytes({}, 1, 2, 0), unknownEnum("clock", 0)},
        {"clock 3", reportBytes({}, 1, 2, 3), unknownEnum("clock", 3)},
        {"seven metrics", sevenMetrics, countError("metrics", 7, 0, 6)},
        {"repeated", reportBytes({{2, 0, 0, 0, 0}, {2, 0, 0, 0, 0}}), inconsistent(ascending)},
        {"descending", reportBytes({{3, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}), inconsistent(ascending)},
        {"first 0", reportBytes({{0, 0, 0, 0, 0}}), inconsistent(ascending)},
        {"metric 7", reportBytes({{6, 0, 0, 0, 0}, {7, 0, 0, 0, 0}}), unknownEnum("metric", 7)},
        {"empty with max", reportBytes({{1, 0, 0, 0, 5}}),
         inconsistent("an empty summary has zero percentiles")},
        {"p50 above p95", reportBytes({{1, 4, 9, 8, 10}}),
         inconsistent("percentiles must satisfy p50 <= p95 <= max")},
        // The window is judged after the metrics.
        {"window after metrics", reportBytes({{1, 4, 9, 8, 10}}, 2, 1),
         inconsistent("percentiles must satisfy p50 <= p95 <= max")},
        {"window", reportBytes({{1, 1, 5, 5, 5}}, 2, 1),
         inconsistent("window ends before it starts")},
        {"cut entry", cutEntry, truncated("max")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<DiagnosticsReport>(c.bytes), c.expected) << c.name;
    }
    // A window that starts and ends at the same instant is allowed; only an end before the start
    // is refused.
    EXPECT_EQ(decoded<DiagnosticsReport>(reportBytes({}, 7, 7)).windowEnd(), MonotonicInstant{7});
}

TEST(VideoChunkTest, RoundTrip) {
    expectRoundTrip(VideoChunk(1, 0, 1, {9}, true, VideoCodec::h264, {0x00, 0x00, 0x01}));
    // The last index of the largest chunk count, with a full data block, must fill the payload
    // limit exactly.
    const VideoChunk largest(UINT32_MAX, 1023, 1024, {UINT64_MAX}, false, VideoCodec::h264,
                             Bytes(VideoChunk::maxChunkData, 0xAB));
    EXPECT_EQ(encoded(largest).size(), maxPayloadBytes(MessageType::videoChunk));
    expectRoundTrip(largest);
}

TEST(VideoChunkTest, Refusals) {
    // Returns the refusal, or no value when construction succeeds, so one helper serves both
    // outcomes.
    const auto build = [](uint16_t index, uint16_t count, std::size_t size) {
        return failure(
            [&] { VideoChunk(1, index, count, {}, false, VideoCodec::h264, Bytes(size, 1)); });
    };
    // An index must be below its count, so a count of 0 leaves no valid index. A count above 1024
    // is reported under the same field name.
    EXPECT_EQ(build(0, 0, 1), outOfRange("chunkIndex"));
    EXPECT_EQ(build(3, 3, 1), outOfRange("chunkIndex"));
    EXPECT_EQ(build(0, 1025, 1), outOfRange("chunkIndex"));
    EXPECT_EQ(build(1023, 1024, 1), std::nullopt);
    EXPECT_EQ(build(0, 1, 0), countError("chunkData", 0, 1, 1136));
    EXPECT_EQ(build(0, 1, 1137), countError("chunkData", 1137, 1, 1136));

    struct Case {
        const char* name;
        Bytes bytes;
        WireError expected;
    };
    const Bytes data{1, 2, 3, 4};
    // Damages the data after the checksum was written: the last byte 4 becomes 5, which is why the
    // expected computed value is taken over {1, 2, 3, 5}.
    Bytes flipped = chunkBytes(0, 1, data);
    flipped.back() ^= 0x01;
    // Index 5 of 1 chunk is wrong as well, but the checksum error must win, so header values are
    // not judged on damaged data.
    Bytes damagedAndBadIndex = chunkBytes(5, 1, data);
    damagedAndBadIndex.back() ^= 0x80;
    // The checksum the payload carries. The error reports it first, followed by the value computed
    // over the bytes received.
    const uint32_t stored = CRC32::checksum(data);
    Bytes changed = data;
    changed.back() ^= 0x80;
    const Case cases[] = {
        {"flags 2", chunkBytes(0, 1, data, 2), unknownEnum("videoFlags", 2)},
        {"codec 2", chunkBytes(0, 1, data, 0, 2), unknownEnum("codec", 2)},
        {"length 0", chunkBytes(0, 1, {}, 0, 1, 0), countError("chunkData", 0, 1, 1136)},
        // Refused before any data is looked for.
        {"length 1137", chunkBytes(0, 1, data, 0, 1, 1137), countError("chunkData", 1137, 1, 1136)},
        {"data short", chunkBytes(0, 1, data, 0, 1, 5), truncated("chunkData")},
        {"flipped bit", flipped,
         WireError(WireError::ChecksumMismatch{stored, CRC32::checksum(Bytes{1, 2, 3, 5})})},
        {"checksum before index", damagedAndBadIndex,
         WireError(WireError::ChecksumMismatch{stored, CRC32::checksum(changed)})},
        {"index = count", chunkBytes(1, 1, data), outOfRange("chunkIndex")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeFailure<VideoChunk>(c.bytes), c.expected) << c.name;
    }
}

TEST(VideoKeyframeRequestTest, RulesAndWire) {
    const VideoKeyframeRequest request(1, 0, KeyframeRequestReason::streamStart);
    // Nine bytes: two 32-bit fields, then the reason, where streamStart is 3. A zero in the second
    // field is fine, whereas a zero request id is refused.
    EXPECT_EQ(encoded(request), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 3}));
    expectRoundTrip(request);
    EXPECT_EQ(failure([] { VideoKeyframeRequest(0, 1, KeyframeRequestReason::referenceLost); }),
              outOfRange("requestID"));
    EXPECT_EQ(decodeFailure<VideoKeyframeRequest>({1, 0, 0, 0, 0, 0, 0, 0, 0}),
              unknownEnum("reason", 0));
    // The reason is read before the id is judged.
    EXPECT_EQ(decodeFailure<VideoKeyframeRequest>({0, 0, 0, 0, 0, 0, 0, 0, 4}),
              unknownEnum("reason", 4));
    EXPECT_EQ(decodeFailure<VideoKeyframeRequest>({0, 0, 0, 0, 0, 0, 0, 0, 2}),
              outOfRange("requestID"));
}
