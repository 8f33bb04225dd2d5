#include "PenInputCore/tests/ReceiverCoreFixture.h"

#include "TabletProtocol/MacKeys.h"

#include <cmath>

using namespace receiver_core_test;

namespace {

class ReceiverCoreCommandTest : public ReceiverCoreTest {
protected:
    // A on USB holds the pen, B on Wi-Fi is tracked beside it.
    void SetUp() override {
        core.admit(A, t0, SpikeLinkRoute::usb);
        core.admit(B, t0, SpikeLinkRoute::wifi);
        send(A, pen(Kind::hover, 1, 0.25f, 0.5f), t0);
    }

    Core::Key key(const Endpoint& from, const Bytes& bytes, uint64_t now) {
        auto result = send(from, bytes, now);
        const auto* key = std::get_if<Core::Key>(&result);
        EXPECT_NE(key, nullptr) << "refused: " << static_cast<int>(reason(result).value());
        return key ? *key : Core::Key{};
    }
    static int64_t postedCount(const Core::Key& key) {
        const auto* posted = std::get_if<SyntheticOutput::Posted>(&key.outcome);
        return posted ? posted->count : -1;
    }
};

bool isModifierUp(const SyntheticInput& input, ModifierKey key) {
    const auto* modifier = std::get_if<SyntheticInput::Modifier>(&input.value);
    return modifier && modifier->key == key && !modifier->down;
}

}  // namespace

TEST_F(ReceiverCoreCommandTest, AnAllowedChordPostsUnderTheKeyLimit) {
    const Stats before = core.stats();
    const Core::Key undo = key(A, keystroke(keyZ, cmd), t0 + 100 * ms);
    EXPECT_EQ(postedCount(undo), 4) << "command down, Z down and up, command up";
    EXPECT_FALSE(undo.handover);
    EXPECT_EQ(changedCounters(before, core.stats()),
              (std::vector<std::string>{"received", "posted", "keyActions"}));
    EXPECT_FALSE(core.keysOwner()) << "nothing stays down after a tap";
    expectRefusal(A, keystroke(keyZ, cmd), t0 + 110 * ms, Reason::keyRateLimited,
                  "keyActionsRefused");
}

TEST_F(ReceiverCoreCommandTest, ARefusedChordIsOfferedOnlyWhenTheUserCouldAllowIt) {
    expectRefusal(A, keystroke(keyC, cmd), t0, Reason::chordNotAllowed, "keyActionsRefused");
    EXPECT_EQ(core.takeRefusedChord(), (KeyChord{keyC, cmd}));
    EXPECT_FALSE(core.takeRefusedChord());

    // A system shortcut is never offered, and cannot be allowed either.
    core.setAllowedChords({{keyQ, cmd}, {keyZ, cmd}, {space, {}}});
    EXPECT_EQ(core.allowedChords(), (std::unordered_set<KeyChord>{{keyZ, cmd}, {space, {}}}));
    expectRefusal(A, keystroke(keyQ, cmd), t0, Reason::chordNotAllowed, "keyActionsRefused");
    EXPECT_FALSE(core.takeRefusedChord());

    // Over a held shift the chord tested is shift-command-C, and it is not offered.
    key(A, holdModifiers(shift), t0 + 100 * ms);
    expectRefusal(A, keystroke(keyC, cmd), t0 + 200 * ms, Reason::chordNotAllowed,
                  "keyActionsRefused");
    EXPECT_FALSE(core.takeRefusedChord());
    // Command-Z over the held shift is shift-command-Z, which is no longer allowed.
    expectRefusal(A, keystroke(keyZ, cmd), t0 + 300 * ms, Reason::chordNotAllowed,
                  "keyActionsRefused");
    key(A, holdModifiers(shift, false), t0 + 400 * ms);

    // A key that a hold keeps down cannot be tapped.
    key(A, holdKey(space), t0 + 500 * ms);
    expectRefusal(A, keystroke(space, {}), t0 + 600 * ms, Reason::chordNotAllowed,
                  "keyActionsRefused");
    EXPECT_FALSE(core.takeRefusedChord());
}

