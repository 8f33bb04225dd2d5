#pragma once

#include "VelloxDiagnostics/ProcessSample.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// This process's CPU time, resident memory and the machine's heat, as the kernel reports them.
namespace vellox::companion::ProcessUsage {

// User plus system time in nanoseconds; negative parts count as 0.
uint64_t cpuNanos(int64_t userSeconds, int64_t userMicros, int64_t systemSeconds,
                  int64_t systemMicros);

// The resident set of a /proc/<pid>/statm text (its second field, in pages) in bytes.
std::optional<uint64_t> residentBytes(std::string_view statm, uint64_t pageSize);

// One kernel thermal zone: its temperature and trip points, in millidegrees Celsius.
struct ThermalZone {
    struct Trip {
        std::string type;  // "active", "passive", "hot", "critical"
        int64_t temperature = 0;
    };
    int64_t temperature = 0;
    std::vector<Trip> trips;
};

// The worst level over the zones: a hot or critical trip reached is critical, a passive one
// (the kernel throttles) serious, an active one (fans) fair; nominal otherwise and without zones.
diagnostics::ThermalLevel thermalLevel(std::span<const ThermalZone> zones);

// The zones under a sysfs thermal folder (/sys/class/thermal); unreadable ones are left out.
std::vector<ThermalZone> readThermalZones(const std::filesystem::path& folder);

// getrusage, /proc/self/statm and /sys/class/thermal; nothing when getrusage fails, a zero
// footprint when statm cannot be read.
std::optional<diagnostics::ProcessSample> sample();

}  // namespace vellox::companion::ProcessUsage
