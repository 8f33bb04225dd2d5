#include "VelloxDiagnostics/SystemVersion.h"

#include "VelloxDiagnostics/DiagnosticsSanitizer.h"

namespace vellox::diagnostics {

namespace {

// The value of `KEY=value` (quotes taken off) in an os-release text; nothing when absent.
std::optional<std::string> field(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.starts_with(key) || line.substr(key.size(), 1) != "=") continue;
        std::string_view value = line.substr(key.size() + 1);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return std::nullopt;
}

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

std::string systemVersion(std::optional<std::string_view> osRelease,
                          std::optional<std::string_view> kernelRelease) {
    std::string distribution;
    if (osRelease) {
        const auto id = field(*osRelease, "ID");
        const auto versionID = field(*osRelease, "VERSION_ID");
        if (id) distribution = *id;
        if (id && versionID) distribution += " " + *versionID;
    }
    std::string kernel = kernelRelease ? kernelVersion(*kernelRelease) : std::string();
    if (!kernel.empty()) kernel = "Linux " + kernel;
    std::string text = distribution;
    if (!text.empty() && !kernel.empty()) text += ", ";
    text += kernel;
    // A field outside its shape spoils the whole text: each part alone is tried before giving up.
    for (const std::string& candidate : {text, kernel, distribution})
        if (DiagnosticsSanitizer::isSystemText(candidate)) return candidate;
    return "unknown";
}

}  // namespace vellox::diagnostics
