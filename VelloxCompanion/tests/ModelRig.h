/*
 * Provides a test fixture that builds a CompanionModel on in-memory services and runs it by hand
 * in virtual time. A test adjusts the fixture's members, calls make or start, and then moves work
 * along with settle and advance. The model reaches back into the fixture through the callbacks in
 * its environment, and what it does is collected in the journal, the notification list and the
 * log. The display control is replaced by a recorder writing to that same journal, so the order of
 * calls can be checked.
 */
#pragma once

#include "PenInputCore/RecordingEventSink.h"
#include "Platform/LoginSession.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemoryDefaultsStore.h"
#include "Platform/MemorySecretStore.h"
#include "VelloxCompanion/CompanionModel.h"
#include "VelloxCompanion/MemorySystemAdapters.h"
#include "VelloxCompanionCore/MemoryAppFolderReader.h"
#include "VelloxReceiver/MemoryLinkServer.h"
#include "VelloxReceiver/TabletReceiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vellox::companion::testing {

// Nanoseconds in a millisecond, the unit advance takes: 250 * ms is 250'000'000.
inline constexpr uint64_t ms = 1'000'000;

// Display mode as the model drives it, with every call written to a journal.
class RecordingDisplayControl final : public DisplayControl {
public:
    // Keeps a reference, so the vector must outlive this object; in ModelRig it is a member
    // declared before the model that owns the control.
    explicit RecordingDisplayControl(std::vector<std::string>& journal) : journal(journal) {}

    void attachReceiver(std::shared_ptr<receiver::TabletReceiver> r) override {
        receiver = std::move(r);
        journal.push_back("display: attach");
    }
    Host& host() override { return host_; }
    void performEffects(const Host::Effects& effects) override {
        // Records just how many effects arrived and carries none of them out.
        journal.push_back("display: effects " + std::to_string(effects.size()));
    }
    void handleLinkEvent(const receiver::DisplayLinkEvent&) override {
        journal.push_back("display: link event");
    }
    // Counted instead of journaled, so status updates don't show up between the entries whose
    // order a test compares.
    void receiverStatusChanged(const receiver::ReceiverStatus&) override { ++statuses; }
    void refreshPenArea() override { journal.push_back("display: pen area"); }
    void setInputPaused(bool paused) override {
        journal.push_back(std::string("display: paused ") + (paused ? "on" : "off"));
    }
    std::optional<diagnostics::FrameRateReading> frameRateReading() const override { return rates; }
    void shutdown() override {
        // Captures the receiver's state at the moment of the call, which lets a test see whether
        // the receiver was stopped before or after the display. With no receiver attached the
        // entry says stopped.
        journal.push_back(std::string("display: shutdown, receiver ") +
                          (receiver && receiver->isRunning() ? "running" : "stopped"));
    }

    std::vector<std::string>& journal;
    std::shared_ptr<receiver::TabletReceiver> receiver;
    Host host_;
    int statuses = 0;
    std::optional<diagnostics::FrameRateReading> rates;
};

