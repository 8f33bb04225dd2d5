// Windows as someone on the keyboard sees them: the window active and Tab pressed until the
// focus stands on a control worth showing, with the kit's focus ring drawn around it.

#include "tools/screenshots/Shots.h"

namespace vellox::screenshots {

namespace {

void addFocus(ShotList& shots) {
    const struct {
        const char* of;
        int tabs;
    } focused[] = {
        {"panel-live", 1},
        {"panel-live", 3},
        {"panel-paused", 2},
        {"panel-key-request", 1},
        {"settings-general-off", 2},
        {"settings-general-off", 4},
        {"settings-permissions", 2},
        {"settings-ipad-pairing", 3},
        {"welcome-connect-allow-cable", 1},
        {"welcome-connect-allow-cable", 2},
        {"welcome-accessibility-off", 1},
        {"howto-accessibility-off", 1},
        // The share sheet opens on "Share…"; Tab goes round to "Cancel", never to a nameless stop.
        {"diagnostics-share", 1},
        {"kit-rows", 1},
        {"kit-switches", 1},
        {"kit-buttons", 1},
        {"kit-buttons", 2},
        {"pairing-code", 1},
    };
    for (const auto& f : focused) {
        std::string name = "focus-" + std::string(f.of) + "-tab" + std::to_string(f.tabs);
        std::string of = f.of;
        shots.push_back({name, [of] { return makeShot(of); }, f.tabs});
    }
}

const ShotRegistration registration(&addFocus);

}  // namespace

}  // namespace vellox::screenshots
