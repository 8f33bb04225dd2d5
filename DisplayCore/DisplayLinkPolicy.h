#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "DisplayCore/DisplayRequest.h"

namespace vellox::display {

// What to do with one incoming display control payload: a display request is always passed on
// (with whether the iPad may have it, so a stop is still honoured); a sources request is answered
// only for a trusted, running iPad that may control the pen; everything else is dropped.
namespace DisplayLinkPolicy {

struct Request {
    DisplayRequest request;
    bool allowed = false;
    bool operator==(const Request&) const = default;
};
struct SendSources {
    bool operator==(const SendSources&) const = default;
};
struct Ignore {
    bool operator==(const Ignore&) const = default;
};
using Action = std::variant<Request, SendSources, Ignore>;

constexpr bool isAllowed(bool trusted, bool running, bool mayControl) {
    return trusted && running && mayControl;
}

Action action(std::span<const uint8_t> payload, bool trusted, bool running, bool mayControl);

}  // namespace DisplayLinkPolicy

}  // namespace vellox::display
