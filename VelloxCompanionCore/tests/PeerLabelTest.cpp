#include "VelloxCompanionCore/PeerLabel.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerLabel, FormerNamesShowAsStylora) {
    const std::pair<const char*, const char*> cases[] = {
        {"Vellox Ada", "Stylora Ada"},
        {"Corvessa Studio", "Stylora Studio"},
        {"Vellox ", "Vellox "},  // nothing after the prefix
        {"Corvessa ", "Corvessa "},
        {"Vellox", "Vellox"},
        {"vellox Ada", "vellox Ada"},
        {"Ada's iPad", "Ada's iPad"},
        {"Vellox Vellox x", "Stylora Vellox x"},  // only the leading prefix
        {"Vellox \xc3\xa9t\xc3\xa9", "Stylora \xc3\xa9t\xc3\xa9"},
        // A combining acute on the space makes a different seventh character.
        {"Vellox \xcc\x81x", "Vellox \xcc\x81x"},
        {"", ""},
    };
    for (const auto& [advertised, shown] : cases) {
        EXPECT_EQ(vellox::companion::PeerLabel::shown(advertised), shown) << advertised;
    }
}

}  // namespace
