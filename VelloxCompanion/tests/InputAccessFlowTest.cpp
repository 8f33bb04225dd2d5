/*
 * Drives an InputAccessFlow with an in-memory installer and counts what comes out through its
 * hooks. A test hands the flow some effects with perform, which may start an install that stays
 * pending until the fixture's finish delivers an outcome. The checks then read the shared counters
 * for installs, rechecks and how-to openings, along with the flow's own state.
 */
#include "VelloxCompanion/InputAccessFlow.h"

#include <gtest/gtest.h>

namespace vellox::companion {
namespace {

using Effect = AccessibilityGuide::Effect;
using Outcome = InputAccessInstaller::Outcome;

struct Fixture {
    // Declared before flow, as are the counters, because flow's initializer takes this pointer and
    // its hooks read and write those members. The hooks capture this, so a copied Fixture would
    // still act on the original's members.
    std::shared_ptr<MemoryInputAccessInstaller> installer =
        std::make_shared<MemoryInputAccessInstaller>();
    bool accessible = false;
    bool accessibleAfterInstall = true;
    int rechecks = 0;
    int howTos = 0;
    InputAccessFlow flow{installer, InputAccessFlow::Hooks{
                                        .accessible = [this] { return accessible; },
                                        .recheck = [this] { ++rechecks; },
                                        .showHowTo = [this] { ++howTos; },
                                    }};

    void finish(Outcome outcome) {
        installer->outcome = outcome;
        // Access has to change before the installer reports back, so that a flow asking during
        // completion already sees the result of the install.
        if (outcome == Outcome::installed) accessible = accessibleAfterInstall;
        installer->finish();
    }
};

TEST(InputAccessFlow, OneAllowInstallsTheRuleAndNothingElseOpens) {
    Fixture f;
    f.flow.perform({Effect::showSystemPrompt, Effect::openSettingsPage});
    EXPECT_EQ(f.installer->installs, 1);
    EXPECT_TRUE(f.flow.installing());
    // A second press while the password dialog is up starts nothing.
    f.flow.perform({Effect::openSettingsPage});
    // Still 1 after two performs: the first install is pending, so the second press adds none.
    EXPECT_EQ(f.installer->installs, 1);

    f.finish(Outcome::installed);
    EXPECT_FALSE(f.flow.installing());
    EXPECT_EQ(f.rechecks, 1);
    EXPECT_EQ(f.howTos, 0);
    EXPECT_FALSE(f.flow.manualSteps());
}

TEST(InputAccessFlow, EveryWayTheInstallFailsOpensTheHowToWithTheStepsToType) {
    struct Case {
        Outcome outcome;
        // Has an effect only for the installed outcome, since finish ignores it for the others.
        bool accessibleAfterInstall;
        bool ruleNotApplied = false;
    };
    const Case cases[] = {
        {Outcome::declined, false},
        {Outcome::missing, false},
        {Outcome::failed, false},
        // Written, and the steps say so rather than that the password could not be asked for.
        {Outcome::notApplied, false, true},
        // Installed, but the node is still not ours (not at a seat, say).
        {Outcome::installed, false},
    };
    for (const auto& c : cases) {
        // Names the failing row by its outcome's number in the test output.
        SCOPED_TRACE(static_cast<int>(c.outcome));
        Fixture f;
        f.accessibleAfterInstall = c.accessibleAfterInstall;
        f.flow.perform({Effect::openSettingsPage});
        f.finish(c.outcome);
        EXPECT_EQ(f.rechecks, 1);
        EXPECT_EQ(f.howTos, 1);
        EXPECT_TRUE(f.flow.manualSteps());
        EXPECT_EQ(f.flow.ruleNotApplied(), c.ruleNotApplied);
        // The next press asks again.
        f.flow.perform({Effect::openSettingsPage});
        // One install from the first press and one from this press, which stays pending when the
        // fixture goes away.
        EXPECT_EQ(f.installer->installs, 2);
    }
}

TEST(InputAccessFlow, AShippedRuleOnlyChecksAgainAndAGrantedRightShowsTheHowTo) {
    Fixture shipped;
    shipped.installer->installedAlready = true;
    shipped.flow.perform({Effect::openSettingsPage});
    EXPECT_EQ(shipped.installer->installs, 0);
    EXPECT_EQ(shipped.rechecks, 1);
    // Still not writable: how to apply it by hand.
    EXPECT_EQ(shipped.howTos, 1);
    EXPECT_TRUE(shipped.flow.manualSteps());

    Fixture granted;
    granted.accessible = true;
    granted.flow.perform({Effect::openSettingsPage});
    EXPECT_EQ(granted.installer->installs, 0);
    EXPECT_EQ(granted.howTos, 1);
    EXPECT_FALSE(granted.flow.manualSteps());

    Fixture none;
    none.flow.perform({});
    // The sum is zero only if each counter is, as they just count upwards.
    EXPECT_EQ(none.installer->installs + none.howTos + none.rechecks, 0);
}

}  // namespace
}  // namespace vellox::companion
