/*
 * Checks how a Wi-Fi frequency and signal become a sample, and how the in-memory latency activity
 * counts its holds.
 */
#include "Platform/WifiRadio.h"
#include "Platform/LatencyActivity.h"

#include <gtest/gtest.h>

using namespace vellox::platform;

TEST(WifiRadioSample, FrequenciesFallInTheirBands) {
    // The values probe near the band edges and in the gaps between them: 5885 is still 5 GHz while
    // 5935 is already 6 GHz, and 2399 falls just below the 2.4 GHz band.
    const struct {
        uint32_t mhz;
        WifiBand band;
    } cases[] = {
        {2412, WifiBand::ghz2_4},  {2484, WifiBand::ghz2_4},  {5180, WifiBand::ghz5},
        {5885, WifiBand::ghz5},    {4920, WifiBand::ghz5},    {5935, WifiBand::ghz6},
        {5955, WifiBand::ghz6},    {7115, WifiBand::ghz6},    {0, WifiBand::unknown},
        {2399, WifiBand::unknown}, {3600, WifiBand::unknown}, {58320, WifiBand::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WifiRadioSample::bandOf(c.mhz), c.band) << c.mhz;
}

TEST(WifiRadioSample, KeepsOnlyASignalInRangeAndNeedsABandOrASignal) {
    EXPECT_EQ(WifiRadioSample::of(5180, -55), (WifiRadioSample{WifiBand::ghz5, -55}));
    // -127 and -1 are kept, so the usable range includes both ends; 0 and -128 lie one step
    // outside it.
    EXPECT_EQ(WifiRadioSample::of(2437, -127), (WifiRadioSample{WifiBand::ghz2_4, -127}));
    EXPECT_EQ(WifiRadioSample::of(2437, -1), (WifiRadioSample{WifiBand::ghz2_4, -1}));
    // 0 and -128 are what drivers report for "no signal".
    EXPECT_EQ(WifiRadioSample::of(5955, 0), (WifiRadioSample{WifiBand::ghz6, std::nullopt}));
    EXPECT_EQ(WifiRadioSample::of(5955, -128), (WifiRadioSample{WifiBand::ghz6, std::nullopt}));
    EXPECT_EQ(WifiRadioSample::of(std::nullopt, -60), (WifiRadioSample{WifiBand::unknown, -60}));
    EXPECT_EQ(WifiRadioSample::of(std::nullopt, std::nullopt), std::nullopt);
    // 900 MHz belongs to no known band and 0 is no signal. With neither half usable, there is no
    // sample at all.
    EXPECT_EQ(WifiRadioSample::of(900, 0), std::nullopt);
    EXPECT_EQ(WifiRadioSample::of(std::nullopt, -128), std::nullopt);
}

TEST(MemoryLatencyActivity, HoldsUntilTheHoldIsDropped) {
    MemoryLatencyActivity activity;
    auto first = activity.begin("Wi-Fi pen input from an iPad");
    ASSERT_TRUE(first);
    EXPECT_EQ(activity.held(), 1);
    // Destroying the hold is what ends it; there is no separate end call.
    first.reset();
    EXPECT_EQ(activity.held(), 0);
    // A refused begin returns an empty hold and leaves no reason behind, so the list below still
    // has one entry.
    activity.refuse = true;
    EXPECT_FALSE(activity.begin("again"));
    EXPECT_EQ(activity.reasons(), std::vector<std::string>{"Wi-Fi pen input from an iPad"});
}
