/*
 * Asks uname for the running kernel's release string and lets the diagnostics code turn it, or its
 * absence, into the reported version.
 */
#include "CompanionLinux/SystemVersionReader.h"

#include "VelloxDiagnostics/SystemVersion.h"

#include <sys/utsname.h>

#include <optional>

namespace vellox::companion {

std::string readSystemVersion() {
    utsname info{};
    const std::optional<std::string> kernel =
        uname(&info) == 0 ? std::optional<std::string>(info.release) : std::nullopt;
    return diagnostics::systemVersion(kernel);
}

}  // namespace vellox::companion
