/*
 * Checks the stored choice between home and public pairing, and the network name that hides the
 * computer in public. Loading falls back to home for anything but one exact text, and saving
 * writes that text under the same key. Public scope advertises a generated name, made from random
 * bytes and recognised again by its form.
 */
#include "VelloxCompanionCore/PairingScope.h"

#include "Platform/MemoryDefaultsStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

using namespace vellox::companion;
using vellox::platform::DefaultsValue;
using vellox::platform::MemoryDefaultsStore;

namespace {

TEST(PairingScope, OnlyTheExactTextPublicReadsAsPublic) {
    const std::vector<std::pair<std::optional<DefaultsValue>, PairingScope>> cases = {
        {std::nullopt, PairingScope::home},
        {DefaultsValue("home"), PairingScope::home},
        {DefaultsValue("public"), PairingScope::public_},
        {DefaultsValue("PUBLIC"), PairingScope::home},
        {DefaultsValue("Public"), PairingScope::home},
        {DefaultsValue("public "), PairingScope::home},
        {DefaultsValue(int64_t{1}), PairingScope::home},
        {DefaultsValue(true), PairingScope::home},
    };
    for (const auto& [stored, expected] : cases) {
        // A new store for each case keeps one value from leaking into the next; the first case
        // writes nothing, as before any choice was saved.
        MemoryDefaultsStore defaults;
        if (stored) defaults.set("pairing.scope", *stored);
        EXPECT_EQ(PairingScopes::load(defaults), expected);
    }
}

TEST(PairingScope, SavesTheRawTextAndReadsItBack) {
    MemoryDefaultsStore defaults;
    // The store is shared by the loop on purpose, so each save must replace the one before it.
    for (PairingScope scope : PairingScopes::allCases) {
        PairingScopes::save(scope, defaults);
        EXPECT_EQ(defaults.string("pairing.scope"), PairingScopes::rawValue(scope));
        EXPECT_EQ(PairingScopes::load(defaults), scope);
    }
    // This holds because public is the last of allCases; a new scope added after it would change
    // the text left here.
    EXPECT_EQ(defaults.string("pairing.scope"), "public");
}

TEST(PairingScope, PolicyAndTexts) {
    EXPECT_EQ(PairingScopes::standard, PairingScope::home);
    EXPECT_EQ(PairingScopes::allCases[0], PairingScope::home);
    EXPECT_TRUE(PairingScopes::opensPairingWhenEmpty(PairingScope::home));
    EXPECT_FALSE(PairingScopes::opensPairingWhenEmpty(PairingScope::public_));
    // Both names are passed in each time, and the scope alone decides which one is advertised.
    EXPECT_EQ(PairingScopes::serviceName(PairingScope::home, "Ada's Mac", "Stylora 234567"),
              "Ada's Mac");
    EXPECT_EQ(PairingScopes::serviceName(PairingScope::public_, "Ada's Mac", "Stylora 234567"),
              "Stylora 234567");
    EXPECT_EQ(PairingScopes::title(PairingScope::home), "Home");
    EXPECT_EQ(PairingScopes::title(PairingScope::public_), "Public");
    EXPECT_EQ(PairingScopes::footnote(PairingScope::home),
              "Home: iPads on this Wi-Fi see this computer by name and can pair with the code it "
              "shows. Wi-Fi is encrypted.");
    EXPECT_EQ(
        PairingScopes::footnote(PairingScope::public_),
        "Public: this computer hides its name on the network and never opens pairing by itself. "
        "iPads pair by cable, or with a code you open here. Wi-Fi is encrypted.");
}

TEST(PrivateServiceName, MakesOneSymbolPerByte) {
    struct Case {
        std::vector<uint8_t> random;
        const char* expected;
    };
    // The symbols are 2 to 9, then A to Z without I, L and O, 31 in all, and a byte picks one by
    // its remainder. So 31 and 62 wrap to 2, 30 is Z, and 255 leaves 7, which is 9.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, "Stylora 222222"},
        {{31, 30, 62, 255, 1, 8}, "Stylora 2Z293A"},
        {{0, 1, 2, 3, 4, 5, 99, 99}, "Stylora 234567"},  // bytes past the sixth are not used
    };
    for (const auto& c : cases) {
        const auto name = PrivateServiceName::make(c.random);
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(PrivateServiceName::isPrivate(name)) << name;
    }
    // Five bytes cannot fill six symbols, so the call throws instead of returning a shorter name.
    EXPECT_THROW(PrivateServiceName::make(std::vector<uint8_t>(5, 0)), std::invalid_argument);
}

TEST(PrivateServiceName, RefusesAnythingElse) {
    // The form is exact: the prefix with its capital and one space, then six symbols. Wrong
    // lengths, left-out letters, lower case, a second space in place of a symbol and a character
    // beyond ASCII must all fail.
    for (const char* text :
         {"Stylora 22222", "Stylora 2222222", "Stylora 22222O", "Stylora 22220", "Stylora 22221",
          "Stylora 2222I2", "Stylora 2222L2", "Stylora abcdef", "Stylora  22222", "stylora 222222",
          "Vellox 222222", "Stylora", "Stylora 22222\xc3\x89", ""}) {
        EXPECT_FALSE(PrivateServiceName::isPrivate(text)) << text;
    }
}

}  // namespace
