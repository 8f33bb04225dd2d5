/*
 * Checks the state behind the pairing windows. Open surfaces are kept as a set of names, and a
 * caller hears back only when the set turns from empty to non-empty or the reverse. The button
 * that removes all iPads needs an ask before a confirm, and the reveal logic picks which part of
 * the page to scroll to.
 */
#include "VelloxCompanionCore/PairingSurfaces.h"

#include <gtest/gtest.h>

using namespace vellox::companion;

namespace {

TEST(PairingSurfaces, ReportsOnlyChangesOfTheAnyOpenFlag) {
    PairingSurfaces surfaces;
    EXPECT_FALSE(surfaces.listening());
    EXPECT_EQ(surfaces.set("menu", false), std::nullopt);  // closing what is not open
    // The result is optional: true or false is the new state of the flag, and no value means it
    // did not change. Comparing with the value matters, because an optional holding false still
    // tests as true.
    EXPECT_EQ(surfaces.set("welcome", true), true);
    EXPECT_EQ(surfaces.set("menu", true), std::nullopt);
    EXPECT_EQ(surfaces.set("menu", true), std::nullopt);  // opening twice is one open
    EXPECT_EQ(surfaces.set("welcome", false), std::nullopt);
    EXPECT_TRUE(surfaces.listening());
    EXPECT_EQ(surfaces.set("menu", false), false);
    EXPECT_FALSE(surfaces.listening());
}

TEST(PairingSurfaces, ClosingAWindowClosesItsSet) {
    PairingSurfaces surfaces;
    surfaces.set("devices", true);
    surfaces.set("welcome", true);
    // Settings takes its own surface with it, but welcome is still open, so the flag stays set and
    // nothing is reported.
    EXPECT_EQ(surfaces.windowClosed(PairingSurfaces::settingsWindow), std::nullopt);
    EXPECT_EQ(surfaces.windowClosed(PairingSurfaces::settingsWindow), std::nullopt);
    // This closes the last surface, so false is reported, and closing the same window again
    // reports nothing.
    EXPECT_EQ(surfaces.windowClosed(PairingSurfaces::welcomeWindow), false);
    EXPECT_EQ(surfaces.open.size(), 0u);
    EXPECT_EQ(surfaces.windowClosed(PairingSurfaces::welcomeWindow), std::nullopt);
}

TEST(RemoveAllIPads, AsksBeforeRemoving) {
    RemoveAllIPads button;
    EXPECT_FALSE(button.confirm(3));  // no earlier ask
    button.ask(0);
    EXPECT_FALSE(button.confirming);
    button.ask(2);
    EXPECT_TRUE(button.confirming);
    EXPECT_TRUE(button.confirm(2));
    EXPECT_FALSE(button.confirming);
    EXPECT_FALSE(button.confirm(2));  // one ask, one removal

    // The count is checked again at confirm, and a refused confirm also ends the question, so a
    // new ask is needed.
    button.ask(2);
    EXPECT_FALSE(button.confirm(0));  // everything went away meanwhile
    EXPECT_FALSE(button.confirming);

    button.ask(2);
    button.cancel();
    EXPECT_FALSE(button.confirm(2));

    button.ask(2);
    // A smaller count keeps the question open; reaching zero withdraws it.
    button.countChanged(1);
    EXPECT_TRUE(button.confirming);
    button.countChanged(0);
    EXPECT_FALSE(button.confirming);

    EXPECT_FALSE(RemoveAllIPads::available(0));
    EXPECT_TRUE(RemoveAllIPads::available(1));
}

TEST(RemoveAllIPads, Question) {
    EXPECT_EQ(RemoveAllIPads::question(1), "Remove 1 iPad?");
    EXPECT_EQ(RemoveAllIPads::question(2), "Remove 2 iPads?");
    EXPECT_EQ(RemoveAllIPads::question(0), "Remove 0 iPads?");
}

TEST(PairingReveal, Targets) {
    using Anchor = PairingReveal::Anchor;
    using Text = std::optional<std::string>;
    struct Case {
        bool codeWasOpen, codeIsOpen;
        Text cableShown, cableRevealed;
        std::optional<Anchor> expected;
    };
    // A cable offer that differs from the one last revealed wins. Otherwise the code is the
    // target, but only at the moment it opens: in the fourth row it was open already, so nothing
    // moves.
    const Case cases[] = {
        {false, false, "A", std::nullopt, Anchor::cable},
        {false, true, "B", "A", Anchor::cable},
        {false, true, "A", "A", Anchor::code},  // the offer was revealed already
        {true, true, "A", "A", std::nullopt},
        {false, true, std::nullopt, std::nullopt, Anchor::code},
        {true, false, std::nullopt, "A", std::nullopt},
        {false, false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PairingReveal::target(c.codeWasOpen, c.codeIsOpen, c.cableShown, c.cableRevealed),
                  c.expected);
    }
    // On appearing there is no earlier state to compare with, so whatever is open counts as new,
    // the cable first.
    EXPECT_EQ(PairingReveal::onAppear(true, "A"), Anchor::cable);
    EXPECT_EQ(PairingReveal::onAppear(true, std::nullopt), Anchor::code);
    EXPECT_EQ(PairingReveal::onAppear(false, std::nullopt), std::nullopt);
    EXPECT_EQ(PairingReveal::rawValue(Anchor::code), "pairing.code");
    EXPECT_EQ(PairingReveal::rawValue(Anchor::cable), "pairing.cable");
}

}  // namespace
