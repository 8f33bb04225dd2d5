#include "PenInputCore/LeftHeldRelease.h"
#include "PenInputCore/RecordingEventSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::probe;

namespace {

// What reached the sink, by name: pen actions and synthetic inputs in posting order.
std::vector<std::string> posted(const RecordingEventSink& sink) {
    std::vector<std::string> names;
    for (const auto& input : sink.postedInputs()) {
        if (const auto* event = std::get_if<ProbeEvent>(&input)) {
            names.emplace_back(event->action == ProbeAction::up              ? "up"
                               : event->action == ProbeAction::proximityExit ? "proximityExit"
                                                                             : "other pen action");
        } else if (const auto* synthetic = std::get_if<SyntheticInput>(&input)) {
            names.emplace_back(synthetic->eventName());
        }
    }
    return names;
}

}  // namespace

// A receiver killed with the pen down leaves the primary button pressed on a desktop that keeps
// what a client pressed: the next one lifts it where the pointer is, before anything else.
TEST(LeftHeldRelease, LiftsThePenThenTheSecondaryButtonThenEveryModifier) {
    RecordingEventSink sink;
    const int released = releaseLeftHeld(sink, ScreenPoint{640, 400});
    const std::vector<std::string> expected{"up",         "proximityExit", "rightMouseUp",
                                            "modifierUp", "modifierUp",    "modifierUp",
                                            "modifierUp", "modifierUp"};
    EXPECT_EQ(posted(sink), expected);
    EXPECT_EQ(released, static_cast<int>(expected.size()));
    const auto& up = std::get<ProbeEvent>(sink.entries().front().input);
    EXPECT_EQ(up.sample.location(), (ScreenPoint{640, 400}));
    EXPECT_EQ(up.sample.pressure(), 0);
}

// Where the pointer cannot be read nothing is clicked anywhere else, and a failing post does not
// stop the others.
TEST(LeftHeldRelease, WithoutAPointerOnlyTheModifiersAndAFailureSkipsOnlyItself) {
    RecordingEventSink sink;
    EXPECT_EQ(releaseLeftHeld(sink, std::nullopt), 5);
    EXPECT_EQ(posted(sink), std::vector<std::string>(5, "modifierUp"));

    RecordingEventSink failing;
    failing.throwAtPost(0);
    EXPECT_EQ(releaseLeftHeld(failing, ScreenPoint{10, 10}), 7);
    EXPECT_EQ(posted(failing).front(), "proximityExit");
}
