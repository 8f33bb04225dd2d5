/*
 * Sends encoded packets through the core's single entry point and checks which result type comes
 * back, which refusal reason is given and which counters move. The magic picks the decoder, and
 * after that a packet can fail on an unknown sender, a sender that may not control, input being
 * off or a limiter. The tests send the same bytes again while they change that state, so one check
 * after another is met. Control comes from pen packets, and the offsets from t0 decide both
 * takeovers and rate limits, so changing one offset can change which refusal a later line sees.
 */
#include "PenInputCore/tests/ReceiverCoreFixture.h"

using namespace receiver_core_test;
using mapping::MapArea;
using mapping::MapDisplays;
using mapping::MappingMode;
using mapping::MappingPlacement;

namespace {

// Six bytes such as I, X, L, V, 0xEE, 0xEE: enough to be recognised by the magic, with a body that
// its decoder cannot accept.
Bytes magicWithBrokenBody(char letter) {
    return Bytes{static_cast<uint8_t>(letter), 'X', 'L', 'V', 0xEE, 0xEE};
}

}  // namespace

TEST_F(ReceiverCoreTest, EveryKindTakesItsMagicEvenWhenItsBodyIsBroken) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    // One byte short with the magic intact, so only the length check can refuse it. The packet
    // below keeps its length and has only its magic spoiled.
    Bytes shortPen = pen(Kind::hover, 1);
    shortPen.pop_back();
    Bytes unknownMagic = pen(Kind::hover, 1);
    unknownMagic[0] = 'Z';
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"peer info", magicWithBrokenBody('I')},
        {"app-key edit", magicWithBrokenBody('E')},
        {"picker request", magicWithBrokenBody('Q')},
        {"typed text", magicWithBrokenBody('W')},
        {"front-app watch", magicWithBrokenBody('P')},
        {"away watch", magicWithBrokenBody('J')},
        {"mapping config", magicWithBrokenBody('M')},
        {"command", magicWithBrokenBody('C')},
        {"scroll gesture", magicWithBrokenBody('U')},
        {"pen packet", magicWithBrokenBody('0')},
        {"35-byte pen packet", shortPen},
        {"unknown magic", unknownMagic},
        {"3 bytes", Bytes{'I', 'X', 'L'}},
        {"nothing", Bytes{}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        expectRefusal(A, bytes, t0, Reason::malformed, "malformed");
    }
    // A peer-info magic in front of a valid scroll gesture is still a broken peer info.
    Bytes disguised = scroll(Phase::began, 1, 1);
    // Everything after the first byte still fits a scroll gesture. The refusal shows that the core
    // does not try other decoders once a magic has matched.
    disguised[0] = 'I';
    expectRefusal(A, disguised, t0, Reason::malformed, "malformed");
    // Fourteen cases and the disguised packet make 15: even an empty packet counts as received.
    EXPECT_EQ(core.stats().received, static_cast<int64_t>(cases.size() + 1));
}

TEST_F(ReceiverCoreTest, EveryKindReachesItsResult) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    core.setAllowedShortcuts({"Flip"});
    sink->setPointerLocation(ScreenPoint{300, 200});
    // The number is the position of the result's type in the variant, so reordering the
    // alternatives means changing this table too.
    const std::vector<std::pair<Bytes, std::size_t>> cases = {
        {peerInfo(0), 3},
        {framing::AppKeyEdit::add("com.example.App")->encode(), 7},
        {framing::AppPickerRequest::installedApps().encode(), 8},
        {typeText(1, "hi"), 10},
        {framing::FrontAppWatch{true}.encode(), 9},
        {framing::MacAwayWatch{}.encode(), 12},
        {mappingConfig(MappingMode::screen, {1210, 834}).encode(), 4},
        {keystroke(keyZ, cmd), 5},
        {openApp("com.apple.Notes"), 2},
        {scroll(Phase::began, 1, 1), 11},
        {pen(Kind::hover, 1), 0},
    };
    uint64_t now = t0;
    for (const auto& [bytes, index] : cases) {
        EXPECT_EQ(send(A, bytes, now += 10 * ms).index(), index) << "magic " << bytes[0];
    }
    // Shortcuts share a limiter with app launches, so this one cannot stand in the table. The
    // launch was the ninth case, at t0 + 90 ms, and this is sent at t0 + 710 ms, 620 ms after it.
    EXPECT_EQ(send(A, runShortcut("Flip"), now + 600 * ms).index(), 6u);
}

