/*
 * Turns the pairing scope into stored text, window wording and the advertised name, and builds and
 * recognises the private name. load and save share one key and the words from rawValue, so a saved
 * scope reads back as itself. serviceName only picks between two names handed to it; the caller
 * makes the private one beforehand from its own random bytes.
 */
#include "VelloxCompanionCore/PairingScope.h"

#include <stdexcept>

namespace vellox::companion {

std::string_view PairingScopes::rawValue(PairingScope scope) {
    return scope == PairingScope::public_ ? "public" : "home";
}

std::string_view PairingScopes::title(PairingScope scope) {
    return scope == PairingScope::public_ ? "Public" : "Home";
}

std::string_view PairingScopes::footnote(PairingScope scope) {
    if (scope == PairingScope::public_) {
        return "Public: this computer hides its name on the network and never opens pairing by "
               "itself. "
               "iPads pair by cable, or with a code you open here. Wi-Fi is encrypted.";
    }
    return "Home: iPads on this Wi-Fi see this computer by name and can pair with the code it "
           "shows. "
           "Wi-Fi is encrypted.";
}

bool PairingScopes::opensPairingWhenEmpty(PairingScope scope) {
    return scope == PairingScope::home;
}

std::string PairingScopes::serviceName(PairingScope scope, std::string_view hostName,
                                       std::string_view privateName) {
    return std::string(scope == PairingScope::public_ ? privateName : hostName);
}

PairingScope PairingScopes::load(const platform::DefaultsStore& from) {
    const auto stored = from.string(key);
    // Missing or unknown text gives home. The match is exact, so "Public", the form title returns,
    // would load as home too.
    return stored && *stored == rawValue(PairingScope::public_) ? PairingScope::public_
                                                                : PairingScope::home;
}

void PairingScopes::save(PairingScope scope, platform::DefaultsStore& to) {
    to.set(key, std::string(rawValue(scope)));
}

std::string PrivateServiceName::make(std::span<const uint8_t> random) {
    // Indexing a span past its end is undefined, so the size is checked before the loop. Bytes
    // after the sixth are ignored.
    if (random.size() < length) {
        throw std::invalid_argument("a private service name needs six random bytes");
    }
    std::string name(prefix);
    // The remainder keeps the index within the 31 symbols: byte 33 gives index 2, the symbol '4'.
    for (std::size_t i = 0; i < length; ++i)
        name += alphabet[random[i] % alphabet.size()];
    return name;
}

bool PrivateServiceName::isPrivate(std::string_view text) {
    if (!text.starts_with(prefix)) return false;
    const auto rest = text.substr(prefix.size());
    // Needed before the symbol search, which finds nothing wrong in an empty or shorter rest.
    if (rest.size() != length) return false;
    // The alphabet is ASCII, so any byte outside it (a lower-case letter, part of a wider
    // character) refuses the name.
    return rest.find_first_not_of(alphabet) == std::string_view::npos;
}

}  // namespace vellox::companion
