/*
 * Sorts one payload by trying the display request decoder first and the sources decoder second.
 */
#include "DisplayCore/DisplayLinkPolicy.h"

#include "DisplayCore/DisplaySourcesPage.h"

namespace vellox::display::DisplayLinkPolicy {

Action action(std::span<const uint8_t> payload, bool trusted, bool running, bool mayControl) {
    const bool allowed = isAllowed(trusted, running, mayControl);
    if (auto request = DisplayRequest::decode(payload)) return Request{*request, allowed};
    // Permission is tested first, so a sources payload without it is dropped undecoded.
    if (allowed && DisplaySourcesRequest::decode(payload)) return SendSources{};
    return Ignore{};
}

}  // namespace vellox::display::DisplayLinkPolicy
