// ipad-sim: a simulated iPad on a usbmuxd double, for trying a receiver in another process
// (tablet-probe receive --usb) without an iPad. It prints the usbmuxd address to give the
// receiver, then takes one command per line on standard input.

#include "DisplayCodec/FfmpegVideoDecoder.h"
#include "DisplayCore/DisplayRequest.h"
#include "DisplayCore/DisplaySourcesPage.h"
#include "DisplayCore/VideoChannel.h"
#include "PlatformLinux/AsioSerialQueue.h"
#include "TestSupport/CableVideoReceiver.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "tools/ipad-sim/CommandInput.h"
#include "tools/ipad-sim/HeldModifiers.h"
#include "tools/ipad-sim/NotSent.h"
#include "tools/ipad-sim/SignalCleanup.h"
#include "tools/ipad-sim/SimCommand.h"
#include "tools/ipad-sim/SimOptions.h"
#include "tools/ipad-sim/VideoCommands.h"
#include "tools/ipad-sim/WifiMain.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed for a help option, after a bad cable command line, and again by the help command during
// a run. It covers the cable route only, since Wi-Fi prints wifiUsage. The raw string keeps its
// line breaks and indentation exactly as typed here, so the columns are aligned by hand.
constexpr const char* usage =
    R"(usage: ipad-sim [--label <name>] [--device <id>] [--forge-proof] [--input-before-proof]
                [--script <file>]
       ipad-sim --wifi [--connect <host>:<port>] [--name <computer name>] [--label <name>]
                [--script <file>]
       ipad-sim help
  --label <name>          the iPad's name (default "Test iPad"); each simulator has a key of its
                          own, so two may share a name
  --device <id>           its usbmuxd device id, a whole number from 1 up
  --script <file>         read the commands from a file instead of the standard input
  --forge-proof           prove itself with a key other than the one its challenge names: the
                          computer refuses the link
  --input-before-proof    send a pen packet in the clear before proving itself: the computer
                          closes the link, as input came before the iPad's proof
                          (with either, the computer opens a new link a moment later and
                          closes it again, and each close prints why)
  --wifi                  play the iPad on Wi-Fi instead of the cable (--wifi help for its
                          options and commands)
  help, --help, -h        print this text (with --wifi, Wi-Fi's)
commands, one per line:
  plug | unplug | hangup        the cable
  trust-mac <hex fingerprint>   the iPad has paired this computer
  pair                          the user chose Pair on the iPad for the computer on the cable
  code                          the cable code the iPad shows
  stroke                        a pen stroke with pressure and tilt
  pen-down | lift               the pen down without a lift; a lift without a stroke
  draw <seconds>                one stroke at the pen's pace, 240 samples a second, from (0.1, 0.5)
                                to (0.9, 0.5) over 1 to 60 seconds, then a lift; the next command
                                waits for its end
  burst <n>                     n hover samples back to back
  usbmuxd-down | usbmuxd-up     usbmuxd stops (every connection closes) and comes back
  pause | resume                the iPad app stops and starts taking the computer's data
  type <text>                   text to type on the computer
  hold <modifiers> | release <modifiers>
                                press modifier keys on the computer and keep them down, or let
                                them go (shift, control, option, command, function; joined by '+');
                                "space" holds the Space key
  scroll <dy>                   a two-finger scroll
  display main | display extend | display display <id> | display window <id>
                                Display mode: the computer's main display, a new screen extending
                                the desktop, one display or one window (ids as sources lists
                                them); the video comes on the app's video port
  sources                       ask the computer what it could show: each display and window with
                                its id and the command that asks for it
  stop-display                  the iPad leaves Display mode
  video                         frames decoded, frames per second, capture-to-decoded delay
  snapshot <file.png>           the last decoded picture as a PNG file
  wait established [seconds] | sleep <milliseconds>
  status | help | quit)";

}  // namespace

