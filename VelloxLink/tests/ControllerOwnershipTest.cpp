/*
 * Checks which iPad may control the Mac when several links compete, with strings standing for
 * links. A Wi-Fi link is claimed in one step and is refused while another iPad holds control. A
 * cable takes two: attachCable blocks Wi-Fi at once, and claimCable then says whose cable it is
 * and pushes other iPads off.
 */
#include "VelloxLink/ControllerOwnership.h"

#include <gtest/gtest.h>

#include <string>

using namespace vellox::link;
using Ownership = ControllerOwnership<std::string>;
using Claim = Ownership::Claim;

namespace {

PeerFingerprint fp(uint8_t seed) {
    std::array<uint8_t, 32> bytes{};
    bytes.fill(seed);
    return PeerFingerprint(bytes);
}

const PeerFingerprint A = fp(0xA), B = fp(0xB);

}  // namespace

TEST(ControllerOwnership, WifiClaims) {
    Ownership ownership;
    EXPECT_EQ(ownership.claimWifi("wifi-a1", A), Claim::granted);
    EXPECT_EQ(ownership.claimWifi("wifi-b", B), Claim::busy);
    EXPECT_EQ(ownership.claimWifi("wifi-a2", A), Claim::granted);  // the same iPad again
    EXPECT_EQ(ownership.holders(), std::set<PeerFingerprint>{A});
    EXPECT_EQ(ownership.wifi().size(), 2u);

    // Ownership goes by iPad, not by link, so both of A's links are released before B tries again.
    // Releasing an unknown link changes nothing.
    ownership.release("wifi-a1");
    ownership.release("wifi-a2");
    ownership.release("never-held");
    EXPECT_EQ(ownership.claimWifi("wifi-b", B), Claim::granted);
}

TEST(ControllerOwnership, UnprovenCableBlocksEveryWifiClaim) {
    Ownership ownership;
    ownership.attachCable("usb-1");
    EXPECT_EQ(ownership.claimWifi("wifi-a", A), Claim::busy);
    // Once the cable is known to be A's, the block narrows to other iPads.
    ownership.claimCable("usb-1", A);
    EXPECT_EQ(ownership.claimWifi("wifi-a", A), Claim::granted);  // its own cable
    EXPECT_EQ(ownership.claimWifi("wifi-b", B), Claim::busy);
}

TEST(ControllerOwnership, CableTakesOverFromOtherIPads) {
    Ownership ownership;
    ASSERT_EQ(ownership.claimWifi("wifi-a1", A), Claim::granted);
    ASSERT_EQ(ownership.claimWifi("wifi-a2", A), Claim::granted);
    ownership.attachCable("usb-b");
    // The result lists the Wi-Fi links that lost their claim; they are already removed from
    // wifi().
    EXPECT_EQ(ownership.claimCable("usb-b", B), (std::vector<std::string>{"wifi-a1", "wifi-a2"}));
    EXPECT_TRUE(ownership.wifi().empty());
    EXPECT_EQ(ownership.holders(), std::set<PeerFingerprint>{B});
    EXPECT_EQ(ownership.claimWifi("wifi-a3", A), Claim::busy);
    EXPECT_EQ(ownership.claimWifi("wifi-b", B), Claim::granted);

    // Claims of the cable's own iPad stay.
    ownership.attachCable("usb-b2");
    EXPECT_TRUE(ownership.claimCable("usb-b2", B).empty());
    EXPECT_EQ(ownership.wifi().size(), 1u);
}

TEST(ControllerOwnership, CableMustBeAttachedToClaim) {
    Ownership ownership;
    ownership.claimWifi("wifi-a", A);
    // A claim on a cable that is not attached, or was released, displaces nobody: A's Wi-Fi link
    // is still held at the end.
    EXPECT_TRUE(ownership.claimCable("usb-1", B).empty());
    EXPECT_TRUE(ownership.cables().empty());
    ownership.attachCable("usb-1");
    ownership.release("usb-1");
    EXPECT_TRUE(ownership.claimCable("usb-1", B).empty());
    EXPECT_EQ(ownership.wifi().size(), 1u);
    // Attaching again forgets an earlier proof.
    ownership.attachCable("usb-2");
    ownership.claimCable("usb-2", A);
    ownership.attachCable("usb-2");
    // The entry's second part is the proven iPad, empty again after the new attach.
    EXPECT_FALSE(ownership.cables().front().second);
}