// What the desktop keeps for itself is refused like a system shortcut: never pressed, even when
// the allowed list carries it, and never offered for allowing.
TEST_F(ReceiverCoreCommandTest, ChordsTheDesktopKeepsAreRefusedAndNeverOffered) {
    constexpr uint16_t tab = 48, keyL = 37, backspace = 51, forwardDelete = 117, f1 = 122,
                       f12 = 111;
    const KeyModifiers super = KeyModifiers::control, ctrlAlt = cmd | option;
    const KeyChord desktops[] = {
        {tab, option},
        {tab, option | KeyModifiers::shift},
        {keyL, super},
        {backspace, ctrlAlt},
        {forwardDelete, ctrlAlt},
        {f1, ctrlAlt},
        {f12, ctrlAlt | KeyModifiers::shift},
    };
    core.setAllowedChords({std::begin(desktops), std::end(desktops)});
    EXPECT_TRUE(core.allowedChords().empty());
    uint64_t at = t0;
    for (const KeyChord& chord : desktops) {
        SCOPED_TRACE(chord.keyCode);
        expectRefusal(A, keystroke(chord.keyCode, chord.modifiers), at += 100 * ms,
                      Reason::chordNotAllowed, "keyActionsRefused");
        EXPECT_FALSE(core.takeRefusedChord());
    }

    // Super held alone opens the launcher when it is let go; with shift it is a modifier like any.
    expectRefusal(A, holdModifiers(super), at += 100 * ms, Reason::chordNotAllowed,
                  "keyActionsRefused");
    EXPECT_TRUE(sink->postedSynthetic().empty());
    EXPECT_EQ(postedCount(key(A, holdModifiers(super | KeyModifiers::shift), at += 100 * ms)), 2);
    EXPECT_EQ(
        postedCount(key(A, holdModifiers(super | KeyModifiers::shift, false), at += 100 * ms)), 2);
}

TEST_F(ReceiverCoreCommandTest, HoldsPassTheLimiterOnlyWhenTheyPressSomething) {
    EXPECT_EQ(postedCount(key(A, holdModifiers(option), t0 + 100 * ms)), 1);
    // Already down: no press, no limit.
    EXPECT_EQ(postedCount(key(A, holdModifiers(option), t0 + 101 * ms)), 0);
    expectRefusal(A, holdModifiers(shift), t0 + 102 * ms, Reason::keyRateLimited,
                  "keyActionsRefused");
    // Space may be held with option down...
    EXPECT_EQ(postedCount(key(A, holdKey(space), t0 + 200 * ms)), 1);
    EXPECT_EQ(core.keysOwner(), A);
    // ...and releases never wait for the limiter.
    EXPECT_EQ(postedCount(key(A, holdKey(space, false), t0 + 201 * ms)), 1);
    EXPECT_EQ(postedCount(key(A, holdModifiers(option, false), t0 + 202 * ms)), 1);
    EXPECT_FALSE(core.keysOwner());

    // With command down Space is Spotlight: refused, and not offered.
    key(A, holdModifiers(cmd), t0 + 300 * ms);
    expectRefusal(A, holdKey(space), t0 + 400 * ms, Reason::chordNotAllowed, "keyActionsRefused");
    EXPECT_FALSE(core.takeRefusedChord());
}

// What is held down after each step of a run of holds and releases: modifiers by the names this
// computer gives them, then Space.
std::string heldDown(const RecordingEventSink& sink) {
    KeyModifiers modifiers;
    bool space = false;
    for (const SyntheticInput& input : sink.postedSynthetic()) {
        if (const auto* key = std::get_if<SyntheticInput::Key>(&input.value)) {
            if (key->code == receiver_core_test::space) space = key->down;
        } else if (const auto* modifier = std::get_if<SyntheticInput::Modifier>(&input.value)) {
            if (modifier->down) {
                modifiers |= modifier->key.bit();
            } else {
                modifiers.remove(modifier->key.bit());
            }
        }
    }
    std::string down = protocol::MacKeys::linuxModifierNames(modifiers);
    if (space) down += down.empty() ? "Space" : "+Space";
    return down;
}

