// ipad-sim --wifi: the simulated iPad on Wi-Fi (TestSupport/SimulatedWifiIPad) dialling a Mac's
// QUIC link server, driven one command per line.

#include "tools/ipad-sim/WifiMain.h"

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/AvahiServiceFinder.h"
#include "PlatformLinux/NgtcpQuicTransport.h"
#include "TestSupport/SimulatedWifiIPad.h"
#include "VelloxCompanionCore/PairingShortCode.h"
#include "tools/ipad-sim/CommandInput.h"
#include "tools/ipad-sim/HeldModifiers.h"
#include "tools/ipad-sim/VideoCommands.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vellox::ipadsim {

namespace {

constexpr const char* wifiUsage =
    R"(usage: ipad-sim --wifi [--connect <host>:<port>] [--name <computer name>] [--label <name>]
                [--script <file>]
  --connect   the computer's numeric address and UDP port ([::1]:port for IPv6); without it
              the computer is found through Avahi (_vellox._udp): the one named by --name,
              else the first
  --name      the name the computer advertises (default: the one found, or this computer's
              host name)
commands, one per line:
  pair-code <code>            pair with the code the computer shows
  pair-qr <text>              pair with the QR invitation's text
  ask | confirm               ask to be allowed; confirm once both show the same code
  connect                     dial a computer this iPad has paired
  trust-mac <hex fingerprint> the iPad has paired this computer
  stroke | pen-down | lift    a whole stroke; the pen down without a lift; a lift alone
  type <text> | scroll <dy>   typing; a two-finger scroll
  hold <modifiers> | release <modifiers>
                              press modifier keys on the computer and keep them down, or let
                              them go (shift, control, option, command, function; joined by '+');
                              "space" holds the Space key
  burst <n>                   n hover samples at once (each replaces the one before unsent)
  lose <n>                    lose the next n pen datagrams
  vanish                      the pen down, then gone without a word
  disconnect                  goodbye
  display main|extend|display <id>|window <id>
                              Display mode: the computer's main display, a new screen extending
                              the desktop, one display or one window (ids as the computer
                              lists them)
  stop-display                the iPad leaves Display mode
  video                       frames decoded, frames per second, capture-to-decoded delay
  snapshot <file.png>         the last decoded picture as a PNG file
  wait established|closed|allow-code [seconds]
  sleep <milliseconds> | status | quit)";

std::string hostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "Mac";
    return name;
}

// "host:port", "[v6]:port"; nothing when malformed.
std::optional<std::pair<std::string, uint16_t>> hostAndPort(const std::string& text) {
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("]:");
        if (close == std::string::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    char* end = nullptr;
    const long value = std::strtol(port.c_str(), &end, 10);
    if (host.empty() || port.empty() || *end != '\0' || value <= 0 || value > 65535)
        return std::nullopt;
    return std::make_pair(host, static_cast<uint16_t>(value));
}

// How long the Mac is looked for through Avahi before giving up.
constexpr auto findLimit = std::chrono::seconds(5);

// The first Mac Avahi finds advertising the link service (the one named `name`, when given), or
// nothing once the limit has passed.
std::optional<SimulatedWifiIPad::Mac> findMac(platform::SerialQueue& queue,
                                              const std::optional<std::string>& name) {
    std::optional<SimulatedWifiIPad::Mac> found;
    std::unique_ptr<platform::AvahiServiceFinder> finder;
    queue.runSync([&] {
        finder = std::make_unique<platform::AvahiServiceFinder>(
            queue, "_vellox._udp", [&](const platform::AvahiServiceFinder::Found& service) {
                if (!found && (!name || service.name == *name))
                    found = SimulatedWifiIPad::Mac{service.host, service.port, service.name};
            });
    });
    const auto end = std::chrono::steady_clock::now() + findLimit;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.runSync([&] { done = found.has_value(); });
    }
    queue.runSync([&] { finder.reset(); });
    return found;
}

}  // namespace

