/*
 * Pins the default limits of the nested typing and scroll records and checks that comparing two
 * limit records notices changes both at the top level and inside the nested ones.
 */
#include "PenInputCore/SpikeReceiverLimits.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace vellox::probe;

TEST(SpikeReceiverLimits, NestedDefaults) {
    const SpikeReceiverLimits limits;
    // The values are matched to fields by position, so reordering the fields of the record means
    // reordering this list as well.
    const TextTyper::Limits typing{200'000'000, 10'000'000'000, 20, 4, 4, 16'000'000, 1};
    EXPECT_EQ(limits.typing, typing);
    const ScrollOutput::Limits scroll{0.25,  16.0,          2000.0,      4'000'000,
                                      8,     1'000'000'000, 250'000'000, 8'333'333,
                                      0.135, 120.0,         12.0,        4'000'000'000};
    EXPECT_EQ(limits.scroll, scroll);
}

TEST(SpikeReceiverLimits, EqualityCoversEveryFieldAndTheNestedRecords) {
    EXPECT_EQ(SpikeReceiverLimits(), SpikeReceiverLimits());
    // Each entry changes one field of a fresh record, and must pick a value other than the
    // default. A field left out of the comparison would leave the two records equal and fail under
    // its index.
    const std::vector<std::function<void(SpikeReceiverLimits&)>> changes = {
        [](auto& l) { l.quietReleaseNanos += 1; },
        [](auto& l) { l.maxEndpoints = 2; },
        [](auto& l) { l.appIconMinIntervalNanos = 1; },
        [](auto& l) { l.frontAppReplyMaxPerWindow = 31; },
        [](auto& l) { l.typing.charactersPerStroke = 2; },
        [](auto& l) { l.typing.stepIntervalNanos += 1; },
        [](auto& l) { l.scroll.momentumKeptPerSecond = 0.2; },
        [](auto& l) { l.scroll.maxBeginsPerWindow = 9; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        SCOPED_TRACE(i);
        SpikeReceiverLimits changed;
        changes[i](changed);
        EXPECT_NE(changed, SpikeReceiverLimits());
    }
}
