/*
 * Follows pen contact, proximity and held keys through OwnedInputState, whose apply returns false
 * for an event that doesn't fit the current state. A contact needs proximity first and must end
 * before proximity can, and releaseAll hands back what is still held and leaves the state idle.
 */
#include "TabletProtocol/OwnedInputState.h"

#include <gtest/gtest.h>

using namespace vellox::protocol;
using S = OwnedInputState;

TEST(OwnedInputState, RefusesImpossibleTransitionsAndLeavesTheStateAlone) {
    S state;
    EXPECT_TRUE(state.isIdle());
    EXPECT_FALSE(state.apply(S::ContactBegan{4}));
    EXPECT_FALSE(state.apply(S::ProximityExited{}));
    EXPECT_TRUE(state.apply(S::ProximityEntered{}));
    EXPECT_FALSE(state.apply(S::ProximityEntered{}));
    EXPECT_TRUE(state.apply(S::ContactBegan{4}));
    EXPECT_FALSE(state.apply(S::ContactBegan{5}));

    const S before = state;
    EXPECT_FALSE(state.apply(S::ProximityExited{}));
    // The end must carry the id of the open contact, which is 4.
    EXPECT_FALSE(state.apply(S::ContactEnded{5}));
    EXPECT_EQ(state, before);

    EXPECT_TRUE(state.apply(S::ContactEnded{4}));
    EXPECT_TRUE(state.apply(S::ProximityExited{}));
    EXPECT_TRUE(state.isIdle());
}

TEST(OwnedInputState, KeysAreHeldOnceAndOnlyBelowSixteen) {
    S state;
    EXPECT_FALSE(state.apply(S::KeyDown{16}));
    EXPECT_FALSE(state.apply(S::KeyUp{16}));
    EXPECT_TRUE(state.apply(S::KeyDown{3}));
    EXPECT_FALSE(state.apply(S::KeyDown{3}));
    EXPECT_TRUE(state.apply(S::KeyDown{15}));
    // Each held key is one bit: keys 3 and 15 give 0x0008 + 0x8000 = 0x8008.
    EXPECT_EQ(state.heldKeys(), 0x8008);
    EXPECT_FALSE(state.isIdle());
    EXPECT_TRUE(state.apply(S::KeyUp{3}));
    EXPECT_FALSE(state.apply(S::KeyUp{3}));
}

TEST(OwnedInputState, ReleaseAllListsContactKeysThenProximity) {
    S state;
    state.apply(S::KeyDown{9});
    state.apply(S::KeyDown{2});
    state.apply(S::ProximityEntered{});
    state.apply(S::ContactBegan{4});
    // Keys come out in ascending order although 9 went down before 2, and proximity is last
    // because it can't end during a contact.
    const std::vector<S::Release> expected = {S::LiftContact{4}, S::ReleaseKey{2}, S::ReleaseKey{9},
                                              S::ExitProximity{}};
    EXPECT_EQ(state.releaseAll(), expected);
    EXPECT_TRUE(state.isIdle());
    EXPECT_TRUE(state.releaseAll().empty());
}
