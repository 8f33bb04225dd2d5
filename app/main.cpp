// vellox: the Stylora companion program. Starts the tablet receiver on the cable and Wi-Fi routes
// with the companion model, shows its windows (tray item, menu panel, welcome), and shuts down
// in order on Quit or on SIGTERM, SIGINT and SIGHUP (every held pen button and key is released
// first). Runs once per user: a second start shows the first one's panel and exits. Takes
// --help, --version and Qt's own options.

#include "app/VelloxProgram.h"

int main(int argc, char** argv) {
    return vellox::app::runProgram(argc, argv);
}