// Space held with Ctrl or Super down is a desktop shortcut (input sources, the launcher's search)
// that the X server's key repeat would fire over and over, and Super held alone opens the
// launcher when it goes up: whatever the order of holds and releases, neither is ever down. A
// hold that would make one is refused; a release that would leave Super alone lets it go too.
TEST_F(ReceiverCoreCommandTest, NoOrderOfHoldsAndReleasesLeavesAReservedChordDown) {
    const KeyModifiers super = KeyModifiers::control;
    struct Step {
        Bytes command;
        bool taken;
        std::string down;  // afterwards
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"Ctrl, then Space", {{holdModifiers(cmd), true, "Ctrl"}, {holdKey(space), false, "Ctrl"}}},
        {"Space, then Ctrl",
         {{holdKey(space), true, "Space"}, {holdModifiers(cmd), false, "Space"}}},
        {"Space, then Super and Shift",
         {{holdKey(space), true, "Space"}, {holdModifiers(super | shift), false, "Space"}}},
        {"Super and Shift, then Space",
         {{holdModifiers(super | shift), true, "Super+Shift"},
          {holdKey(space), false, "Super+Shift"}}},
        {"Space, Shift, then Alt",
         {{holdKey(space), true, "Space"},
          {holdModifiers(shift), true, "Shift+Space"},
          {holdModifiers(option), false, "Shift+Space"},
          {holdModifiers(shift, false), true, "Space"},
          {holdModifiers(option), true, "Alt+Space"}}},
        {"Space let go, then Ctrl",
         {{holdKey(space), true, "Space"},
          {holdKey(space, false), true, ""},
          {holdModifiers(cmd), true, "Ctrl"}}},
        {"Super alone", {{holdModifiers(super), false, ""}}},
        {"Super and Shift, Shift let go",
         {{holdModifiers(super | shift), true, "Super+Shift"},
          {holdModifiers(shift, false), true, ""}}},
        {"Super and Alt, Alt let go",
         {{holdModifiers(super | option), true, "Super+Alt"},
          {holdModifiers(option, false), true, ""}}},
        {"Super, Alt and Shift, Shift let go",
         {{holdModifiers(super | option | shift), true, "Super+Alt+Shift"},
          {holdModifiers(shift, false), true, "Super+Alt"},
          {holdModifiers(super, false), true, "Alt"}}},
    };
    uint64_t at = t0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing held at the start: the release nets every earlier step out of heldDown.
        core.releaseAll();
        at += 2000 * ms;  // clear of the key limiter's window
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            at += 100 * ms;
            const auto result = send(A, step.command, at);
            if (step.taken) {
                EXPECT_TRUE(std::holds_alternative<Core::Key>(result))
                    << "refused: " << static_cast<int>(reason(result).value_or(Reason{}));
            } else {
                EXPECT_EQ(reason(result), Reason::chordNotAllowed);
            }
            EXPECT_EQ(heldDown(*sink), step.down);
        }
    }
}

TEST_F(ReceiverCoreCommandTest, ASecondaryClickLandsAtThePenOrThePointer) {
    auto clickedAt = [&](uint64_t now) -> std::optional<PenSample> {
        key(A, secondaryClick(), now);
        const auto& synthetic = sink->postedSynthetic();
        const auto* button = std::get_if<SyntheticInput::SecondaryButton>(&synthetic.back().value);
        return button ? std::optional(button->sample) : std::nullopt;
    };
    // Hovering: at the pen's last sample.
    EXPECT_EQ(clickedAt(t0 + 100 * ms), core.pen().lastSample);
    EXPECT_EQ(core.pen().lastSample->location().x, 480);

    send(A, pen(Kind::contact, 2, 0.25f, 0.5f), t0 + 110 * ms);
    expectRefusal(A, secondaryClick(), t0 + 200 * ms, Reason::secondaryClickWhileTouching,
                  "keyActionsRefused");

    // Away: at the pointer, held inside the display.
    send(A, pen(Kind::exitProximity, 3), t0 + 210 * ms);
    expectRefusal(A, secondaryClick(), t0 + 300 * ms, Reason::secondaryClickNowhere,
                  "keyActionsRefused");
    sink->setPointerLocation(ScreenPoint{5000, -20});
    const auto atPointer = clickedAt(t0 + 400 * ms);
    ASSERT_TRUE(atPointer);
    EXPECT_EQ(atPointer->location(), (ScreenPoint{1919, 0}));
    EXPECT_EQ(atPointer->tabletPoint(), (TabletPoint{32750, 0}));
    EXPECT_EQ(atPointer->pressure(), 0);
    sink->setPointerLocation(ScreenPoint{std::nan(""), 4});
    expectRefusal(A, secondaryClick(), t0 + 500 * ms, Reason::secondaryClickNowhere,
                  "keyActionsRefused");
}

TEST_F(ReceiverCoreCommandTest, TheNewControllerFirstReleasesTheKeysTheOldOneHeld) {
    key(A, holdModifiers(shift), t0 + 100 * ms);
    EXPECT_EQ(core.keysOwner(), A);
    // A has been quiet for the takeover time: B may send commands now.
    const std::size_t before = sink->postCount();
    const Core::Key undo = key(B, keystroke(keyZ, cmd), t0 + 1100 * ms);
    ASSERT_TRUE(undo.handover);
    ASSERT_EQ(undo.handover->keys.posted.size(), 1u);
    EXPECT_TRUE(isModifierUp(undo.handover->keys.posted[0], ModifierKey::shift));
    EXPECT_TRUE(undo.handover->posted.empty());
    EXPECT_EQ(undo.handover->scrollEvents, 0);
    // The release went out before B's chord.
    EXPECT_TRUE(
        isModifierUp(std::get<SyntheticInput>(sink->entries()[before].input), ModifierKey::shift));
    EXPECT_EQ(postedCount(undo), 4);
    EXPECT_FALSE(core.keysOwner());

    key(B, holdKey(space), t0 + 1200 * ms);
    EXPECT_EQ(core.keysOwner(), B);
}

