/*
 * Checks the arithmetic and the parsing of process usage on made-up values, then the reading of
 * thermal zones from a temporary folder and a sample of the running test itself.
 */
#include "CompanionLinux/ProcessUsage.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vellox::companion {
namespace {

using diagnostics::ThermalLevel;

TEST(ProcessUsage, AddsCpuTimesAndCountsNegativePartsAsZero) {
    // Seconds and microseconds come in two pairs: 1.5 s and 2.25 s make 3.75 s.
    EXPECT_EQ(ProcessUsage::cpuNanos(1, 500'000, 2, 250'000), 3'750'000'000ULL);
    EXPECT_EQ(ProcessUsage::cpuNanos(-1, -5, 0, 7), 7'000ULL);
}

TEST(ProcessUsage, ReadsTheResidentPagesOfStatm) {
    // The second field counts pages: 678 × 4096 is 2,777,088 bytes.
    EXPECT_EQ(ProcessUsage::residentBytes("12345 678 90 1 0 2 0\n", 4096), 678ULL * 4096);
    EXPECT_EQ(ProcessUsage::residentBytes("12345 678", 4096), 678ULL * 4096);
    // The second field must be there and be digits throughout: "7a" is refused, not read as 7.
    for (const char* bad : {"", "12345", "12345 ", "12345 x 1", "12345 -3 1", "12345 7a 1"})
        EXPECT_EQ(ProcessUsage::residentBytes(bad, 4096), std::nullopt) << bad;
}

TEST(ProcessUsage, TheWorstReachedTripDecidesTheHeat) {
    using Zone = ProcessUsage::ThermalZone;
    const Zone cool{40'000, {{"active", 50'000}, {"passive", 80'000}, {"critical", 100'000}}};
    const Zone fans{55'000, {{"active", 50'000}, {"passive", 80'000}}};
    // Past passive at 80'000 but short of critical at 100'000, so serious.
    const Zone throttled{85'000, {{"passive", 80'000}, {"critical", 100'000}}};
    const Zone hot{96'000, {{"hot", 95'000}}};
    // At 30'000 a trip at 0 would count as reached, so it has to be ignored or this zone would
    // report critical.
    const Zone bogusTrip{30'000, {{"critical", 0}}};
    const std::pair<std::vector<Zone>, ThermalLevel> cases[] = {
        {{}, ThermalLevel::nominal},
        {{cool}, ThermalLevel::nominal},
        {{cool, fans}, ThermalLevel::fair},
        {{throttled, fans}, ThermalLevel::serious},
        {{cool, hot, fans}, ThermalLevel::critical},
        {{bogusTrip}, ThermalLevel::nominal},
    };
    for (const auto& [zones, level] : cases)
        EXPECT_EQ(ProcessUsage::thermalLevel(zones), level);
}

TEST(ProcessUsage, ReadsZonesFromASysfsLikeFolder) {
    char pattern[] = "/tmp/vellox-thermal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    const auto put = [&](const std::string& file, const std::string& text) {
        std::filesystem::create_directories((root / file).parent_path());
        std::ofstream(root / file) << text << "\n";
    };
    put("thermal_zone0/temp", "90000");
    put("thermal_zone0/trip_point_0_type", "passive");
    put("thermal_zone0/trip_point_0_temp", "85000");
    // A zone without a readable temperature is left out, and a cooling device is no zone, so one
    // zone remains.
    put("thermal_zone1/temp", "not a number");
    put("cooling_device0/type", "fan");
    const auto zones = ProcessUsage::readThermalZones(root);
    std::filesystem::remove_all(root);
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(ProcessUsage::thermalLevel(zones), ThermalLevel::serious);
    // The folder is gone by now, which gives an empty list.
    EXPECT_TRUE(ProcessUsage::readThermalZones(root).empty());
}

TEST(ProcessUsage, SamplesThisProcess) {
    const auto first = ProcessUsage::sample();
    ASSERT_TRUE(first);
    EXPECT_GT(first->footprintBytes, 0u);
    // volatile keeps the compiler from dropping the loop, which must use measurable CPU time
    // between the two samples.
    volatile uint64_t spin = 0;
    for (int i = 0; i < 20'000'000; ++i)
        spin = spin + static_cast<uint64_t>(i);
    EXPECT_GT(ProcessUsage::sample()->cpuNanos, first->cpuNanos);
}

}  // namespace
}  // namespace vellox::companion
