// The right to post as the model reads it: only uinput counts as allowed in full; XTest still
// draws, and what it loses is what the windows say, with the Allow of input access.

#include "VelloxCompanion/tests/ModelRig.h"

#include "VelloxCompanionCore/InputAccessRow.h"

namespace vellox::companion::testing {
namespace {

using probe::PostingReach;

class ModelPosting : public ModelRig {};

TEST_F(ModelPosting, XTestStillDrawsButIsAllowedOnlyWhereItReachesEveryProgram) {
    struct Case {
        PostingReach reach;
        bool granted;      // the pen reaches every program: no "Needs access"
        const char* note;  // the row's title where the right is shown
        bool offersAllow;
    };
    for (const Case& c : {
             // Wayland with XTest alone: only Xwayland's programs get the pen.
             Case{PostingReach::x11ProgramsOnly, false, "Input access is limited", true},
             // An X11 session without /dev/uinput: every program, as a mouse.
             Case{PostingReach::noPressure, true, "Pressure and tilt are off", true},
             Case{PostingReach::full, true, "Input access", false},
             Case{PostingReach::none, false, "Input access is off", true},
         }) {
        SCOPED_TRACE(static_cast<int>(c.reach));
        reach = PostingReach::full;
        model.reset();
        settle();
        start();
        reach = c.reach;
        advance(CompanionModel::permissionIntervalNanos);

        EXPECT_EQ(model->postingReach(), c.reach);
        EXPECT_EQ(model->accessibilityGranted(), c.granted);
        EXPECT_EQ(model->companionStatus().headline == "Needs access", !c.granted);
        // Only uinput ends the guide: its Allow stays offered until then.
        EXPECT_EQ(model->accessibilityGuide().stage == AccessibilityGuide::Stage::allowed,
                  !c.offersAllow);
        const InputAccessRow row = InputAccessRow::make(model->postingReach());
        EXPECT_EQ(row.title, c.note);
        EXPECT_EQ(row.allowed, !c.offersAllow);
        EXPECT_EQ(InputAccessRow::limit(c.reach).has_value(),
                  c.reach == PostingReach::x11ProgramsOnly || c.reach == PostingReach::noPressure);
        // The receiver still posts wherever anything can.
        bool enabled = false;
        receiverQueue.runSync([&] { enabled = model->receiver()->core().inputEnabled(); });
        EXPECT_EQ(enabled, c.reach != PostingReach::none);
    }
    EXPECT_EQ(InputAccessRow::make(PostingReach::x11ProgramsOnly).detail,
              "Only X11 programs get the pen here. Allow input access so every program does.");
}

}  // namespace
}  // namespace vellox::companion::testing