TEST_F(ReceiverCoreTest, PeerInfoStoresAndOffersTheCatalogOnce) {
    // A well-formed packet from an endpoint that was not admitted is also counted under malformed,
    // though its reason is untracked.
    expectRefusal(A, peerInfo(0), t0, Reason::untracked, "malformed");
    core.admit(A, t0, SpikeLinkRoute::usb);

    // No catalog published: never offered.
    auto result = std::get<Core::PeerInfo>(send(A, peerInfo(3), t0));
    EXPECT_FALSE(result.sendCatalog);

    EXPECT_EQ(core.publishCatalog(5, t0), std::vector<Endpoint>{A});
    // A now reports the published revision, so there is nothing to offer it.
    EXPECT_FALSE(std::get<Core::PeerInfo>(send(A, peerInfo(5), t0)).sendCatalog);

    const Stats before = core.stats();
    result = std::get<Core::PeerInfo>(send(A, peerInfo(3), t0 + 3000 * ms));
    EXPECT_TRUE(result.sendCatalog);
    EXPECT_EQ(result.info.knownCatalogRevision, 3u) << "the answer holds the info as it came";
    // The stored copy is raised to 5 because the catalog is on its way; otherwise the next
    // publication of 5 would send it again.
    EXPECT_EQ(core.peerInfo(A)->knownCatalogRevision, 5u);
    EXPECT_EQ(changedCounters(before, core.stats()),
              (std::vector<std::string>{"received", "peerInfos", "catalogsSent"}));

    // One second later the catalog limiter's two-second spacing says no; the stale revision is
    // stored again.
    EXPECT_FALSE(std::get<Core::PeerInfo>(send(A, peerInfo(3), t0 + 4000 * ms)).sendCatalog);
    // With no offer made the stored revision stays at 3, so the core does not take A to have a
    // catalog it was not sent. The total of two is one publication and one offer.
    EXPECT_EQ(core.peerInfo(A)->knownCatalogRevision, 3u);
    EXPECT_EQ(core.stats().catalogsSent, 2);
}

TEST_F(ReceiverCoreTest, AppKeyEditsAndPickerRequests) {
    const Bytes edit = framing::AppKeyEdit::add("com.example.App")->encode();
    const Bytes list = framing::AppPickerRequest::installedApps().encode();
    const Bytes icon = framing::AppPickerRequest::icon("com.example.App")->encode();
    // Not being tracked gives no reason of its own here: an unknown sender gets the same answer as
    // a tracked one that may not control.
    expectRefusal(A, edit, t0, Reason::appKeysNotFromController, "appKeyEditsRefused");
    expectRefusal(A, list, t0, Reason::appKeysNotFromController, "pickerRequestsRefused");

    core.admit(A, t0, SpikeLinkRoute::usb);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    expectRefusal(B, edit, t0 + 10 * ms, Reason::appKeysNotFromController, "appKeyEditsRefused");
    expectRefusal(B, icon, t0 + 10 * ms, Reason::appKeysNotFromController, "pickerRequestsRefused");

    core.setInputEnabled(false);
    expectRefusal(A, edit, t0 + 20 * ms, Reason::inputPaused, "appKeyEditsRefused");
    // Picker requests only read: they pass while input is off.
    EXPECT_EQ(send(A, list, t0 + 20 * ms).index(), 8u);
    EXPECT_EQ(send(A, icon, t0 + 20 * ms).index(), 8u);
    // The second icon request at the same instant passes, while the second list below is refused
    // 500 ms after the first. The spacing holds for lists, not for icons.
    EXPECT_EQ(send(A, icon, t0 + 20 * ms).index(), 8u) << "icons come in bursts";
    expectRefusal(A, list, t0 + 520 * ms, Reason::appKeysRateLimited, "pickerRequestsRefused");

    core.setInputEnabled(true);
    // The edit refused at 20 ms while input was off did not use up the limiter, or this one 10 ms
    // later would fail. The accepted edit does, so another 100 ms after it is refused.
    EXPECT_EQ(std::get<Core::AppKeyEdit>(send(A, edit, t0 + 30 * ms)).edit,
              *framing::AppKeyEdit::add("com.example.App"));
    expectRefusal(A, edit, t0 + 130 * ms, Reason::appKeyEditRateLimited, "appKeyEditsRefused");
    EXPECT_EQ(core.stats().appKeyEdits, 1);
    // One list and two icons; the refused requests are counted elsewhere.
    EXPECT_EQ(core.stats().pickerRequests, 3);
}

