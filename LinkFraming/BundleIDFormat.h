#pragma once

#include <cstddef>
#include <string_view>

namespace vellox::framing {

// The bundle-id rule of every link message that names an app, of the allowed apps, of the
// command frame's open-app command and of the app allowlist: 1...128 bytes of ASCII letters,
// digits, '-' and '.', with at least one dot and no empty piece between dots. Case is kept.
// (The framed tablet protocol has a rule of its own with other bounds; the two are not the same.)
namespace BundleIDFormat {

inline constexpr std::size_t maxBytes = 128;

bool isValid(std::string_view bundleID);

}  // namespace BundleIDFormat

}  // namespace vellox::framing
