// The window a start that cannot go on shows: beside a tablet-probe that holds the data folder.

#include "CompanionUI/StartFailureView.h"
#include "tools/screenshots/Shots.h"

namespace vellox::screenshots {

namespace {

void add(ShotList& shots) {
    shots.push_back({"start-failure-probe-receiving", [] {
                         auto* view = new companion::StartFailureView(
                             QStringLiteral("tablet-probe (process 4127) is receiving with "
                                            "/home/sam/.local/share/vellox; stop it before "
                                            "starting Stylora."),
                             {});
                         return asOnScreen(view);
                     }});
}

const ShotRegistration registration(add);

}  // namespace

}  // namespace vellox::screenshots
