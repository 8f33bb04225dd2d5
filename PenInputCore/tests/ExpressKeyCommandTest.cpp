/*
 * Checks which SpikeCommand an express key's action becomes when the key goes down and when it
 * comes up. A table pairs each action with both expected results, and a second test sends some of
 * the resulting commands through encode and decode.
 */
#include "PenInputCore/SpikeCommand.h"
#include "TabletProtocol/ExpressKeyLayout.h"

#include <gtest/gtest.h>

#include <optional>

using namespace vellox::probe;
using vellox::protocol::BoundedText;
using vellox::protocol::ExpressKeyAction;
using vellox::protocol::KeyModifiers;
using vellox::protocol::TextRule;

namespace {

using A = ExpressKeyAction;

// One table row; nullopt means that no command is expected for that half of the key press.
struct Case {
    const char* name;
    A action;
    std::optional<SpikeCommand> onPress;
    std::optional<SpikeCommand> onRelease;
};

}  // namespace

TEST(ExpressKeyCommand, EachActionOnPressAndRelease) {
    const KeyModifiers cmdShift{KeyModifiers::command, KeyModifiers::shift};
    // Only holding modifiers expects a command on release, with the same modifiers and false in
    // place of true; a keystroke or a shortcut is complete on press. The rows with modifier bits
    // 0x20 and 0x21 expect no command at all, not one with fewer modifiers.
    const Case cases[] = {
        {"keystroke",
         {A::Keystroke{6, cmdShift}},
         SpikeCommand{SpikeCommand::Keystroke{6, cmdShift}},
         std::nullopt},
        {"modifier key as keystroke", {A::Keystroke{56, {}}}, std::nullopt, std::nullopt},
        {"key code 128", {A::Keystroke{128, {}}}, std::nullopt, std::nullopt},
        {"unknown modifier bits",
         {A::Keystroke{6, KeyModifiers(0x20)}},
         std::nullopt,
         std::nullopt},
        {"hold shift",
         {A::HoldModifiers{KeyModifiers::shift}},
         SpikeCommand{SpikeCommand::HoldModifiers{KeyModifiers::shift, true}},
         SpikeCommand{SpikeCommand::HoldModifiers{KeyModifiers::shift, false}}},
        {"hold nothing", {A::HoldModifiers{KeyModifiers()}}, std::nullopt, std::nullopt},
        {"hold unknown bits", {A::HoldModifiers{KeyModifiers(0x21)}}, std::nullopt, std::nullopt},
        {"shortcut",
         {A::RunShortcut{BoundedText("Make GIF", TextRule::shortcutName())}},
         SpikeCommand{SpikeCommand::RunShortcut{"Make GIF"}},
         std::nullopt},
        {"open app",
         {A::OpenApplication{BoundedText("com.apple.Notes", TextRule::bundleIdentifier())}},
         std::nullopt,
         std::nullopt},
        {"type text",
         {A::TypeText{BoundedText("hello", TextRule::text())}},
         std::nullopt,
         std::nullopt},
        {"unassigned", {A::Unassigned{}}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // Every action is asked for both halves, so a command given on the wrong one fails too.
        EXPECT_EQ(SpikeCommand::fromExpressKey(c.action, true), c.onPress) << c.name;
        EXPECT_EQ(SpikeCommand::fromExpressKey(c.action, false), c.onRelease) << c.name;
    }
}

TEST(ExpressKeyCommand, CommandsItMakesSurviveTheirFrame) {
    const A actions[] = {
        {A::Keystroke{53, KeyModifiers::all}},
        {A::HoldModifiers{KeyModifiers::option}},
        {A::RunShortcut{BoundedText(std::string(64, 's'), TextRule::shortcutName())}},
    };
    for (const A& action : actions) {
        const auto command = SpikeCommand::fromExpressKey(action, true);
        // Stops the test before the dereference below if an action gives no command.
        ASSERT_TRUE(command);
        // Whole commands are compared, so a field changed on the way fails as a refused frame
        // does.
        EXPECT_EQ(SpikeCommand::decode(command->encode()), command);
    }
}
