// ipad-sim: a simulated iPad on a usbmuxd double, for trying a receiver in another process
// (tablet-probe receive --usb) without an iPad. It prints the usbmuxd address to give the
// receiver, then takes one command per line on standard input.

#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxCompanionCore/PairingShortCode.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

constexpr const char* usage =
    R"(usage: ipad-sim [--label <name>] [--device <id>] [--forge-proof] [--input-before-proof]
       ipad-sim help
  --label <name>          the iPad's name (default "Test iPad")
  --device <id>           its usbmuxd device id, a whole number from 1 up
commands, one per line:
  plug | unplug | hangup        the cable
  trust-mac <hex fingerprint>   the iPad has paired this Mac
  pair                          the user chose Pair on the iPad for the Mac on the cable
  code                          the cable code the iPad shows
  stroke                        a pen stroke with pressure and tilt
  type <text>                   text to type on the Mac
  scroll <dy>                   a two-finger scroll
  status | help | quit)";

// A bad command line: what is wrong, then how it is used.
int usageError(const std::string& problem) {
    std::cerr << "ipad-sim: " << problem << "\n" << usage << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vellox;
    ipadsim::SimulatedIPad::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "help" || argument == "--help" || argument == "-h") {
            std::cout << usage << std::endl;
            return 0;
        }
        const bool takesValue = argument == "--label" || argument == "--device";
        if (takesValue && i + 1 >= argc) return usageError(argument + " needs a value");
        if (argument == "--label") {
            options.label = argv[++i];
            if (options.label.empty()) return usageError("--label needs a name, not an empty one");
        } else if (argument == "--device") {
            const std::string value = argv[++i];
            char* end = nullptr;
            errno = 0;
            const long long id = std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || id < 1 || id > INT32_MAX)
                return usageError("--device needs a whole number from 1 up, not \"" + value + "\"");
            options.deviceID = id;
        } else if (argument == "--forge-proof") {
            options.forgeProof = true;
        } else if (argument == "--input-before-proof") {
            options.inputBeforeProof = true;
        } else {
            return usageError("unknown option \"" + argument + "\"");
        }
    }

    platform::AsioSerialQueue queue("ipad-sim");
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    queue.runSync([&] {
        usbmuxd = std::make_unique<usb::FakeUsbmuxd>(queue);
        iPad = std::make_unique<ipadsim::SimulatedIPad>(queue, *usbmuxd, options);
    });
    std::cout << "USBMUXD_SOCKET_ADDRESS=UNIX:" << usbmuxd->socketPath() << std::endl;
    std::cout << "iPad \"" << options.label << "\" " << iPad->fingerprint().shortText() << " "
              << iPad->fingerprint().hex() << std::endl;

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty()) continue;
        if (command == "quit") break;
        if (command == "help") {
            std::cout << usage << std::endl;
            continue;
        }
        std::string reply = "ok";
        queue.runSync([&] {
            bool done = true;
            if (command == "plug") {
                iPad->plugIn();
            } else if (command == "unplug") {
                iPad->unplug();
            } else if (command == "hangup") {
                iPad->hangUp();
            } else if (command == "trust-mac") {
                std::string hex;
                words >> hex;
                const auto bytes = companion::PairingShortCode::readFingerprintHex(hex);
                done = bytes.has_value();
                if (bytes) iPad->trustMac(link::PeerFingerprint(*bytes), "Mac");
            } else if (command == "pair") {
                done = iPad->pair();
            } else if (command == "code") {
                const auto mac = iPad->provenMac();
                done = mac.has_value();
                if (mac) reply = companion::PairingShortCode::cableCode(*mac, iPad->fingerprint());
            } else if (command == "stroke") {
                done = iPad->stroke(0.2f, 0.3f, 0.7f, 0.6f, 24);
            } else if (command == "type") {
                std::string text;
                std::getline(words >> std::ws, text);
                done = iPad->type(1, text);
            } else if (command == "scroll") {
                double dy = 0.2;
                std::string value;
                if (words >> value) {
                    char* end = nullptr;
                    dy = std::strtod(value.c_str(), &end);
                    if (*end != '\0') {
                        reply = "a scroll needs a number of screen heights, like 0.2, not \"" +
                                value + "\"";
                        return;
                    }
                }
                done = iPad->scroll(dy, 6);
            } else if (command == "status") {
                reply = iPad->isEstablished() ? "established" : "not established";
            } else {
                reply = "unknown command \"" + command + "\" (help lists them)";
                return;
            }
            if (!done) reply = "failed";
        });
        std::cout << reply << std::endl;
    }
    queue.runSync([&] {
        iPad.reset();
        usbmuxd.reset();
    });
    return 0;
}