TEST_F(ReceiverCoreTest, TypedTextRefusalsComeInOrder) {
    // Sends a two-character text and returns its outcome. A tracked sender gets a TypeText result
    // even when refused, so std::get throws if a plain refusal comes back. The reply must repeat
    // the id, the character count must be 0 unless typing starts, and exactly one counter besides
    // received must move.
    auto answer = [&](const Endpoint& from, uint16_t id, uint64_t now) {
        const Stats before = core.stats();
        const auto result = std::get<Core::TypeText>(send(from, typeText(id, "hi"), now));
        const auto changed = changedCounters(before, core.stats());
        EXPECT_TRUE(result.reply.outcome == Outcome::typing ? result.characters == 2
                                                            : result.characters == 0);
        EXPECT_EQ(result.reply.id, id);
        const char* counter = result.reply.outcome == Outcome::typing ? "texts" : "textsRefused";
        EXPECT_EQ(changed, (std::vector<std::string>{"received", counter})) << id;
        return result.reply.outcome;
    };
    // The one refusal here without a reply, and so not sent through the helper.
    expectRefusal(A, typeText(1, "hi"), t0, Reason::untracked, "malformed");
    core.admit(A, t0, SpikeLinkRoute::wifi);
    core.admit(B, t0, SpikeLinkRoute::wifi);
    send(A, pen(Kind::hover, 1), t0);

    // Not the controller beats input off.
    core.setInputEnabled(false);
    EXPECT_EQ(answer(B, 2, t0 + 10 * ms), Outcome::notController);
    EXPECT_EQ(answer(A, 3, t0 + 10 * ms), Outcome::inputOff);
    core.setInputEnabled(true);
    // Turning input off ended the pen's output, so a new hover brings the pen back before the next
    // checks.
    send(A, pen(Kind::hover, 2), t0 + 20 * ms);

    // Held input: a synthetic hold, a physical command key, the pen touching. Shift is fine.
    send(A, holdModifiers(shift), t0 + 30 * ms);
    EXPECT_EQ(answer(A, 4, t0 + 40 * ms), Outcome::keysHeld);
    send(A, holdModifiers(shift, false), t0 + 50 * ms);
    // These are the modifiers the sink reports as physically down, apart from the synthetic shift
    // just released. The two differ: a synthetic shift blocks typing, a physical one does not.
    sink->setHeldModifiers(cmd);
    EXPECT_EQ(answer(A, 5, t0 + 60 * ms), Outcome::keysHeld);
    // Modifiers that cannot be read now may be held.
    sink->setHeldModifiers(std::nullopt);
    EXPECT_EQ(answer(A, 5, t0 + 65 * ms), Outcome::keysHeld);
    // Physical shift stays down from here to the end of the test, and the texts below are accepted
    // all the same.
    sink->setHeldModifiers(shift);
    send(A, pen(Kind::contact, 3), t0 + 70 * ms);
    EXPECT_EQ(answer(A, 6, t0 + 80 * ms), Outcome::keysHeld);
    send(A, pen(Kind::hover, 4), t0 + 90 * ms);

    // The typer's own refusals: too soon after the last text, and a full queue.
    EXPECT_EQ(answer(A, 7, t0 + 100 * ms), Outcome::typing);
    EXPECT_EQ(answer(A, 8, t0 + 200 * ms), Outcome::rateLimited);
    // Ids 9, 10 and 11 go out at 400, 600 and 800 ms, far enough apart for the limiter. With id 7
    // they make four queued texts, and nothing is typed meanwhile because stepTyping has not been
    // called.
    for (uint16_t id = 9; id <= 11; ++id)
        EXPECT_EQ(answer(A, id, t0 + (id - 7) * 200 * ms), Outcome::typing);
    // 200 ms after the last text the spacing is met, so the full queue is what refuses this one.
    EXPECT_EQ(answer(A, 12, t0 + 1000 * ms), Outcome::busy);
    EXPECT_EQ(core.typingOwner(), A);

    // After A's quiet second B may control, but A's texts are still queued.
    const uint64_t later = t0 + 2000 * ms;
    // The answer is busy and not notController: B has passed the control check and is stopped by
    // the other endpoint's queue.
    EXPECT_EQ(answer(B, 13, later), Outcome::busy);
    // Typing advances only through these calls, 20 ms of test time apart. The loop has no other
    // exit, so a typer that stops draining would hang the test.
    for (uint64_t now = later; core.typer().isBusy(); now += 20 * ms)
        core.stepTyping(now, unlocked);
    EXPECT_FALSE(core.typingOwner());
    EXPECT_EQ(answer(B, 14, later + 500 * ms), Outcome::typing);
    EXPECT_EQ(core.typingOwner(), B);
}

