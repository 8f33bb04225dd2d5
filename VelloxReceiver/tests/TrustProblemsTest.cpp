// The failures of a change of the trusted-iPad list that the data folder caused, and when each
// goes: once the folder is no longer as it was when it failed.

#include "VelloxReceiver/TrustProblems.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace vellox::receiver;

namespace {

using Cause = TrustProblems::FolderCause;

const std::string lacking = "this computer's link identity";

// What the folder is found to be after a Forget all failed for each cause, and whether the failure
// still stands.
TEST(TrustProblems, AFolderFailureGoesOnceItsCauseHasGone) {
    enum class Found { there, gone, lacking, takesWrites };
    const struct {
        std::optional<Cause> cause;
        Found found;
        bool stands;
    } cases[] = {
        // Gone, or there without the identity: it stands while so, and goes once it is not.
        {Cause{"gone"}, Found::gone, true},
        {Cause{"gone"}, Found::there, false},
        {Cause{"gone"}, Found::lacking, false},
        {Cause{lacking}, Found::lacking, true},
        {Cause{lacking}, Found::there, false},
        // A read-only disk: the folder there tells nothing new (no watch sees a disk made
        // writable); it goes once the folder takes writes, or is away, which the status says.
        {Cause{std::nullopt, EROFS}, Found::there, true},
        {Cause{std::nullopt, EROFS}, Found::takesWrites, false},
        {Cause{std::nullopt, EACCES}, Found::gone, false},
        {Cause{std::nullopt, ENOSPC}, Found::lacking, false},
        // A state's failure is not a write's.
        {Cause{"gone"}, Found::takesWrites, true},
        // Not the folder's doing (a damaged list): the folder never takes it away.
        {std::nullopt, Found::gone, true},
        {std::nullopt, Found::takesWrites, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.cause ? c.cause->state.value_or("refused ") : "no cause")
                     << (c.cause ? c.cause->refused : 0) << " found " << static_cast<int>(c.found));
        TrustProblems problems;
        ReceiverStatus live;
        problems.forgetAllFailed(live, "Could not forget the trusted iPads", c.cause);
        EXPECT_EQ(problems.awaitsWrites(), c.cause && c.cause->refused != 0);
        switch (c.found) {
        case Found::there: problems.folderFound(live, std::nullopt); break;
        case Found::gone: problems.folderFound(live, "gone"); break;
        case Found::lacking: problems.folderFound(live, lacking); break;
        case Found::takesWrites: problems.folderTakesWrites(live); break;
        }
        EXPECT_EQ(live.forgetAllFailure.has_value(), c.stands);
        if (!c.stands) EXPECT_FALSE(problems.awaitsWrites());
    }
}

}  // namespace