TEST_F(ReceiverCoreCommandTest, AppsAndShortcutsShareTheLaunchLimiter) {
    core.setAllowedShortcuts({"Flip Canvas", "", std::string(65, 'x')});
    EXPECT_EQ(core.allowedShortcuts(), std::unordered_set<std::string>{"Flip Canvas"});

    expectRefusal(A, openApp("com.example.Unknown"), t0, Reason::launchNotAllowed,
                  "launchesRefused");
    EXPECT_EQ(std::get<Core::Launch>(send(A, openApp("com.apple.Notes"), t0)).bundleID,
              "com.apple.Notes");
    expectRefusal(A, openApp("com.apple.Notes"), t0 + 300 * ms, Reason::launchRateLimited,
                  "launchesRefused");
    expectRefusal(A, runShortcut("Flip Canvas"), t0 + 300 * ms, Reason::keyRateLimited,
                  "keyActionsRefused");
    expectRefusal(A, runShortcut("Mirror"), t0 + 600 * ms, Reason::shortcutNotAllowed,
                  "keyActionsRefused");

    const Stats before = core.stats();
    EXPECT_EQ(std::get<Core::RunShortcut>(send(A, runShortcut("Flip Canvas"), t0 + 600 * ms)).name,
              "Flip Canvas");
    EXPECT_EQ(changedCounters(before, core.stats()),
              (std::vector<std::string>{"received", "shortcuts"}));

    core.setInputEnabled(false);
    expectRefusal(A, openApp("com.apple.Notes"), t0 + 2000 * ms, Reason::inputPaused,
                  "launchesRefused");
    expectRefusal(A, runShortcut("Flip Canvas"), t0 + 2000 * ms, Reason::inputPaused,
                  "keyActionsRefused");
}

TEST_F(ReceiverCoreCommandTest, CommandsFromOthersAreRefusedBeforeAnythingElse) {
    core.setInputEnabled(false);
    for (const Endpoint& from : {B, C}) {
        SCOPED_TRACE(from.name);
        expectRefusal(from, openApp("com.example.Unknown"), t0, Reason::launchNotFromController,
                      "launchesRefused");
        expectRefusal(from, keystroke(keyC, cmd), t0, Reason::keyNotFromController,
                      "keyActionsRefused");
        expectRefusal(from, runShortcut("Nope"), t0, Reason::keyNotFromController,
                      "keyActionsRefused");
    }
    EXPECT_FALSE(core.takeRefusedChord());
}

TEST_F(ReceiverCoreCommandTest, AFailedKeyPostReleasesAndIsReported) {
    // command down, Z down (throws), then the release lifts command.
    sink->throwAtPost(sink->postCount() + 1);
    const Stats before = core.stats();
    const Core::Key undo = key(A, keystroke(keyZ, cmd), t0 + 100 * ms);
    const auto* failed = std::get_if<SyntheticOutput::Failed>(&undo.outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->input, SyntheticInput::key(keyZ, true, 0x100008));
    EXPECT_EQ(failed->release.posted.size(), 2u) << "Z up, command up";
    EXPECT_EQ(changedCounters(before, core.stats()),
              (std::vector<std::string>{"received", "posted", "postFailures"}));
    EXPECT_EQ(core.stats().posted - before.posted, 2) << "only the release is counted";
    EXPECT_FALSE(core.keysOwner());
    EXPECT_FALSE(core.keys().holdsOutput());
}

TEST_F(ReceiverCoreCommandTest, KeyResultsMakeTheirLogLines) {
    const Bytes undo = keystroke(keyZ, cmd);
    auto line = [&](const Bytes& bytes, uint64_t now) {
        const auto outcome = Core::keyOutcome(send(A, bytes, now));
        return outcome ? KeyOutcomeLine::describe(bytes, *outcome) : std::nullopt;
    };
    EXPECT_EQ(line(undo, t0 + 100 * ms), "key: Ctrl+Z posted (4 events)");
    EXPECT_EQ(line(undo, t0 + 110 * ms), "key: Ctrl+Z refused: keyRateLimited");
    EXPECT_EQ(Core::rawValue(Reason::secondaryClickWhileTouching), "secondaryClickWhileTouching");
    EXPECT_FALSE(Core::keyOutcome(send(A, pen(Kind::hover, 2), t0 + 120 * ms)));
}
