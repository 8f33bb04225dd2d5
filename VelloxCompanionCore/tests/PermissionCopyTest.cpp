/*
 * Checks the pairing texts: the fixed ones by their length and shared ending, the built ones in
 * full, with that ending taken from the same constant.
 */
#include "VelloxCompanionCore/PermissionCopy.h"

#include <gtest/gtest.h>

using namespace vellox::companion;

namespace {

TEST(PairingCopy, TheFixedTextsEndWithWhatAPairedIPadCanDo) {
    // The size counts bytes, so an edit that changes a text's length has to change the number here
    // too.
    EXPECT_EQ(PairingCopy::wifiAllow.size(), 279u);
    EXPECT_EQ(PairingCopy::cableOffer.size(), 322u);
    EXPECT_TRUE(PairingCopy::wifiAllow.ends_with(" " + std::string(PairingCopy::pairedIPadCan)));
    EXPECT_TRUE(PairingCopy::cableOffer.ends_with(" " + std::string(PairingCopy::pairedIPadCan)));
}

TEST(PairingCopy, Builders) {
    const std::string can(PairingCopy::pairedIPadCan);
    EXPECT_EQ(PairingCopy::ready(2, 5),
              "One iPad can pair with this code for 2 minutes. 5 wrong codes end it. " + can);
    EXPECT_EQ(PairingCopy::open(2),
              "Shows a code and QR code for 2 minutes. The iPad scans or types it. " + can);
    const std::string help =
        "Pair an iPad shows a code and QR code for 2 minutes; the iPad scans or types it. "
        "Scope note. " +
        can;
    EXPECT_EQ(PairingCopy::foot(2, "Scope note.", false), help);
    // The flag only puts one sentence in front; the rest has to stay identical.
    EXPECT_EQ(PairingCopy::foot(2, "Scope note.", true), "No iPad is paired yet. " + help);
}

}  // namespace
