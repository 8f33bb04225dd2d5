#pragma once

#include "Platform/DefaultsStore.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vellox::companion {

// Where the Mac is paired from: at home it advertises its own name and opens pairing by itself
// while no iPad is trusted; in public it hides behind a private service name and waits for the
// user or the cable.
enum class PairingScope : uint8_t { home, public_ };

namespace PairingScopes {

inline constexpr std::array<PairingScope, 2> allCases = {PairingScope::home, PairingScope::public_};
inline constexpr PairingScope standard = PairingScope::home;
inline constexpr std::string_view key = "pairing.scope";

// "home" or "public": the stored form.
std::string_view rawValue(PairingScope scope);
std::string_view title(PairingScope scope);
std::string_view footnote(PairingScope scope);
bool opensPairingWhenEmpty(PairingScope scope);
// The Bonjour name to advertise: the private name in public, the Mac's own name at home.
std::string serviceName(PairingScope scope, std::string_view hostName,
                        std::string_view privateName);

// Never fails: only the exact text "public" means public; anything else, or nothing, is home.
PairingScope load(const platform::DefaultsStore& from);
void save(PairingScope scope, platform::DefaultsStore& to);

}  // namespace PairingScopes

// The name the Mac advertises in public scope: "Stylora " and six symbols that cannot be misread
// (no 0, 1, I, L or O), so nothing on the network tells whose Mac it is.
namespace PrivateServiceName {

inline constexpr std::string_view prefix = "Stylora ";
inline constexpr std::size_t length = 6;
inline constexpr std::string_view alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
static_assert(alphabet.size() == 31);

// One symbol per byte of the first six (byte mod 31). Throws std::invalid_argument for fewer
// than six bytes rather than read past them.
std::string make(std::span<const uint8_t> random);
// Whether the text is exactly the prefix and six alphabet symbols.
bool isPrivate(std::string_view text);

}  // namespace PrivateServiceName

}  // namespace vellox::companion