// The literal is split before its final a because a hex escape takes in all the hex digits that
// follow, and an a would be read as part of the last byte.
TEST_F(ReceiverCoreTest, TypedTextCountsCharactersAsTheUserSeesThem) {
    core.admit(A, t0, SpikeLinkRoute::usb);
    // e with a combining acute, a flag of two regional indicators, and a.
    const auto result =
        std::get<Core::TypeText>(send(A,
                                      typeText(9, "e\xCC\x81\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
                                                  "a"),
                                      t0));
    EXPECT_EQ(result.reply, (framing::TypeTextResult{9, Outcome::typing}));
    // The text is 12 bytes and five code points, but three characters: the accented e, the flag
    // and the a.
    EXPECT_EQ(result.characters, 3);
}

TEST_F(ReceiverCoreTest, FrontAppAndAwayWatches) {
    const Bytes on = framing::FrontAppWatch{true}.encode();
    const Bytes off = framing::FrontAppWatch{false}.encode();
    const Bytes away = framing::MacAwayWatch{}.encode();
    // The two watches differ for an unknown sender: the front-app watch is refused for lack of
    // control, the away watch as untracked.
    expectRefusal(A, on, t0, Reason::frontAppNotFromController, "frontAppWatchesRefused");
    expectRefusal(A, away, t0, Reason::untracked, "malformed");

    core.admit(A, t0, SpikeLinkRoute::usb);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);
    expectRefusal(B, on, t0, Reason::frontAppNotFromController, "frontAppWatchesRefused");

    // The first watch is answered at once, with none because no front app has been set. B's
    // refused watch at the same time did not use up the reply.
    EXPECT_EQ(std::get<Core::FrontAppWatch>(send(A, on, t0)),
              (Core::FrontAppWatch{true, framing::FrontApp::none()}));
    // Too soon for another reply, but the watch holds.
    EXPECT_EQ(std::get<Core::FrontAppWatch>(send(A, on, t0 + 100 * ms)),
              (Core::FrontAppWatch{true, std::nullopt}));
    // Watching again does not list A twice.
    EXPECT_EQ(core.frontAppWatchers(), std::vector<Endpoint>{A});
    EXPECT_EQ(core.stats().frontAppReports, 1);

    // An away watch asks neither for the pen nor for input.
    core.setInputEnabled(false);
    EXPECT_EQ(send(B, away, t0 + 200 * ms).index(), 12u);
    EXPECT_EQ(core.awayNoticeRecipients(), std::vector<Endpoint>{B});
    EXPECT_EQ(core.stats().awayNotices, 1);

    // Input is still off here, so a front-app watch can be ended while paused. Ending it carries
    // no reply, and it counts as the third watch taken.
    EXPECT_EQ(std::get<Core::FrontAppWatch>(send(A, off, t0 + 300 * ms)),
              (Core::FrontAppWatch{false, std::nullopt}));
    EXPECT_TRUE(core.frontAppWatchers().empty());
    EXPECT_EQ(core.stats().frontAppWatches, 3);
}

