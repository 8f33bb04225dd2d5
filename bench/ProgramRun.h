// What the benchmarks of whole programs share: a program started with its standard input and
// output on pipes, its CPU time and context switches read from /proc, its resident memory, the
// programs of a build tree, and a private session (Xvfb, home and XDG folders) to run them in.
// Each benchmark is a program of one file: include this from that file only.
#pragma once

#include "TestSupport/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vellox::programbench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program with its standard input and output on pipes; stopped with SIGINT, then SIGKILL.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        fcntl(output, F_SETFL, O_NONBLOCK);
    }
    ~Child() {
        close(input);
        kill(pid, SIGINT);
        for (int i = 0; i < 50 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(100ms);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(output);
    }

    void line(const std::string& text) {
        (void)!write(input, (text + "\n").data(), text.size() + 1);
    }

    // Reads what it printed meanwhile, without waiting: a program that prints while it is
    // measured must never find its output full.
    void drain() {
        char buffer[4096];
        for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
            printed.append(buffer, static_cast<std::size_t>(n));
    }

    // Everything printed so far; waits up to `limit` for `pattern` to appear.
    // Searches what was printed from `from` on.
    std::optional<std::smatch> waitFor(const std::regex& pattern, std::chrono::seconds limit,
                                       std::size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd watch{output, POLLIN, 0};
            poll(&watch, 1, 100);
            char buffer[4096];
            for (ssize_t n; (n = read(output, buffer, sizeof buffer)) > 0;)
                printed.append(buffer, static_cast<std::size_t>(n));
            std::smatch match;
            if (from <= printed.size() &&
                std::regex_search(printed.cbegin() + static_cast<std::ptrdiff_t>(from),
                                  printed.cend(), match, pattern))
                return match;
        }
        return std::nullopt;
    }

    pid_t pid = -1;
    std::string printed;

private:
    int input = -1;
    int output = -1;
};

struct Usage {
    double switches = 0;          // voluntary + involuntary, all threads
    double receiverSwitches = 0;  // those of the receiver's queue thread ("vellox.receiver")
    double postingSwitches = 0;   // those of the thread that posts through XTest ("vellox.posting")
    double cpuMs = 0;
};

// The context switches (voluntary + involuntary) of each thread of a process now, by thread id,
// with the thread's name.
struct ThreadSwitches {
    std::string name;
    double switches = 0;
};
inline std::map<std::string, ThreadSwitches> threadSwitches(pid_t pid) {
    std::map<std::string, ThreadSwitches> threads;
    std::error_code missing;  // the process, or a thread, may end while it is read
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing)) {
        ThreadSwitches& thread = threads[task.path().filename().string()];
        std::getline(std::ifstream(task.path() / "comm"), thread.name);
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.switches += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return threads;
}

inline Usage usage(pid_t pid) {
    Usage total;
    for (const auto& [id, thread] : threadSwitches(pid)) {
        total.switches += thread.switches;
        if (thread.name == "vellox.receiver") total.receiverSwitches += thread.switches;
        if (thread.name == "vellox.posting") total.postingSwitches += thread.switches;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    total.cpuMs = 1000.0 * static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
    return total;
}

// The context switches of processes over one window, those of threads that end within it
// included: each thread is read every `step` and only what it added since is counted (a thread
// that ends loses at most its last step). The CPU time is each process's own, which keeps that of
// ended threads. One Usage per process, in the order given.
inline std::vector<Usage> usageOver(const std::vector<pid_t>& pids,
                                    std::chrono::steady_clock::duration window,
                                    std::chrono::milliseconds step = 100ms) {
    std::vector<Usage> totals(pids.size());
    std::vector<std::map<std::string, ThreadSwitches>> last;
    std::vector<double> cpuBefore;
    for (pid_t pid : pids) {
        last.push_back(threadSwitches(pid));
        cpuBefore.push_back(usage(pid).cpuMs);
    }
    const auto end = std::chrono::steady_clock::now() + window;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            step, end - std::chrono::steady_clock::now()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            for (auto& [id, thread] : threadSwitches(pids[i])) {
                const auto seen = last[i].find(id);
                // A thread born in the window counts from zero.
                const double added =
                    thread.switches - (seen != last[i].end() ? seen->second.switches : 0);
                if (added <= 0) continue;
                totals[i].switches += added;
                if (thread.name == "vellox.receiver") totals[i].receiverSwitches += added;
                if (thread.name == "vellox.posting") totals[i].postingSwitches += added;
                last[i][id] = thread;
            }
        }
    }
    for (std::size_t i = 0; i < pids.size(); ++i)
        totals[i].cpuMs = usage(pids[i]).cpuMs - cpuBefore[i];
    return totals;
}