// The main thread reads commands and waits. What touches the simulated objects once they run goes
// through queue.runSync, which is why the lambdas may capture main's locals by reference. The exit
// status is 2 for a bad command line or an unreadable script and 0 after help, quit or the end of
// the input; the Wi-Fi mode returns its own.
int main(int argc, char** argv) {
    using namespace vellox;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto read = ipadsim::readOptions(arguments);
    // Asked of the raw arguments, because a command line that failed to read leaves no SimOptions
    // to ask, and the error below still has to be followed by the right route's usage.
    const bool wifi = ipadsim::choosesWifi(arguments);
    if (const auto* problem = std::get_if<std::string>(&read)) {
        // A bad command line: what is wrong, then how the route it was for is used.
        std::cerr << "ipad-sim: " << *problem << "\n"
                  << (wifi ? ipadsim::wifiUsage : usage) << std::endl;
        return 2;
    }
    const auto& chosen = std::get<ipadsim::SimOptions>(read);
    // Tested before the Wi-Fi branch, so that --wifi with --help prints text and starts nothing.
    if (chosen.help) {
        std::cout << (chosen.wifi ? ipadsim::wifiUsage : usage) << std::endl;
        return 0;
    }
    // The Wi-Fi route leaves here, before the usbmuxd double and its socket folder exist.
    if (chosen.wifi) return ipadsim::runWifi(chosen);
    ipadsim::SimulatedIPad::Options options;
    // Without --label the default held by Options stays.
    if (chosen.label) options.label = *chosen.label;
    options.deviceID = chosen.deviceID;
    options.forgeProof = chosen.forgeProof;
    options.inputBeforeProof = chosen.inputBeforeProof;
    const std::string& script = chosen.script;
    // A script that cannot be read ends the run before anything is made or printed.
    ipadsim::CommandInput input(script);
    if (!input.ok()) {
        std::cerr << "ipad-sim: cannot read the script " << script << std::endl;
        return 2;
    }

    // Declared before the objects that are given a reference to it, so it outlives them even if
    // main is left early.
    platform::AsioSerialQueue queue("ipad-sim");
    std::unique_ptr<usb::FakeUsbmuxd> usbmuxd;
    std::unique_ptr<ipadsim::SimulatedIPad> iPad;
    std::unique_ptr<ipadsim::CableVideoReceiver> video;
    // The session of the last display request that was sent. stop-display has to name it, and a
    // second display command replaces it, so only the newest one can be stopped.
    std::optional<uint32_t> displaySession;
    // Set at the computer's first connection to the video port and never cleared, so the video
    // command goes on giving figures after that channel has closed.
    bool videoOpened = false;
    // Built on the queue, in order of need: the iPad takes a reference to the usbmuxd double, so
    // the double comes first.
    queue.runSync([&] {
        usbmuxd = std::make_unique<usb::FakeUsbmuxd>(queue);
        iPad = std::make_unique<ipadsim::SimulatedIPad>(queue, *usbmuxd, options);
        // The Mac's answers to Display-mode requests, as they come.
        iPad->onNote = [](const std::string& line) { ipadsim::say(line); };
        video = std::make_unique<ipadsim::CableVideoReceiver>(queue,
                                                              display::FfmpegVideoDecoder::maker());
        // Called later, when the computer connects to the app's video port, with the descriptor of
        // that connection. By then this block has returned, so the handler may only use variables
        // of main, which live until the end of the run.
        usbmuxd->otherAppPorts[display::VideoChannel::port] = [&](int64_t, int fd) {
            ipadsim::say("the computer opened the video channel");
            videoOpened = true;
            video->connected(fd);
        };
    });
    // A signal that ends the process skips the teardown at the end of main and would leave the
    // socket folder behind. Registered as soon as the folder's path is known, before the address
    // is printed.
    ipadsim::removeOnSignal(usbmuxd->folder(), usbmuxd->socketPath());
    // Written as an environment assignment that can be put in front of the receiver's command.
    // std::endl flushes it, so a program reading this output through a pipe gets the address at
    // once and not when a buffer fills.
    std::cout << "USBMUXD_SOCKET_ADDRESS=UNIX:" << usbmuxd->socketPath() << std::endl;
    std::cout << "iPad \"" << options.label << "\" " << iPad->fingerprint().shortText() << " "
              << iPad->fingerprint().hex() << std::endl;

    using Kind = framing::SpikePacket::Kind;
    // This side's own record of the holds it sent, from which the replies to hold and release are
    // worked out.
    ipadsim::HeldOnComputer held;
    // Where the commands left the cable and the daemon. Both flags are changed and read only
    // inside runSync blocks, and are kept apart, so usbmuxd-down leaves the iPad counted as
    // plugged.
    bool plugged = false;
    bool usbmuxdUp = true;
    // Why a command that needs the link was not sent, from where the cable stands (on the queue).
    const auto notSent = [&] {
        ipadsim::CableView view;
        view.plugged = plugged;
        view.usbmuxdUp = usbmuxdUp;
        view.computerListening = usbmuxd->openListenConnections() > 0;
        // Three cases come out of this pointer: null means there is no link to the app and leaves
        // both flags false, otherwise exactly one of open and closed is true. That lets the reply
        // tell a computer that has not connected yet from one that hung up.
        const auto* app = usbmuxd->appLink(options.deviceID);
        view.tunnelOpen = app && app->open;
        view.tunnelClosed = app && !app->open;
        view.computerProven = iPad->provenMac().has_value();
        view.awaitingAccept = iPad->awaitsMacAccept();
        view.established = iPad->isEstablished();
        view.failure = iPad->failure();
        return "not sent: " + ipadsim::cableNotSent(view);
    };
    for (std::string line; input.next(line);) {
        // Arguments are checked here, so the branches below may dereference c.fingerprint and
        // c.display unchecked. A line that does not read is answered and skipped, in a script too,
        // and the run goes on.
        const auto read = ipadsim::readCommand(line, ipadsim::SimRoute::cable);
        if (const auto* problem = std::get_if<std::string>(&read)) {
            ipadsim::say(*problem);
            continue;
        }
        const ipadsim::SimCommand& c = std::get<ipadsim::SimCommand>(read);
        const std::string& command = c.word;
        // Leaves the loop and does not return, so the teardown on the queue below still happens.
        if (command == "quit") break;
        if (command == "help") {
            std::cout << usage << std::endl;
            continue;
        }
        std::string reply = "ok";
        if (command == "sleep" || command == "wait") {
            // sleep <milliseconds>; wait established [seconds]
            const auto end = std::chrono::steady_clock::now() +
                             std::chrono::milliseconds(command == "sleep"
                                                           ? c.count
                                                           : static_cast<int64_t>(c.amount * 1000));
            bool established = false;
            // The waiting is done on this thread, with only a short look on the queue every 20 ms.
            // Waiting inside runSync would hold up the very work that establishes the link.
            while (std::chrono::steady_clock::now() < end) {
                if (command == "wait") {
                    queue.runSync([&] { established = iPad->isEstablished(); });
                    if (established) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (command == "wait")
                reply = established ? "established" : "timed out waiting for established";
            ipadsim::say(reply);
            continue;
        }
        if (command == "draw") {
            // Drawn on the queue at the pen's pace; the next command waits for the lift.
            bool started = false;
            // Only starts the stroke and says whether it could. The samples follow on the queue
            // while this thread polls below, which is why draw has a branch of its own outside the
            // single runSync block for the other commands.
            queue.runSync([&] { started = iPad->draw(c.count); });
            bool drawing = started;
            while (drawing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                queue.runSync([&] { drawing = iPad->isDrawing(); });
            }
            queue.runSync([&] {
                // A stroke that never started leaves the reply empty, so the reason from notSent
                // stands alone. One cut short tells what was drawn first and then has the reason
                // appended.
                reply = started ? ipadsim::drawnReply(c.count, iPad->drawnSamples(),
                                                      iPad->drawSamples())
                                : std::string();
                if (!started || iPad->drawCutShort()) reply += notSent();
            });
            ipadsim::say(reply);
            continue;
        }
        // Each branch follows one contract: done says whether the command went through, reply is
        // the answer if it did, and failed is a more exact reason if it did not. A branch may
        // therefore set reply or failed early, as the one that does not apply is dropped at the
        // end.
        queue.runSync([&] {
            bool done = true;
            std::optional<std::string> failed;
            if (command == "plug") {
                iPad->plugIn();
                plugged = true;
            } else if (command == "unplug") {
                iPad->unplug();
                plugged = false;
            } else if (command == "hangup") {
                // Only an open link can be hung up. With none, or one already closed, done is
                // false and notSent tells which it was.
                done =
                    usbmuxd->appLink(options.deviceID) && usbmuxd->appLink(options.deviceID)->open;
                if (done) iPad->hangUp();
            } else if (command == "trust-mac") {
                // Needs no link, so it answers ok even while unplugged.
                iPad->trustMac(*c.fingerprint, "Mac");
            } else if (command == "pair") {
                done = iPad->pair();
                if (done && iPad->awaitsMacAccept()) reply = ipadsim::cablePairChosen;
                // Used only if pair() refused. With a proven computer the missing thing is an open
                // question on the iPad, not the link, so the general reason would mislead.
                if (iPad->provenMac()) {
                    failed = "nothing to pair: no Pair question is open on the iPad (it trusts "
                             "this computer already, or the question ended: unplug and plug)";
                }
            } else if (command == "code") {
                // The code is made from both fingerprints, so there is none to show until the
                // computer has proven its own.
                const auto mac = iPad->provenMac();
                done = mac.has_value();
                if (mac) reply = companion::PairingShortCode::cableCode(*mac, iPad->fingerprint());
            } else if (command == "stroke") {
                done = iPad->stroke(0.2f, 0.3f, 0.7f, 0.6f, 24);
            } else if (command == "pen-down") {
                // Hover comes before contact, and the second contact moves 0.01 to the right. The
                // && chain stops at the first packet that is not taken.
                done = iPad->pen(Kind::hover, 0.4f, 0.4f) &&
                       iPad->pen(Kind::contact, 0.4f, 0.4f, 0.5f) &&
                       iPad->pen(Kind::contact, 0.41f, 0.4f, 0.5f);
                reply = "pen down at (0.4, 0.4), no lift";
            } else if (command == "lift") {
                done =
                    iPad->pen(Kind::lift, 0.4f, 0.4f) && iPad->pen(Kind::exitProximity, 0.4f, 0.4f);
                reply = "lifted without a stroke";
            } else if (command == "burst") {
                // x runs from 0.1 in steps of 0.008 and starts over every 100 samples: sample 50
                // is at 0.5, sample 99 at 0.892, sample 100 at 0.1 again. The whole loop is one
                // turn of the queue, so no other queued work comes between the samples. It ends at
                // the first one refused, and sent counts those taken.
                int64_t sent = 0;
                while (sent < c.count &&
                       iPad->pen(Kind::hover, 0.1f + 0.8f * static_cast<float>(sent % 100) / 100,
                                 0.5f))
                    ++sent;
                done = sent == c.count;
                reply = "sent " + std::to_string(c.count) + " hover samples back to back";
                // A burst cut off midway reports how far it got. With none sent, failed stays
                // empty and the plain "not sent" reason is used.
                if (sent > 0 && !done) {
                    failed = "sent " + std::to_string(sent) + " of " + std::to_string(c.count) +
                             " hover samples, then " + notSent();
                }
            } else if (command == "usbmuxd-down") {
                usbmuxd->shutDown();
                usbmuxdUp = false;
                reply = "usbmuxd is down; every connection closed";
            } else if (command == "usbmuxd-up") {
                usbmuxd->restart();
                usbmuxdUp = true;
                reply = "usbmuxd is back on " + usbmuxd->socketPath();
            } else if (command == "pause" || command == "resume") {
                usbmuxd->pauseReading(options.deviceID, command == "pause");
                reply = command == "pause" ? "the iPad app stopped reading"
                                           : "the iPad app reads again";
            } else if (command == "type") {
                done = iPad->type(1, c.text);
            } else if (command == "scroll") {
                done = iPad->scroll(c.amount, 6);
            } else if (command == "hold" || command == "release") {
                const bool pressed = command == "hold";
                const auto frame = ipadsim::holdFrame(c.text, pressed);
                done = frame && iPad->send(*frame);
                // Recorded only once the frame was sent, so a hold that never left does not affect
                // later replies. The reply can still say the computer refuses: "hold space" and
                // then "hold command" 100 ms later does, while 500 ms later the Space hold has
                // lapsed.
                if (done) reply = held.apply(c.text, pressed, queue.now());
            } else if (command == "display") {
                // The request is built from the link's video key. Without a key there is no
                // request, done is false and notSent says what the link lacks.
                const auto key = iPad->videoKey();
                const auto request = key ? ipadsim::CableDisplayRequest::start(
                                               *key, c.display->source, c.display->maxSize)
                                         : std::nullopt;
                done = request && iPad->send(request->payload);
                if (done) {
                    // Done in the same turn of the queue as the send, so the receiver has this
                    // request's security before an answer can be handled there.
                    video->expect(request->security);
                    displaySession = request->session;
                    reply =
                        "asked for Display mode (session " + std::to_string(request->session) + ")";
                }
            } else if (command == "sources") {
                done = iPad->send(display::DisplaySourcesRequest{}.encode());
                reply = "asked the computer what it could show";
            } else if (command == "stop-display") {
                const auto request =
                    displaySession ? display::DisplayRequest::stop(*displaySession) : std::nullopt;
                // The session is forgotten only after the stop was sent, so a stop that failed can
                // be typed again.
                done = request && iPad->send(request->encode());
                if (done) displaySession.reset();
                // Also true right after a successful stop, which is harmless because failed is
                // read only when done is false. Without an established link failed stays empty,
                // and the missing link is named instead.
                if (!displaySession && iPad->isEstablished())
                    failed = "nothing to stop: Display mode was not asked for (display first)";
            } else if (command == "video") {
                reply = videoOpened ? ipadsim::videoText(video->figures()) : ipadsim::noVideoYet;
            } else if (command == "snapshot") {
                reply = ipadsim::snapshotReply(video->lastPicture(), c.text);
            } else if (command == "status") {
                reply = iPad->isEstablished()     ? "established"
                        : iPad->awaitsMacAccept() ? "not established: Pair is chosen here, waiting "
                                                    "for the computer to accept this iPad"
                                                  : "not established";
            }
            // value_or evaluates its argument even when failed is set, so notSent runs either way
            // and must go on only reading state.
            if (!done) reply = failed.value_or(notSent());
            // Said on the queue, before any answer of the computer to it is.
            ipadsim::say(reply);
        });
    }
    // Taken down where they were built and in reverse order, as the iPad refers to the usbmuxd
    // double. Left to main's return, the pointers would be destroyed on this thread, off the
    // queue.
    queue.runSync([&] {
        video.reset();
        iPad.reset();
        usbmuxd.reset();
    });
    return 0;
}
