/*
 * Checks the logic behind the Mac welcome pages: which connection state to show, which page to
 * start on, how far the progress bar stands and what the titles say. The connection state is
 * picked from everything known at once, by fixed precedence: cable offer, Wi-Fi question,
 * connected iPad, waiting.
 */
#include "VelloxCompanionCore/MacWelcome.h"

#include "VelloxCompanionCore/PairingShortCode.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::companion;
using namespace vellox::companion::MacWelcome;

namespace {

// Both are 64 hex digits, in different letter cases, so they form a usable pair.
const std::string macHex(64, 'a');
const std::string iPadHex = std::string(32, '0') + std::string(32, 'F');

TEST(MacWelcome, ConnectPhaseTakesTheFirstThatApplies) {
    // The code takes the Mac's fingerprint first, while connectPhase takes the iPad's before the
    // Mac's.
    const std::string code = *PairingShortCode::cableCode(macHex, iPadHex);
    const std::optional<std::string> none;
    const std::optional<std::string> vellox = "Vellox Ada";

    // The cable offer wins over a Wi-Fi question and a controller, with the older name shown anew.
    EXPECT_EQ(connectPhase(vellox, iPadHex, macHex, "Bo", "123 456", true, "Cy"),
              ConnectPhase(Allow{"Stylora Ada", code}));
    // An offer without a usable pair of fingerprints falls through.
    EXPECT_EQ(connectPhase(vellox, iPadHex, none, "Bo", "123 456", true, "Cy"),
              ConnectPhase(AllowWiFi{"Bo", "123 456"}));
    // Three characters are no fingerprint, so the offer is dropped; with no Wi-Fi question either,
    // the connected iPad is next.
    EXPECT_EQ(connectPhase(vellox, "abc", macHex, none, none, true, "Corvessa Cy"),
              ConnectPhase(Connected{"Stylora Cy"}));
    EXPECT_EQ(connectPhase(vellox, none, macHex, none, none, true, none),
              ConnectPhase(Connected{"iPad"}));
    // The name alone does not count as a connection while the flag is false.
    EXPECT_EQ(connectPhase(none, none, none, none, none, false, "Cy"), ConnectPhase(Waiting{}));
}

TEST(MacWelcome, PagesProgressAndTitles) {
    EXPECT_EQ(progressLabel(Page::connect), "Step 1 of 3");
    EXPECT_EQ(progressLabel(Page::ready), "Step 3 of 3");
    // Only the connect page is checked with two phases: a connected iPad moves the bar from 0.25
    // to 0.35 before the page changes.
    EXPECT_EQ(progress(Page::connect, Waiting{}), 0.25);
    EXPECT_EQ(progress(Page::connect, Connected{"iPad"}), 0.35);
    EXPECT_EQ(progress(Page::accessibility, Waiting{}), 0.6);
    EXPECT_EQ(progress(Page::ready, Waiting{}), 1.0);

    EXPECT_EQ(firstPage(false, true), Page::connect);
    EXPECT_EQ(firstPage(true, false), Page::accessibility);
    EXPECT_EQ(firstPage(true, true), Page::ready);
    EXPECT_EQ(afterConnect(false), Page::accessibility);

    // Raw values run from 0 to 2; anything outside gives no page instead of the nearest one.
    EXPECT_EQ(pageFromRaw(2), Page::ready);
    EXPECT_EQ(pageFromRaw(3), std::nullopt);
    EXPECT_EQ(pageFromRaw(-1), std::nullopt);

    EXPECT_EQ(allowTitle("Ada"), "Allow Ada?");
    EXPECT_EQ(connectedTitle("Ada"), "Ada is connected");
    EXPECT_EQ(connectedStatus("Ada"), "Ada \u00B7 Connected");
}

}  // namespace
