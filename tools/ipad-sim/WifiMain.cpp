// ipad-sim --wifi: the simulated iPad on Wi-Fi (TestSupport/SimulatedWifiIPad) dialling a Mac's
// QUIC link server, driven one command per line.

#include "tools/ipad-sim/WifiMain.h"

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/AvahiServiceFinder.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "TestSupport/PacedStroke.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "VelloxLink/LinkProtocol.h"
#include "tools/ipad-sim/CommandInput.h"
#include "tools/ipad-sim/HeldModifiers.h"
#include "tools/ipad-sim/NotSent.h"
#include "tools/ipad-sim/SimCommand.h"
#include "tools/ipad-sim/VideoCommands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace vellox::ipadsim {

// A raw string, printed with its line breaks and spaces as they stand. The ranges and defaults in
// it are written by hand, so a limit changed in the code has to be changed here as well.
const char* const wifiUsage =
    R"(usage: ipad-sim --wifi [--connect <host>:<port>] [--name <computer name>] [--label <name>]
                [--script <file>]
  --connect   the computer's numeric address and UDP port ([::1]:port for IPv6); without it
              the computer is found through Avahi (_vellox._udp): the one named by --name,
              else the first
  --name      the name the computer advertises (default: the one found, or this computer's
              host name)
  --label     the iPad's name (default "Test iPad"); each simulator has a key of its own, so
              two may share a name
  --script    read the commands from a file instead of the standard input
  help, --help, -h
              print this text (without --wifi, the cable's)
commands, one per line:
  pair-code <code>            pair with the code the computer shows
  pair-qr <text>              pair with the QR invitation's text
  wrong-code                  pair with a code that fits the computer but is not the one it
                              shows: the computer counts a wrong code (and locks out)
  ask | confirm               ask to be allowed; confirm once both show the same code
  connect                     dial a computer this iPad has paired
  trust-mac <hex fingerprint> the iPad has paired this computer
  stroke | pen-down | lift    a whole stroke; the pen down without a lift; a lift alone
  draw <seconds>              one stroke at the pen's pace, 240 samples a second, from
                              (0.1, 0.5) to (0.9, 0.5) over 1 to 60 seconds, then a lift; the
                              next command waits for its end
  type <text> | scroll <dy>   typing; a two-finger scroll
  hold <modifiers> | release <modifiers>
                              press modifier keys on the computer and keep them down, or let
                              them go (shift, control, option, command, function; joined by '+');
                              "space" holds the Space key
  burst <n>                   n hover samples at once (each replaces the one before unsent)
  lose <n>                    lose the next n pen datagrams
  vanish                      the pen down, then gone without a word
  disconnect                  goodbye
  display main | display extend | display display <id> | display window <id>
                              Display mode: the computer's main display, a new screen extending
                              the desktop, one display or one window (ids as sources lists
                              them)
  sources                     ask the computer what it could show: each display and window
                              with its id and the command that asks for it
  stop-display                the iPad leaves Display mode
  video                       frames decoded, frames per second, capture-to-decoded delay
  snapshot <file.png>         the last decoded picture as a PNG file
  wait established|closed|allow-code [seconds]
  sleep <milliseconds> | status | help | quit)";

namespace {

std::string hostName() {
    // Zeroed and offered one byte short, so the name ends in a null even if gethostname cuts it
    // off.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "Mac";
    return name;
}

// host:port as it is typed, an IPv6 address in brackets ([::1]:4433).
std::string addressText(const std::string& host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// How long the Mac is looked for through Avahi before giving up.
constexpr auto findLimit = std::chrono::seconds(5);

// The first Mac Avahi finds advertising the link service (the one named `name`, when given), or
// nothing once the limit has passed; `others` gets the names of those it found under another
// name.
std::optional<SimulatedWifiIPad::Mac> findMac(platform::SerialQueue& queue,
                                              const std::optional<std::string>& name,
                                              std::vector<std::string>& others) {
    // Set by the finder's callback and polled below through the queue, so the two do not touch it
    // at once.
    std::optional<SimulatedWifiIPad::Mac> found;
    std::unique_ptr<platform::AvahiServiceFinder> finder;
    queue.runSync([&] {
        finder = std::make_unique<platform::AvahiServiceFinder>(
            queue, "_vellox._udp", [&](const platform::AvahiServiceFinder::Found& service) {
                // The first match is kept and later ones are ignored. Without a name, the first
                // service reported is the match.
                if (!found && (!name || service.name == *name)) {
                    found = SimulatedWifiIPad::Mac{service.host, service.port, service.name};
                } else if (name && service.name != *name &&
                           std::find(others.begin(), others.end(), service.name) == others.end()) {
                    // Gathered only when a name was asked for, and each name once, however often
                    // it is reported.
                    others.push_back(service.name);
                }
            });
    });
    const auto end = std::chrono::steady_clock::now() + findLimit;
    bool done = false;
    // Sleeps off the queue, leaving it free to run the finder. The limit may be overrun by about
    // one 20 ms pause.
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.runSync([&] { done = found.has_value(); });
    }
    // The callback refers to this function's locals, so the finder has to go, on its queue, before
    // they do.
    queue.runSync([&] { finder.reset(); });
    return found;
}

}  // namespace

