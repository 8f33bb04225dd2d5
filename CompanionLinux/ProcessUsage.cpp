/*
 * Takes one sample of what the process uses and how hot the machine is. The sampling function asks
 * the kernel for its figures and passes them to small functions that only compute on their
 * arguments, so the arithmetic and parsing work on any numbers or text. Nothing is kept between
 * calls. Only a failed getrusage loses the sample; unreadable memory or heat figures fall back to
 * 0 and nominal.
 */
#include "CompanionLinux/ProcessUsage.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace vellox::companion::ProcessUsage {

namespace {

constexpr std::size_t maxZones = 64;
constexpr std::size_t maxTrips = 32;

uint64_t positive(int64_t value) {
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

// Text after the number is ignored, but a leading space or plus sign makes the parse fail, as does
// a value beyond 64 bits.
std::optional<int64_t> integer(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

}  // namespace

// User 1 s 500000 µs and system 0 s 250000 µs give 1'000'000'000 + 750'000'000 = 1'750'000'000.
uint64_t cpuNanos(int64_t userSeconds, int64_t userMicros, int64_t systemSeconds,
                  int64_t systemMicros) {
    return (positive(userSeconds) + positive(systemSeconds)) * 1'000'000'000ULL +
           (positive(userMicros) + positive(systemMicros)) * 1'000ULL;
}

std::optional<uint64_t> residentBytes(std::string_view statm, uint64_t pageSize) {
    // "size resident shared text lib data dt"
    const std::size_t space = statm.find(' ');
    // With 4096-byte pages, "5000 1200 300" takes the field 1200 and gives 4'915'200.
    if (space == std::string_view::npos) return std::nullopt;
    std::string_view rest = statm.substr(space + 1);
    rest = rest.substr(0, rest.find_first_of(" \n"));
    uint64_t pages = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pages);
    // The whole field must be digits: "12x" is refused, not read as 12.
    if (error != std::errc() || end != rest.data() + rest.size() || rest.empty())
        return std::nullopt;
    return pages * pageSize;
}

diagnostics::ThermalLevel thermalLevel(std::span<const ThermalZone> zones) {
    using diagnostics::ThermalLevel;
    ThermalLevel level = ThermalLevel::nominal;
    for (const ThermalZone& zone : zones) {
        for (const ThermalZone::Trip& trip : zone.trips) {
            // A trip counts from its exact temperature on; one at zero or below is ignored. A zone
            // at 85000 with passive 80000 and critical 100000 comes out serious.
            if (trip.temperature <= 0 || zone.temperature < trip.temperature) continue;
            if (trip.type == "critical" || trip.type == "hot")
                level = diagnostics::worse(level, ThermalLevel::critical);
            else if (trip.type == "passive")
                level = diagnostics::worse(level, ThermalLevel::serious);
            else if (trip.type == "active")
                level = diagnostics::worse(level, ThermalLevel::fair);
        }
    }
    return level;
}

std::vector<ThermalZone> readThermalZones(const std::filesystem::path& folder) {
    std::vector<ThermalZone> zones;
    std::error_code error;
    // With the error code, a folder that cannot be opened yields an empty range instead of
    // throwing.
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
        if (zones.size() >= maxZones) break;
        const std::string name = item.path().filename().string();
        if (!name.starts_with("thermal_zone")) continue;
        const auto temperature = firstLine(item.path() / "temp");
        const auto value = temperature ? integer(*temperature) : std::nullopt;
        if (!value) continue;
        ThermalZone zone;
        zone.temperature = *value;
        for (std::size_t i = 0; i < maxTrips; ++i) {
            const std::string prefix = "trip_point_" + std::to_string(i) + "_";
            const auto type = firstLine(item.path() / (prefix + "type"));
            // The first number without a type ends the list, while an unreadable temperature skips
            // just that trip.
            if (!type) break;
            const auto tripTemperature = firstLine(item.path() / (prefix + "temp"));
            if (auto trip = tripTemperature ? integer(*tripTemperature) : std::nullopt)
                zone.trips.push_back({*type, *trip});
        }
        zones.push_back(std::move(zone));
    }
    return zones;
}

std::optional<diagnostics::ProcessSample> sample() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    diagnostics::ProcessSample result;
    result.cpuNanos = cpuNanos(usage.ru_utime.tv_sec, usage.ru_utime.tv_usec, usage.ru_stime.tv_sec,
                               usage.ru_stime.tv_usec);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the cast would turn into a huge page size.
    if (auto statm = firstLine("/proc/self/statm"); statm && pageSize > 0)
        result.footprintBytes = residentBytes(*statm, static_cast<uint64_t>(pageSize)).value_or(0);
    const auto zones = readThermalZones("/sys/class/thermal");
    result.thermal = thermalLevel(zones);
    return result;
}

}  // namespace vellox::companion::ProcessUsage