TEST_F(ReceiverCoreTest, MappingConfigsAreStoredAndAppliedForTheController) {
    // Differs from the standard placement, so a config that lost it on the way would show.
    const MappingPlacement leftHalf{MapArea::leftHalf, MapDisplays::main, true, true};
    const auto v2 = mappingConfig(MappingMode::screen, {1210, 834}, leftHalf);
    const auto v1 = mappingConfig(MappingMode::screen, {1000, 800});
    expectRefusal(A, v1.encode(), t0, Reason::untracked, "malformed");

    core.admit(A, t0, SpikeLinkRoute::usb);
    core.admit(B, t0, SpikeLinkRoute::usb);
    send(A, pen(Kind::hover, 1), t0);

    // A version-1 config as the first gives none; after a version-2 it keeps that placement.
    // All three are applied; only the first carries a reply, the others come too soon.
    const auto first = std::get<Core::Mapping>(send(A, v1.encode(), t0));
    EXPECT_EQ(first.config, v1);
    EXPECT_EQ(first.reply, framing::MappingTarget::make(MappingMode::screen, false, 1920, 1080));
    const auto second = std::get<Core::Mapping>(send(A, v2.encode(), t0 + 100 * ms));
    EXPECT_EQ(second, (Core::Mapping{v2, std::nullopt}));
    const auto completed = std::get<Core::Mapping>(send(A, v1.encode(), t0 + 200 * ms));
    // The two configs are merged: the surface of 1000 by 800 comes from the packet just sent, the
    // left half from the version-2 config before it.
    EXPECT_EQ(completed.config, v1.replacingPlacement(leftHalf));
    EXPECT_EQ(core.placement(), leftHalf);
    EXPECT_EQ(core.mappingSettings().surface, (mapping::MapSize{1000, 800}));
    EXPECT_EQ(core.stats().mappings, 3);
    EXPECT_EQ(core.stats().mappingReplies, 1);

    // B may not control: its config is kept for later, not applied.
    const auto mouse = mappingConfig(MappingMode::mouse, {2048, 1536});
    expectRefusal(B, mouse.encode(), t0 + 300 * ms, Reason::mappingNotFromController,
                  "mappingsRefused");
    // Refused and still stored under B, while the mapping in force stays A's screen mode.
    EXPECT_EQ(core.mappingConfig(B), mouse);
    EXPECT_EQ(core.mappingSettings().mode, MappingMode::screen);

    // When B takes the pen its config comes into force.
    core.admit(B, t0 + 2000 * ms, SpikeLinkRoute::usb);
    // A last sent something at t0 + 200 ms, so after 1800 ms of quiet B may take over. The new
    // session is the moment at which B's stored config replaces A's, without being sent again.
    ASSERT_TRUE(std::get<Core::Pen>(send(B, pen(Kind::hover, 1), t0 + 2000 * ms)).newSession);
    EXPECT_EQ(core.appliedConfig(), mouse);
    EXPECT_EQ(core.mappingSettings().mode, MappingMode::mouse);
}
