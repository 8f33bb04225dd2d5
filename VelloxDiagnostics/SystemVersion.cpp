#include "VelloxDiagnostics/SystemVersion.h"

#include "VelloxDiagnostics/ExportStamp.h"

namespace vellox::diagnostics {

namespace {

// The leading "6.1.0" of a kernel release such as "6.1.0-18-amd64", at most three groups.
std::string kernelVersion(std::string_view release) {
    std::string version;
    int groups = 0;
    for (std::size_t i = 0; i < release.size() && groups < 3;) {
        std::size_t digits = 0;
        while (i + digits < release.size() && release[i + digits] >= '0' &&
               release[i + digits] <= '9')
            ++digits;
        if (digits == 0) break;
        if (!version.empty()) version += '.';
        version += release.substr(i, digits);
        ++groups;
        i += digits;
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return version;
}

}  // namespace

std::string systemVersion(std::optional<std::string_view> kernelRelease) {
    // A group longer than a version's is no version: the cleaning says "unknown" for it.
    return cleanVersion(kernelRelease ? kernelVersion(*kernelRelease) : std::string());
}

}  // namespace vellox::diagnostics
