// atspi-reader: starts a program on a private X server, session bus and accessibility bus, in a
// home of its own (Wi-Fi off in its settings, no usbmuxd), and reads it as a careless or hostile
// accessibility client would for the minutes given: walk after walk over its tree, every method
// each object declares called with arguments in range, at the edges and outside, buttons pressed
// so that windows open and close (Quit spared). With --again, the program is started a second
// time every so many seconds, as a person does to bring a running program's window up; each
// --open names a button pressed then (and at the start), in order, to reach a window the
// reader's own presses rarely reach ("Settings…", "Diagnostics", "Share diagnostics…", "Save…").
// Then it
// asks the program to stop (SIGTERM) and prints what it did. Exit status 0 when the program ran
// throughout, answered every call within 5 s and ended with status 0.

#include "TestSupport/AtSpiDesktop.h"
#include "TestSupport/AtSpiReader.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace vellox::testsupport;
using Clock = std::chrono::steady_clock;

namespace {

int usage() {
    std::cerr << "usage: atspi-reader [--minutes N] [--seed N] [--again SECONDS] [--open NAME]... "
                 "PROGRAM [ARGUMENT...]\n";
    return 2;
}

// Presses the first object named `name` under `application` that can be pressed; false when
// there is none.
bool press(sd_bus* bus, const AtSpiNode& application, const std::string& name) {
    for (const AtSpiNode& node : atSpiWalk(bus, application)) {
        if (atSpiName(bus, node) != name) continue;
        const std::vector<std::string> interfaces = atSpiInterfaces(bus, node);
        if (std::find(interfaces.begin(), interfaces.end(), "org.a11y.atspi.Action") ==
            interfaces.end())
            continue;
        return askAtSpi(bus, node, "org.a11y.atspi.Action", "DoAction",
                        [](sd_bus_message* m) { sd_bus_message_append(m, "i", 0); })
            .error.empty();
    }
    return false;
}

// The program's status as a person reads it.
std::string ending(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

}  // namespace

int main(int argc, char** argv) {
    double minutes = 10;
    uint32_t seed = static_cast<uint32_t>(std::time(nullptr));
    double again = 0;
    std::vector<std::string> opens;
    int at = 1;
    for (; at + 1 < argc && std::string(argv[at]).starts_with("--"); at += 2) {
        const std::string option = argv[at];
        if (option == "--minutes")
            minutes = std::atof(argv[at + 1]);
        else if (option == "--seed")
            seed = static_cast<uint32_t>(std::strtoul(argv[at + 1], nullptr, 10));
        else if (option == "--open")
            opens.emplace_back(argv[at + 1]);
        else if (option == "--again")
            again = std::atof(argv[at + 1]);
        else
            return usage();
    }
    if (at >= argc || minutes <= 0) return usage();
    const std::string program = argv[at];
    const std::vector<std::string> arguments(argv + at + 1, argv + argc);

    AtSpiDesktop desktop;
    if (!desktop.skip.empty()) {
        std::cerr << "atspi-reader: no private desktop: " << desktop.skip << "\n";
        return 1;
    }
    char made[] = "/tmp/atspi-reader-XXXXXX";
    if (!mkdtemp(made)) return 1;
    const std::filesystem::path home = made;
    std::filesystem::create_directories(home / "config/vellox");
    std::filesystem::create_directories(home / "data");
    std::ofstream(home / "config/vellox/defaults.json") << R"({"routes.wifi": false})"
                                                        << "\n";
    const std::vector<std::string> env{
        "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "USBMUXD_SOCKET_ADDRESS=UNIX:" + (home / "no-usbmuxd").string(), "XAUTHORITY=/dev/null"};

    std::cout << "atspi-reader: " << program << " for " << minutes << " min, seed " << seed
              << std::endl;
    auto shown = desktop.show(program, arguments, env);
    std::optional<AtSpiNode> application = desktop.find(
        [&](const AtSpiNode& node) { return !atSpiChildren(desktop.a11y->bus, node).empty(); }, 0,
        60);
    if (!shown->running() || !application) {
        std::cerr << "atspi-reader: the program did not come up on the accessibility bus\n";
        std::filesystem::remove_all(home);
        return 1;
    }

    AtSpiReader reader(desktop.a11y->bus, *application, seed);
    int opened = 0;
    const auto open = [&] {
        for (const std::string& name : opens) {
            for (int tries = 0; tries < 20 && !press(desktop.a11y->bus, *application, name);
                 ++tries)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
        ++opened;
    };
    open();
    const auto end =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(minutes * 60'000));
    auto nextStart = Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(again * 1000));
    auto nextReport = Clock::now() + std::chrono::minutes(1);
    int starts = 0;
    while (Clock::now() < end && shown->running()) {
        reader.walk(std::min(end, Clock::now() + std::chrono::seconds(20)));
        if (again > 0 && Clock::now() >= nextStart) {
            // The second start brings the first one's window up and ends.
            ChildProcess second(std::vector<std::string>{program}, [&] {
                std::vector<std::string> all = desktop.env;
                all.insert(all.end(), env.begin(), env.end());
                all.push_back("QT_QPA_PLATFORM=xcb");
                return all;
            }());
            for (int i = 0; i < 200 && second.running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++starts;
            open();
            nextStart =
                Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(again * 1000));
        }
        if (Clock::now() >= nextReport) {
            std::cout << reader.report() << std::flush;
            nextReport = Clock::now() + std::chrono::minutes(1);
        }
    }
    const bool ranThroughout = shown->running();
    int status = -1;
    if (ranThroughout) {
        kill(shown->pid, SIGTERM);
        for (int i = 0; i < 400 && shown->running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (shown->pid < 0) status = shown->waitStatus;
    } else {
        status = shown->waitStatus;
    }
    std::cout << reader.report();
    if (starts) std::cout << "started again " << starts << " times\n";
    if (!opens.empty()) std::cout << "pressed the way to the window named " << opened << " times\n";
    std::cout << (ranThroughout ? "ran throughout; on SIGTERM " : "did not run throughout: ")
              << (status >= 0 ? ending(status) : "still running 20 s after SIGTERM") << "\n";
    std::filesystem::remove_all(home);
    const bool good = ranThroughout && status >= 0 && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0 && reader.counts().unanswered == 0;
    return good ? 0 : 1;
}