std::string notFound(const std::optional<std::string>& name,
                     const std::vector<std::string>& others) {
    const std::string within = " through Avahi within " + std::to_string(findLimit.count()) + " s";
    // Asked for "Desk" with "Loft" and "Den" found, this says: no computer named "Desk" found
    // through Avahi within 5 s, only "Loft", "Den".
    if (name && !others.empty()) {
        std::string found;
        for (const auto& other : others)
            found += (found.empty() ? "\"" : ", \"") + other + "\"";
        return "no computer named \"" + *name + "\" found" + within + ", only " + found +
               ": is --name the name the computer advertises? Or give --connect <host>:<port>";
    }
    std::string line = "no computer found" + within +
                       ": is avahi-daemon running and the computer's Wi-Fi route on";
    if (name) line += ", and is --name \"" + *name + "\" the name it advertises";
    return line + "? Or give --connect <host>:<port>";
}

// Runs the Wi-Fi simulator from start to exit code: settles which computer to use, makes the iPad,
// carries out the input line by line, then lets open dials finish and says goodbye. This thread
// reads the input and does the waiting, while the iPad is made, polled, commanded and destroyed
// inside runSync on the queue. Returns 2 when the script cannot be read, 1 when no computer was
// found or nothing answered the last dial, else 0.
int runWifi(const SimOptions& chosen) {
    SimulatedWifiIPad::Options options;
    if (chosen.label) options.label = *chosen.label;
    const std::optional<std::string>& name = chosen.name;
    const std::string& script = chosen.script;
    std::optional<SimulatedWifiIPad::Mac> mac;
    if (chosen.connect)
        mac = SimulatedWifiIPad::Mac{chosen.connect->host, chosen.connect->port, {}};
    // Opened before the search, so an unreadable script fails at once and not after seconds of
    // looking.
    CommandInput input(script);
    if (!input.ok()) {
        std::cerr << "ipad-sim: cannot read the script " << script << std::endl;
        return 2;
    }

    // Declared before the iPad, which is given a reference to it, so it outlives the iPad.
    platform::AsioSerialQueue queue("ipad-sim.wifi");
    if (mac) {
        // An address carries no name, so --name supplies it, or else this machine's own, which
        // fits a computer's program running beside the simulator.
        mac->name = name.value_or(hostName());
    } else {
        say("looking for " + (name ? "\"" + *name + "\"" : std::string("a computer")) +
            " through Avahi (_vellox._udp)...");
        std::vector<std::string> others;
        mac = findMac(queue, name, others);
        if (!mac) {
            say(notFound(name, others));
            return 1;
        }
    }
    std::unique_ptr<SimulatedWifiIPad> iPad;
    queue.runSync([&] {
        iPad = std::make_unique<SimulatedWifiIPad>(
            queue, std::make_shared<platform::NgtcpQuicTransport>(), options);
        iPad->onNote = [](const std::string& line) { say(line); };
    });
    say("iPad \"" + options.label + "\" " + iPad->fingerprint().shortText() + " " +
        iPad->fingerprint().hex());
    // From here on `mac` always holds a computer, so it is dereferenced without a check.
    say("computer \"" + mac->name + "\" at " + addressText(mac->host, mac->port));

    // Polls on the queue until the condition holds or the seconds pass.
    const auto waitFor = [&](const std::function<bool()>& condition, double seconds) {
        // Fractions of a second count: 0.5 becomes 500 ms.
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        for (;;) {
            bool done = false;
            // The condition is tested before the clock, so one that already holds succeeds even
            // with zero seconds. Call this only from off the queue, since it sleeps between looks
            // and the iPad needs the queue to make progress.
            queue.runSync([&] { done = condition(); });
            if (done) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };

    // Lives across commands, since keys held by one line are let go by a later one.
    HeldOnComputer held;
    for (std::string line; input.next(line);) {
        const auto read = readCommand(line, SimRoute::wifi);
        // A bad line is answered and skipped, and the run goes on. Past this point the fields a
        // command needs are taken as set.
        if (const auto* problem = std::get_if<std::string>(&read)) {
            say(*problem);
            continue;
        }
        const SimCommand& c = std::get<SimCommand>(read);
        const std::string& command = c.word;
        if (command == "quit") break;
        if (command == "help") {
            say(wifiUsage);
            continue;
        }
        std::string reply = "ok";
        // `wait`, `sleep`, `draw` and `vanish` are handled out here because they pause. Pausing
        // inside runSync would stall the very work they wait for.
        if (command == "wait") {
            const std::string& what = c.text;
            // The condition unless the word is "closed" or "allow-code".
            std::function<bool()> condition = [&] { return iPad->isEstablished(); };
            if (what == "closed") {
                condition = [&] { return iPad->isClosed(); };
            } else if (what == "allow-code") {
                condition = [&] { return iPad->allowCode().has_value(); };
            }
            // Success is answered with the word waited for, such as "established".
            say(waitFor(condition, c.amount) ? what : "timed out waiting for " + what);
            continue;
        }
        if (command == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.count));
            say(reply);
            continue;
        }
        if (command == "draw") {
            // Drawn on the queue at the pen's pace; the next command waits for the lift.
            bool started = false;
            queue.runSync([&] { started = iPad->draw(c.count); });
            // Waits for the pen to be idle as well as for the stroke to end. The bound is the
            // longest stroke plus 5 seconds, so a stalled link cannot hold up the input for good.
            waitFor([&] { return !iPad->isDrawing() && iPad->penIdle(); },
                    PacedStroke::longestSeconds + 5);
            queue.runSync([&] {
                reply = started ? drawnReply(c.count, iPad->drawnSamples(), iPad->drawSamples())
                                : std::string();
                // A stroke cut short keeps its count of samples and gets the reason added; one
                // that did not start gets the reason alone.
                if (!started || iPad->drawCutShort()) {
                    WifiView view;
                    view.dialled = iPad->hasDialled();
                    view.established = iPad->isEstablished();
                    view.closed = iPad->closedWords();
                    reply += "not sent: " + wifiNotSent(view);
                }
            });
            say(reply);
            continue;
        }
        if (command == "vanish") {
            // The pen goes down and its samples leave; then nothing more, not even a goodbye.
            bool done = false;
            queue.runSync([&] { done = iPad->penDown(0.5f, 0.5f, 4); });
            if (done) {
                // Gives the samples time to leave before the iPad falls silent.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                queue.runSync([&] { iPad->vanish(); });
            }
            // The lambda runs only on failure. It needs a runSync of its own because this line is
            // off the queue.
            say(done ? "gone mid-stroke, without a word" : "not sent: " + [&] {
                WifiView view;
                queue.runSync([&] {
                    view.dialled = iPad->hasDialled();
                    view.established = iPad->isEstablished();
                    view.closed = iPad->closedWords();
                });
                return wifiNotSent(view);
            }());
            continue;
        }
        // The remaining commands each run as one task on the queue, so the link's state cannot
        // change between a command, the checks around it and its reply.
        queue.runSync([&] {
            bool done = true;
            // Why a command that needs the link was not sent, from where the iPad stands.
            const auto notSent = [&] {
                WifiView view;
                view.dialled = iPad->hasDialled();
                view.established = iPad->isEstablished();
                view.closed = iPad->closedWords();
                return "not sent: " + wifiNotSent(view);
            };
            // A reason more exact than notSent's. It may be set whatever the outcome, as it is
            // read only when `done` is false.
            std::optional<std::string> failed;
            const std::string unreachable = "could not reach " + addressText(mac->host, mac->port);
            if (command == "pair-code") {
                done = iPad->pairWithCode(c.text, mac);
                failed = unreachable;
            } else if (command == "pair-qr") {
                done = iPad->pairWithInvitation(c.text, mac);
                failed = unreachable;
            } else if (command == "wrong-code") {
                done = iPad->pairWithWrongCode(mac);
                failed = unreachable;
            } else if (command == "ask") {
                done = iPad->askToBeAllowed(mac);
                failed = unreachable;
            } else if (command == "confirm") {
                // An allow code must be there before it can be confirmed; without one confirmAllow
                // is not called.
                done = iPad->allowCode().has_value();
                failed = "nothing to confirm: no allow code yet (ask first, then wait allow-code)";
                if (done) iPad->confirmAllow();
            } else if (command == "connect") {
                done = iPad->dial(mac);
                failed = unreachable;
            } else if (command == "trust-mac") {
                // Needs no link, so `done` stays true. The fingerprint is dereferenced on the
                // strength of readCommand's check.
                iPad->trustMac(*c.fingerprint, mac->name);
            } else if (command == "stroke") {
                done = iPad->stroke(0.2f, 0.3f, 0.7f, 0.6f, 24);
            } else if (command == "pen-down") {
                done = iPad->penDown(0.4f, 0.4f, 4);
                reply = "pen down at (0.4, 0.4), no lift";
            } else if (command == "lift") {
                done = iPad->lift(0.4f, 0.4f);
                reply = "lifted without a stroke";
            } else if (command == "type") {
                done = iPad->type(1, c.text);
            } else if (command == "scroll") {
                done = iPad->scroll(c.amount, 6);
            } else if (command == "hold" || command == "release") {
                const bool pressed = command == "hold";
                const auto frame = holdFrame(c.text, pressed);
                done = frame && iPad->command(*frame);
                // The record changes only once the frame was accepted for sending, so it does not
                // list keys the computer was not told of.
                if (done) reply = held.apply(c.text, pressed, queue.now());
            } else if (command == "burst") {
                done = iPad->burst(static_cast<int>(c.count));
                reply = "handed " + std::to_string(c.count) + " hover samples to the link at once";
            } else if (command == "lose") {
                iPad->loseNext(static_cast<int>(c.count));
                reply = "the next " + std::to_string(c.count) + " pen datagrams are lost";
            } else if (command == "disconnect") {
                // Checked first, so that without a link the reply is why nothing was sent.
                done = iPad->isEstablished();
                if (done) iPad->disconnect();
            } else if (command == "display") {
                done = iPad->requestDisplay(c.display->source, c.display->maxSize);
            } else if (command == "sources") {
                done = iPad->requestSources();
                reply = "asked the computer what it could show";
            } else if (command == "stop-display") {
                // Fails for two reasons. With the link up, Display mode was not asked for; without
                // it, `failed` stays empty and notSent explains.
                done = iPad->isEstablished() && iPad->stopDisplay();
                if (iPad->isEstablished())
                    failed = "nothing to stop: Display mode was not asked for (display first)";
            } else if (command == "video") {
                const auto video = iPad->video();
                done = video != nullptr;
                if (video) reply = videoText(video->figures());
                // Without a link the missing video is explained by the link's state; with one, by
                // the stream not being open yet.
                if (iPad->isEstablished()) failed = noVideoYet;
            } else if (command == "snapshot") {
                const auto video = iPad->video();
                // No video and no picture both arrive as null, which snapshotReply puts into words
                // itself, so `done` stays true.
                reply = snapshotReply(video ? video->lastPicture() : nullptr, c.text);
            } else if (command == "status") {
                reply = iPad->isEstablished() ? "established"
                        : iPad->isClosed()    ? "closed"
                                              : "not established";
                // Gives a line such as "established; lost 3 pen datagrams".
                reply += "; lost " + std::to_string(iPad->lost()) + " pen datagrams";
            }
            if (!done) reply = failed.value_or(notSent());
            // Said on the queue, before any answer of the computer to it is.
            say(reply);
        });
    }
    // Dials nothing has answered yet, and those typed behind them, are let run to their end, so
    // that input that ends right after them (a script, a paste) still learns what each met.
    for (bool pending = true; pending;) {
        // Looks again after each wait and leaves once no dial is pending, or when the wait runs
        // out. The wait allows two dial limits and a second over: a limit of 10 s would give 21 s.
        queue.runSync([&] { pending = iPad->dialsPending(); });
        // Each dial is answered, or given up, within the dial's limit and the handshake's.
        if (pending && !waitFor([&] { return !iPad->dialsPending(); },
                                2 * link::DialTimeout::defaultLimitNanos / 1e9 + 1))
            break;
    }
    // Read now, because the iPad is gone by the time the exit code is chosen.
    bool nothingAnswered = false;
    queue.runSync([&] { nothingAnswered = iPad->nothingAnswered(); });
    // Leaving says goodbye, as the app does when it closes, rather than leaving the computer to
    // find the silence.
    bool leaving = false;
    queue.runSync([&] {
        // Noted before disconnecting, since it decides below whether there is a goodbye to wait
        // for.
        leaving = iPad->isEstablished();
        if (leaving) iPad->disconnect();
    });
    if (leaving) {
        (void)waitFor([&] { return iPad->isClosed(); }, 1);
        // The closed link's connection lingers 200 ms for the goodbye to go before it is
        // cancelled; it goes with it, not cut off by the exit.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Destroyed on the queue, like the rest of its work, and while the queue still exists.
    queue.runSync([&] { iPad.reset(); });
    // Nothing ever answered the last dial: the run did not reach a computer.
    return nothingAnswered ? 1 : 0;
}

}  // namespace vellox::ipadsim
