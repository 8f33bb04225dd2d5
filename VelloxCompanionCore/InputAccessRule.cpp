#include "VelloxCompanionCore/InputAccessRule.h"

namespace vellox::companion::InputAccessRule {

std::array<std::string, 2> commands() {
    // The rule holds double quotes and no single one, so single quotes keep it whole.
    return {"echo '" + std::string(rule) + "' | sudo tee " + std::string(localPath),
            "sudo udevadm trigger --settle --action=change --sysname-match=uinput"};
}

}  // namespace vellox::companion::InputAccessRule
