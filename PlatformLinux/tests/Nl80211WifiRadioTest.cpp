#include "PlatformLinux/Nl80211WifiRadio.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace vellox::platform;

TEST(Nl80211WifiRadio, TakesTheInterfaceChannelFirstAndTheSignalInWholeDBm) {
    const struct {
        std::optional<uint32_t> interface, network;
        std::optional<int32_t> mbm;
        std::optional<WifiRadioSample> expected;
    } cases[] = {
        {5180, 2437, -5550, WifiRadioSample{WifiBand::ghz5, -55}},
        {std::nullopt, 2437, -7000, WifiRadioSample{WifiBand::ghz2_4, -70}},
        {std::nullopt, 5955, std::nullopt, WifiRadioSample{WifiBand::ghz6, std::nullopt}},
        {std::nullopt, std::nullopt, -6000, WifiRadioSample{WifiBand::unknown, -60}},
        // Out of range: no strength, and with no band no reading.
        {std::nullopt, std::nullopt, -12800, std::nullopt},
        {std::nullopt, std::nullopt, 0, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Nl80211WifiRadio::sampleOf(c.interface, c.network, c.mbm), c.expected);
    }
}

TEST(Nl80211WifiRadio, AnswersCleanlyOnThisMachine) {
    Nl80211WifiRadio radio;
    const auto sample = radio.read();
    bool wireless = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
        if (std::filesystem::exists(entry.path() / "wireless")) wireless = true;
    }
    // Without a wireless interface there is no reading; with one it must be a well-formed one.
    if (!wireless) {
        EXPECT_EQ(sample, std::nullopt);
    } else if (sample) {
        EXPECT_TRUE(sample->band != WifiBand::unknown || sample->rssiDBm);
    }
    // Reading again is as clean as the first time.
    EXPECT_EQ(radio.read().has_value(), sample.has_value());
}