// The programs of this build tree, or of the one IDLE_BENCH_BUILD names (to compare builds).
inline std::string besideBench(const std::string& relative) {
    const char* other = std::getenv("IDLE_BENCH_BUILD");
    const fs::path tree = other && *other
                              ? fs::path(other)
                              : fs::canonical("/proc/self/exe").parent_path().parent_path();
    return (tree / relative).string();
}

// A build tree whose programs a benchmark runs, with the name its cases carry: the commit its
// sources stood at, else the name of its sources' folder.
struct BuildTree {
    fs::path tree;
    std::string tag;
};

// The trees the variable names (separated by ':'), or this benchmark's own tree.
inline std::vector<BuildTree> buildTrees(const char* variable) {
    std::vector<fs::path> trees;
    if (const char* text = std::getenv(variable); text && *text) {
        std::stringstream list(text);
        for (std::string item; std::getline(list, item, ':');)
            if (!item.empty()) trees.push_back(fs::absolute(item));
    }
    if (trees.empty()) trees.push_back(fs::canonical("/proc/self/exe").parent_path().parent_path());
    std::vector<BuildTree> found;
    for (const auto& tree : trees) {
        std::ifstream cache(tree / "CMakeCache.txt");
        std::string source;
        for (std::string line; std::getline(cache, line);)
            if (line.rfind("CMAKE_HOME_DIRECTORY:INTERNAL=", 0) == 0) source = line.substr(30);
        std::string commit;
        if (FILE* git =
                source.empty()
                    ? nullptr
                    : popen(("git -C '" + source + "' rev-parse --short HEAD 2>/dev/null").c_str(),
                            "r")) {
            char line[64] = {};
            if (fgets(line, sizeof line, git)) commit = line;
            pclose(git);
        }
        while (!commit.empty() && (commit.back() == '\n' || commit.back() == ' '))
            commit.pop_back();
        found.push_back({tree, !commit.empty()   ? commit
                               : !source.empty() ? fs::path(source).filename().string()
                                                 : tree.filename().string()});
    }
    return found;
}

// Resident memory of the process, in KiB.
inline double residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0;
}

// A private Xvfb and home for one run, removed afterwards; env() is what a program started in it
// gets on top of this process's environment.
class PrivateSession {
public:
    static std::unique_ptr<PrivateSession> start(std::string& why, int width = 1920,
                                                 int height = 1080) {
        auto xvfb = testsupport::XvfbServer::start(why, width, height);
        if (!xvfb) return nullptr;
        return std::unique_ptr<PrivateSession>(new PrivateSession(std::move(xvfb)));
    }
    ~PrivateSession() { fs::remove_all(home); }

    const std::string& display() const { return xvfb->displayName(); }
    pid_t xServer() const { return xvfb->processID(); }
    std::vector<std::string> env;

private:
    explicit PrivateSession(std::unique_ptr<testsupport::XvfbServer> server)
        : xvfb(std::move(server)),
          home(fs::temp_directory_path() / ("vellox-bench-" + std::to_string(getpid()))) {
        fs::remove_all(home);
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms::owner_all);
        env = {"HOME=" + home.string(),
               "XDG_DATA_HOME=" + (home / "data").string(),
               "XDG_CONFIG_HOME=" + (home / "config").string(),
               "XDG_STATE_HOME=" + (home / "state").string(),
               "XDG_RUNTIME_DIR=" + (home / "run").string(),
               "DISPLAY=" + xvfb->displayName(),
               "QT_QPA_PLATFORM=xcb"};
    }

    std::unique_ptr<testsupport::XvfbServer> xvfb;

