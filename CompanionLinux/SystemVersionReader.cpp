#include "CompanionLinux/SystemVersionReader.h"

#include "VelloxDiagnostics/SystemVersion.h"

#include <sys/utsname.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace vellox::companion {

namespace {

// The first os-release file that opens, whole; os-release is a few hundred bytes.
std::optional<std::string> osRelease() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }
    return std::nullopt;
}

}  // namespace

std::string readSystemVersion() {
    utsname info{};
    const std::optional<std::string> kernel =
        uname(&info) == 0 ? std::optional<std::string>(info.release) : std::nullopt;
    return diagnostics::systemVersion(osRelease(), kernel);
}

}  // namespace vellox::companion
