/*
 * Calls the receiver core's settings directly and checks both what a call returns and what it
 * leaves stored: allowed lists, the input switch, display bounds, the mapping, the catalog and the
 * front app. Endpoints are admitted first where a test needs senders, and a pen packet then gives
 * one of them control, which decides who gets later catalogs and reports. Time is passed in as t0
 * plus an offset, so spacing rules are tested without waiting. Steps within a test build on each
 * other's state and cannot be reordered freely.
 */
#include "PenInputCore/tests/ReceiverCoreFixture.h"

using namespace receiver_core_test;
using A_ = ProbeAction;
using mapping::MapArea;
using mapping::MapDisplays;
using mapping::MappingMode;
using mapping::MappingPlacement;
using mapping::MappingSettings;
using mapping::MapRect;

TEST_F(ReceiverCoreTest, AllowedListsKeepOnlyWhatMayBeUsed) {
    core.setAllowedChords({
        {keyZ, cmd},                     // kept
        {56, {}},                        // a modifier key
        {128, cmd},                      // beyond the keyboard
        {keyC, KeyModifiers(0x21)},      // an unknown modifier bit
        {space, KeyModifiers::control},  // input sources: reserved
        {48, cmd},                       // the app switcher: reserved
    });
    // The whole set is compared, so an entry let through by mistake fails here just as a lost one
    // does.
    EXPECT_EQ(core.allowedChords(), (std::unordered_set<KeyChord>{{keyZ, cmd}}));

    // One name has no dot, one is empty and one has an empty part between two dots. They are
    // dropped singly: a bad entry does not cost the good one its place.
    core.setAllowedApps({"com.apple.Notes", "notes", "", "com..x"});
    EXPECT_EQ(core.allowedApps(), std::unordered_set<std::string>{"com.apple.Notes"});
}

TEST_F(ReceiverCoreTest, DisablingInputReleasesWhatMayBeHeld) {
    EXPECT_FALSE(core.setInputEnabled(false)) << "nothing held";
    core.setInputEnabled(true);
    core.admit(A, t0, SpikeLinkRoute::usb);
    // A hover is enough to have something to release: the pen is in proximity but not down, so the
    // release is a proximity exit with no lift before it.
    send(A, pen(Kind::hover, 1), t0);
    const auto release = core.setInputEnabled(false);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_FALSE(core.outputMayBeHeld());
    EXPECT_FALSE(core.inputEnabled());
}

TEST_F(ReceiverCoreTest, DisplayChangesRestartThePenOnlyWhenTheMappingMoves) {
    const DisplayRect main(0, 0, 1920, 1080);
    // An empty answer means only that nothing was released. It does not show by itself whether the
    // mapping moved, so the later steps also look at the stored bounds.
    EXPECT_FALSE(core.setDisplays(main, std::nullopt));

    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    const DisplayRect larger(0, 0, 2560, 1440);
    const auto release = core.setDisplays(larger, std::nullopt);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->posted, std::vector<A_>{A_::proximityExit});
    EXPECT_EQ(core.pen().display, larger);
    // Phase and last sample must both be cleared, or the next packet would carry on from a point
    // worked out for the old bounds.
    EXPECT_EQ(core.pen().translator.phase, PenPhase::outOfProximity);
    EXPECT_FALSE(core.pen().lastSample) << "the pen output started over";

    // Mouse mode covers the whole display whatever the union: stored, nothing else moves.
    core.applyMapping(mappingConfig(MappingMode::mouse, {1210, 834}));
    const MapRect both{0, 0, 4480, 1440};
    EXPECT_FALSE(core.setDisplays(larger, both));
    EXPECT_EQ(core.allDisplays(), both);

    // In screen mode across all displays the union is the new bounds.
    const MappingPlacement all{MapArea::whole, MapDisplays::all, true, true};
    core.applyMapping(mappingConfig(MappingMode::screen, {1210, 834}, all));
    // The union stored while mouse mode ignored it is used as soon as a config asks for all
    // displays.
    EXPECT_EQ(core.mappingSettings().bounds, both);
    const MapRect three{0, 0, 6400, 1440};
    // The pen was released by the first display change and has sent nothing since, so this move
    // has no release to return. The new bounds below are the proof that it happened.
    EXPECT_FALSE(core.setDisplays(larger, three)) << "nothing was held to release";
    EXPECT_EQ(core.mappingSettings().bounds, three);
}

