/*
 * Builds the pairing texts that carry numbers; each one ends with pairedIPadCan, so the rights of
 * a paired iPad read the same in all of them.
 */
#include "VelloxCompanionCore/PermissionCopy.h"

namespace vellox::companion::PairingCopy {

std::string ready(int minutes, int attempts) {
    return "One iPad can pair with this code for " + std::to_string(minutes) + " minutes. " +
           std::to_string(attempts) + " wrong codes end it. " + std::string(pairedIPadCan);
}

std::string open(int minutes) {
    return "Shows a code and QR code for " + std::to_string(minutes) +
           " minutes. The iPad scans or types it. " + std::string(pairedIPadCan);
}

std::string foot(int minutes, std::string_view scopeNote, bool nonePaired) {
    std::string text = nonePaired ? "No iPad is paired yet. " : "";
    text += "Pair an iPad shows a code and QR code for " + std::to_string(minutes) +
            " minutes; the iPad scans or types it. ";
    // The note goes in as it is, with one space after it, so it must bring its own closing full
    // stop.
    text += scopeNote;
    text += " ";
    text += pairedIPadCan;
    return text;
}

}  // namespace vellox::companion::PairingCopy