// A companion model on manual queues in virtual time: the main queue, the receiver's queue and
// the scan queue, with the receiver on in-memory services (Wi-Fi through a memory link server,
// the cable off), memory stores and adapters, and an application folder in memory.
class ModelRig : public ::testing::Test {
protected:
    ModelRig() {
        // These change the environment of the whole test process, overwrite existing values and
        // are not restored afterwards. The first matches the home folder given in environment, and
        // the second is the root under which install places its files.
        setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1);
        // Set here so that the cable route is already off when a test makes its model.
        defaults.set("routes.usb", false);
    }
    ~ModelRig() override {
        // The model goes first, while the queues, stores and recorders it uses still exist. The
        // settle after it runs work posted during teardown, which may also touch those members.
        model.reset();
        settle();
    }

    static std::string desktopFile(const std::string& name) {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n";
    }
    void install(const std::string& id, const std::string& name) {
        // install("pad", "Pad") adds /usr/share/applications/pad.desktop. The file goes into the
        // in-memory folder reader, not onto the disk.
        folders->addFile("/usr/share/applications/" + id + ".desktop", desktopFile(name));
    }

    CompanionModel::Environment environment() {
        CompanionModel::Environment env{.main = main,
                                        .receiverQueue = receiverQueue,
                                        .scanQueue = scanQueue,
                                        .defaults = defaults,
                                        .adapters = adapters};
        env.appFolders = folders;
        env.loginSession = session;
        env.log = log;
        // This callback and those below read the fixture's members when called, so a test can
        // change posting, reach or host after the model is made and the next call sees the new
        // value.
        env.postingAllowed = [this] { return posting; };
        env.postingReach = [this] {
            // An explicit reach wins over posting; without one, posting true gives full and false
            // gives none.
            if (reach) return *reach;
            return posting ? probe::PostingReach::full : probe::PostingReach::none;
        };
        env.sessionActiveChanged = [this](bool active) { sessionActivity.push_back(active); };
        env.receiverServices = [this] {
            receiver::ReceiverServices services;
            services.sink = sink;
            services.desktop = desktop;
            services.secrets = secrets;
            services.linkServer = [this](const receiver::LinkServer::Parameters& parameters) {
                auto server = std::make_unique<receiver::MemoryLinkServer>(parameters);
                // The raw pointer is taken before ownership passes to the caller. It lets a test
                // reach the server but doesn't keep it alive, so an entry is valid only as long as
                // its owner holds the server.
                servers.push_back(server.get());
                return server;
            };
            return services;
        };
        env.home = "/home/u";
        env.hostName = [this] { return host; };
        env.systemVersion = "6.1.0";
        env.appVersion = "1.0";
        env.appBuild = "7";
        env.randomBytes = [this] {
            // The first byte differs from one draw to the next, so the first call gives 1, 2, 3,
            // 4, 5, 6 and the second 2, 2, 3, 4, 5, 6. The counter is a single byte and wraps to 0
            // on the 256th call.
            ++draws;
            return std::vector<uint8_t>{draws, 2, 3, 4, 5, 6};
        };
        return env;
    }

    void make(CompanionModel::Mode mode = CompanionModel::Mode::live) {
        auto control = std::make_unique<RecordingDisplayControl>(journal);
        // Must be read before the move below empties control. The model owns the recorder from
        // then on, so display is valid only while the model lives.
        display = control.get();
        model = std::make_unique<CompanionModel>(environment(), std::move(control), mode);
        // Observing begins after construction, so notified holds nothing from the constructor
        // itself.
        model->observe([this](ModelProperty p) { notified.push_back(p); });
    }
    void start() {
        // A test wanting another mode, or a look at the model before it starts, calls make first;
        // otherwise a live model is made here.
        if (!model) make();
        model->start();
        settle();
    }

    // Runs every queue until none has anything left that is due.
    void settle() {
        // Work on one queue may post to another, so rounds repeat until a full round runs nothing.
        // If a main task posts to scan and that posts back to main, round one runs both, round two
        // the reply, and round three returns. The limit of 100 rounds keeps tasks that repost
        // themselves forever from hanging the test.
        for (int i = 0; i < 100; ++i) {
            std::size_t ran = main.runReady();
            ran += receiverQueue.runReady();
            ran += scanQueue.runReady();
            if (ran == 0) return;
        }
    }
    // Moves every clock forward together, settling at each step of 100 ms.
    void advance(uint64_t nanos) {
        for (uint64_t done = 0; done < nanos; done += 100 * ms) {
            // The last step is cut to what remains: 250 ms moves as 100, 100 and 50. Small steps
            // let work that falls due early post follow-ups before the clocks go further. Zero
            // does nothing, not even a settle.
            const uint64_t step = std::min<uint64_t>(100 * ms, nanos - done);
            receiverQueue.advance(step);
            scanQueue.advance(step);
            main.advance(step);
            settle();
        }
    }
    long count(ModelProperty property) const {
        return std::count(notified.begin(), notified.end(), property);
    }
    bool logged(const std::string& category, const std::string& text) const {
        const auto lines = log->texts(category);
        // The whole text must match; a part of a line is not enough.
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    platform::ManualQueue main{"main"};
    platform::ManualQueue receiverQueue{"vellox.receiver"};
    platform::ManualQueue scanQueue{"scan"};
    platform::MemoryDefaultsStore defaults;
    MemorySystemAdapters adapters;
    std::shared_ptr<MemoryAppFolderReader> folders = std::make_shared<MemoryAppFolderReader>();
    std::shared_ptr<platform::MemoryLoginSession> session =
        std::make_shared<platform::MemoryLoginSession>(platform::LoginSessionState{false, true});
    std::shared_ptr<MemoryCompanionLog> log = std::make_shared<MemoryCompanionLog>();
    std::shared_ptr<probe::RecordingEventSink> sink = std::make_shared<probe::RecordingEventSink>();
    std::shared_ptr<receiver::MemoryReceiverDesktop> desktop =
        std::make_shared<receiver::MemoryReceiverDesktop>();
    std::shared_ptr<platform::MemorySecretStore> secrets =
        std::make_shared<platform::MemorySecretStore>();
    // In order of creation, so the newest server is at the back.
    std::vector<receiver::MemoryLinkServer*> servers;
    bool posting = true;
    // How far posting reaches; none: all or nothing by `posting`.
    std::optional<probe::PostingReach> reach;
    // What the model told of this session's activity, in order.
    std::vector<bool> sessionActivity;
    uint8_t draws = 0;
    std::string host = "studio";  // the host name the system reports
    std::vector<std::string> journal;
    std::vector<ModelProperty> notified;
    RecordingDisplayControl* display = nullptr;
    // Declared last, so it is also destroyed before the other members if it still exists.
    std::unique_ptr<CompanionModel> model;
};

}  // namespace vellox::companion::testing