TEST_F(ReceiverCoreTest, MappingChangesWaitForTheLiftedPen) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, mappingConfig(MappingMode::mouse, {1210, 834}).encode(), t0);
    send(A, pen(Kind::contact, 1), t0);
    core.applyMapping(std::nullopt);
    // The core's settings change at once, while the pen's mapper keeps mouse mode until the stroke
    // ends. Switching both now would make the line jump in the middle of a stroke.
    EXPECT_EQ(core.mappingSettings(), MappingSettings::standard());
    EXPECT_EQ(core.pen().mapper.settings.mode, MappingMode::mouse) << "staged while touching";
    const auto target = core.mappingTarget();
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->pending());
    EXPECT_EQ(target->target(), (mapping::MapSize{1920, 1080}));
    EXPECT_EQ(core.placement(), MappingPlacement::standard);

    // The lift itself brings the staged settings in; no further call to applyMapping is needed.
    send(A, pen(Kind::lift, 2), t0 + 5 * ms);
    EXPECT_EQ(core.pen().mapper.settings, MappingSettings::standard());
    EXPECT_FALSE(core.mappingTarget()->pending());
}

TEST_F(ReceiverCoreTest, CatalogPublicationCountsEachEndpointOnce) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, peerInfo(0), t0);
    send(B, peerInfo(0), t0);
    // Revision 0 counts as no catalog, so nobody is sent one even though both endpoints have given
    // their peer info.
    EXPECT_TRUE(core.publishCatalog(0, t0).empty());
    EXPECT_EQ(core.stats().catalogsSent, 0);
    EXPECT_FALSE(core.allowCatalogRequest(A, t0)) << "no catalog yet";

    // Both peers reported revision 0 and so lack 7. Publishing records 7 for them, which is why
    // the same call finds nobody the second time.
    EXPECT_EQ(core.publishCatalog(7, t0).size(), 2u);
    EXPECT_TRUE(core.publishCatalog(7, t0).empty());
    EXPECT_EQ(core.stats().catalogsSent, 2);

    // Granted at the very time of the publication: neither that nor the refused request above
    // starts the two-second spacing. The total below is two published plus this one.
    EXPECT_TRUE(core.allowCatalogRequest(A, t0));
    EXPECT_FALSE(core.allowCatalogRequest(A, t0 + 1000 * ms)) << "two seconds apart";
    EXPECT_FALSE(core.allowCatalogRequest(C, t0 + 3000 * ms)) << "no peer info";
    EXPECT_EQ(core.stats().catalogsSent, 3);

    // A busy controller keeps the catalog from the others.
    send(A, pen(Kind::hover, 1), t0 + 3000 * ms);
    EXPECT_EQ(core.publishCatalog(8, t0 + 3000 * ms), std::vector<Endpoint>{A});
    // B has not been granted a request before, so it is A's control that refuses this one, not the
    // spacing.
    EXPECT_FALSE(core.allowCatalogRequest(B, t0 + 3000 * ms));
}

TEST_F(ReceiverCoreTest, FrontAppReportsGoToWatchersThatMayControl) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, framing::FrontAppWatch{true}.encode(), t0);
    send(B, framing::FrontAppWatch{true}.encode(), t0);
    // Nobody has sent a pen packet yet, so both watchers may control and both are told.
    EXPECT_EQ(core.setFrontApp("com.apple.Notes", t0).size(), 2u);
    EXPECT_TRUE(core.setFrontApp("com.apple.Notes", t0).empty()) << "unchanged";
    EXPECT_EQ(core.frontApp().bundleID(), "com.apple.Notes");

    send(A, pen(Kind::hover, 1), t0 + 10 * ms);
    // Going from an app to none is a change too and is reported, but only to A, which now holds
    // the pen.
    EXPECT_EQ(core.setFrontApp(std::nullopt, t0 + 20 * ms), std::vector<Endpoint>{A});
    EXPECT_EQ(core.frontAppWatchers(), (std::vector<Endpoint>{A, B})) << "B still watches";
    EXPECT_EQ(core.stats().frontAppReports, 1 + 2 + 1) << "B's watch came too soon for a reply";
}

TEST_F(ReceiverCoreTest, ControllerPeerInfo) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    send(A, peerInfo(4), t0);
    EXPECT_FALSE(core.controllerPeerInfo()) << "nobody controls";
    // Admission and peer info alone give no control, even to the only endpoint; the first pen
    // packet does.
    send(A, pen(Kind::hover, 1), t0);
    ASSERT_TRUE(core.controllerPeerInfo());
    EXPECT_EQ(core.controllerPeerInfo()->label, "iPad");
}