public:
    const fs::path home;
};

// The simulated iPad on the cable of a private session: its usbmuxd double's address is in the
// session's environment from then on.
inline std::unique_ptr<Child> startSimulatedIPad(PrivateSession& session, std::string& why) {
    auto sim =
        std::make_unique<Child>(std::vector{besideBench("tools/ipad-sim/ipad-sim")}, session.env);
    const auto address = sim->waitFor(std::regex("USBMUXD_SOCKET_ADDRESS=(\\S+)"), 10s);
    if (!address) {
        why = "ipad-sim printed no usbmuxd address";
        return nullptr;
    }
    session.env.push_back("USBMUXD_SOCKET_ADDRESS=" + (*address)[1].str());
    return sim;
}

// Plugs the simulated iPad in and waits for its link; false after `limit`.
inline bool plugAndLink(Child& sim, std::chrono::seconds limit) {
    const std::size_t from = sim.printed.size();
    sim.line("plug");
    sim.line("wait established " + std::to_string(limit.count()));
    const auto outcome = sim.waitFor(std::regex("established|timed out waiting"), limit + 5s, from);
    return outcome && (*outcome)[0] == "established";
}

// Pairs the simulated iPad with this session's computer through `tablet-probe receive --usb`,
// which keeps its trust where the program reads it, and unplugs it again. The code the iPad shows
// is typed as the probe asks; the probe prints the same code beside its offer.
inline bool pairThroughProbe(PrivateSession& session, Child& sim, std::string& why) {
    Child probe({besideBench("tools/tablet-probe/tablet-probe"), "receive", "--usb"}, session.env);
    if (!probe.waitFor(std::regex("watching usbmuxd"), 20s)) {
        why = "tablet-probe did not start: " + probe.printed;
        return false;
    }
    const std::size_t plugged = sim.printed.size();
    sim.line("plug");
    // Each command's reply is read before the next is sent, so no reply is taken for another's.
    (void)sim.waitFor(std::regex("ok|failed"), 10s, plugged);
    const auto code = probe.waitFor(std::regex("cable code ([0-9A-F-]{19})"), 20s);
    if (!code) {
        why = "no Pair offer from tablet-probe";
        return false;
    }
    probe.line((*code)[1].str());
    // The iPad offers Pair once the computer has proved itself, which may come just after the
    // computer's own offer.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::size_t from = sim.printed.size();
        sim.line("pair");
        (void)sim.waitFor(std::regex("ok|failed"), 5s, from);
        if (sim.printed.find("ok", from) != std::string::npos) break;
        std::this_thread::sleep_for(250ms);
    }
    const std::size_t waited = sim.printed.size();
    sim.line("wait established 40");
    const auto linked = sim.waitFor(std::regex("established|timed out waiting"), 45s, waited);
    if (!linked || (*linked)[0] != "established") {
        why = "the simulated iPad did not link to tablet-probe: " + sim.printed;
        return false;
    }
    const std::size_t unplugged = sim.printed.size();
    sim.line("unplug");
    (void)sim.waitFor(std::regex("ok|failed"), 10s, unplugged);
    return true;
}

// Hands the probe's link identity and trust list to the program: the program keeps its own under
// other names in the same folder of secrets, and the simulated iPad trusts the identity it paired.
inline void handProbeTrustToProgram(const PrivateSession& session) {
    const auto hex = [](const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    };
    const fs::path folder = session.home / "data" / "vellox";
    const std::string prefix = "com.merrowfeld.vellox.link.";
    const auto move = [&](const std::string& fromService, const std::string& fromAccount,
                          const std::string& toService, const std::string& toAccount) {
        fs::rename(folder / (hex(fromService) + "." + hex(fromAccount) + ".secret"),
                   folder / (hex(toService) + "." + hex(toAccount) + ".secret"));
    };
    for (const char* part : {"certificate", "private-key"})
        move(prefix + "mac-identity", part, prefix + "companion-identity", part);
    move(prefix + "trust", "mac", prefix + "trust", "companion");
}

}  // namespace vellox::programbench