int runWifi(const std::vector<std::string>& arguments) {
    SimulatedWifiIPad::Options options;
    std::optional<SimulatedWifiIPad::Mac> mac;
    std::optional<std::string> name;
    std::string script;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--wifi") {
            continue;
        } else if (argument == "--connect" && hasValue) {
            const auto parsed = hostAndPort(arguments[++i]);
            if (!parsed) {
                say(wifiUsage);
                return 2;
            }
            mac = SimulatedWifiIPad::Mac{parsed->first, parsed->second, {}};
        } else if (argument == "--name" && hasValue) {
            name = arguments[++i];
        } else if (argument == "--label" && hasValue) {
            options.label = arguments[++i];
        } else if (argument == "--script" && hasValue) {
            script = arguments[++i];
        } else {
            say(wifiUsage);
            return 2;
        }
    }
    CommandInput input(script);
    if (!input.ok()) {
        say("cannot read the script " + script);
        return 2;
    }

    platform::AsioSerialQueue queue("ipad-sim.wifi");
    if (mac) {
        mac->name = name.value_or(hostName());
    } else {
        say("looking for " + (name ? "\"" + *name + "\"" : std::string("a computer")) +
            " through Avahi (_vellox._udp)...");
        mac = findMac(queue, name);
        if (!mac) {
            say("no computer found through Avahi within " + std::to_string(findLimit.count()) +
                " s: is avahi-daemon running and the computer's Wi-Fi route on? Or give "
                "--connect <host>:<port>");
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
    say("computer \"" + mac->name + "\" at " + mac->host + ":" + std::to_string(mac->port));

    // Polls on the queue until the condition holds or the seconds pass.
    const auto waitFor = [&](const std::function<bool()>& condition, double seconds) {
        const auto end = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
        for (;;) {
            bool done = false;
            queue.runSync([&] { done = condition(); });
            if (done) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };

    for (std::string line; input.next(line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "quit") break;
        std::string reply = "ok";
        if (command == "wait") {
            std::string what;
            double seconds = 10;
            words >> what >> seconds;
            std::function<bool()> condition;
            if (what == "established") {
                condition = [&] { return iPad->isEstablished(); };
            } else if (what == "closed") {
                condition = [&] { return iPad->isClosed(); };
            } else if (what == "allow-code") {
                condition = [&] { return iPad->allowCode().has_value(); };
            }
            reply = !condition                    ? "unknown command"
                    : waitFor(condition, seconds) ? what
                                                  : "timed out waiting for " + what;
            say(reply);
            continue;
        }
        if (command == "sleep") {
            int64_t millis = 0;
            words >> millis;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max<int64_t>(millis, 0)));
            say(reply);
            continue;
        }
        if (command == "vanish") {
            // The pen goes down and its samples leave; then nothing more, not even a goodbye.
            bool done = false;
            queue.runSync([&] { done = iPad->penDown(0.5f, 0.5f, 4); });
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            queue.runSync([&] { iPad->vanish(); });
            say(done ? "gone mid-stroke, without a word" : "failed");
            continue;
        }
        queue.runSync([&] {
            bool done = true;
            if (command == "pair-code") {
                std::string code;
                std::getline(words >> std::ws, code);
                done = iPad->pairWithCode(code, mac);
            } else if (command == "pair-qr") {
                std::string text;
                std::getline(words >> std::ws, text);
                done = iPad->pairWithInvitation(text, mac);
            } else if (command == "ask") {
                done = iPad->askToBeAllowed(mac);
            } else if (command == "confirm") {
                iPad->confirmAllow();
            } else if (command == "connect") {
                done = iPad->dial(mac);
            } else if (command == "trust-mac") {
                std::string hex;
                words >> hex;
                const auto bytes = companion::PairingShortCode::readFingerprintHex(hex);
                done = bytes.has_value();
                if (bytes) iPad->trustMac(link::PeerFingerprint(*bytes), mac->name);
            } else if (command == "stroke") {
                done = iPad->stroke(0.2f, 0.3f, 0.7f, 0.6f, 24);
            } else if (command == "pen-down") {
                done = iPad->penDown(0.4f, 0.4f, 4);
                reply = "pen down at (0.4, 0.4), no lift";
            } else if (command == "lift") {
                done = iPad->lift(0.4f, 0.4f);
                reply = "lifted without a stroke";
            } else if (command == "type") {
                std::string text;
                std::getline(words >> std::ws, text);
                done = iPad->type(1, text);
            } else if (command == "scroll") {
                double dy = 0.2;
                words >> dy;
                done = iPad->scroll(dy, 6);
            } else if (command == "hold" || command == "release") {
                std::string names;
                words >> names;
                const bool pressed = command == "hold";
                const auto frame = holdFrame(names, pressed);
                done = frame && iPad->command(*frame);
                reply = holdModifiersReply(names, pressed);
            } else if (command == "burst") {
                int count = 100;
                words >> count;
                done = iPad->burst(count);
                reply = "handed " + std::to_string(count) + " hover samples to the link at once";
            } else if (command == "lose") {
                int count = 1;
                words >> count;
                iPad->loseNext(count);
                reply = "the next " + std::to_string(count) + " pen datagrams are lost";
            } else if (command == "disconnect") {
                iPad->disconnect();
            } else if (command == "display") {
                const auto choice = readDisplayChoice(words);
                done = choice && iPad->requestDisplay(choice->source, choice->maxSize);
            } else if (command == "stop-display") {
                done = iPad->stopDisplay();
            } else if (command == "video") {
                const auto video = iPad->video();
                done = video != nullptr;
                if (video) reply = videoText(video->figures());
            } else if (command == "snapshot") {
                std::string path;
                words >> path;
                const auto video = iPad->video();
                reply = snapshotReply(video ? video->lastPicture() : nullptr, path);
            } else if (command == "status") {
                reply = iPad->isEstablished() ? "established"
                        : iPad->isClosed()    ? "closed"
                                              : "not established";
                reply += "; lost " + std::to_string(iPad->lost()) + " pen datagrams";
            } else {
                reply = "unknown command";
            }
            if (!done) reply = "failed";
        });
        say(reply);
    }
    queue.runSync([&] { iPad.reset(); });
    return 0;
}

}  // namespace vellox::ipadsim
