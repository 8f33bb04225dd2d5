#pragma once

#include "PenInputCore/RecordingEventSink.h"
#include "Platform/ManualQueue.h"
#include "Platform/MemoryFolderWatchers.h"
#include "Platform/MemoryPathMonitor.h"
#include "Platform/MemorySecretStore.h"
#include "TestSupport/FakeUsbmuxd.h"
#include "TestSupport/SimulatedIPad.h"
#include "VelloxReceiver/MemoryLinkServer.h"
#include "VelloxReceiver/TabletReceiver.h"
#include "VelloxReceiver/tests/ReceiverTestDoubles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellox::receiver::testing {

inline constexpr uint64_t ms = 1'000'000;

// A receiver on a manual queue in virtual time, with a usbmuxd double on the same queue, a
// recording sink, a desktop and secret store in memory, and the events it raised.
class ReceiverRig : public ::testing::Test {
protected:
    ReceiverConfiguration configuration() const {
        ReceiverConfiguration config("Studio Mac", false, true, false, "vellox-test",
                                     ReceiverConfiguration::defaultAllowedApps(),
                                     MacLinkKeychain::companion, false);
        config.opensPairingWhenEmpty = false;
        return config;
    }

    void make(std::optional<ReceiverConfiguration> config = std::nullopt) {
        ReceiverServices services;
        services.sink = sink;
        services.desktop = desktop;
        services.secrets = secretsOnDisk ? secretsOnDisk : secrets;
        services.usbmuxdSocketPath = usbmuxd.socketPath();
        services.folderWatcher = watchersOnDisk ? watchersOnDisk : folderWatchers.factory();
        services.wifiRadio = radio;
        // The radio is read on a queue of its own in the program; here the same manual queue.
        services.radioQueue =
            std::shared_ptr<platform::SerialQueue>(std::shared_ptr<void>(), &queue);
        services.latencyActivity = latency;
        services.dataFolderTaken = dataFolderTaken;
        useMemoryLinks(services, pathMonitor, servers);
        receiver = std::make_unique<TabletReceiver>(
            queue, config.value_or(configuration()), std::move(services),
            [this] { return permission; }, [this] { return session; },
            [this](const ReceiverEvent& event) { events.push_back(event); });
    }

    void TearDown() override {
        if (receiver) on([&] { receiver->shutdown(); });
        queue.runReady();
    }

    void on(const std::function<void()>& task) { queue.runSync(task); }
    void start() {
        if (!receiver) make();
        on([&] { receiver->start(); });
        queue.runReady();
    }
    void advance(uint64_t nanos) { queue.advance(nanos); }

    // Both sides trust each other, so the iPad is admitted as soon as it is plugged in.
    void trustBothWays(ipadsim::SimulatedIPad& iPad) {
        on([&] {
            (void)receiver->trust()->pinWired(iPad.fingerprint(), iPad.options().label, false);
        });
        iPad.trustMac(receiver->identity()->fingerprint(), "Studio Mac");
    }
    // Plugs the iPad in and lets the link come up and authenticate.
    void connect(ipadsim::SimulatedIPad& iPad) {
        iPad.plugIn();
        for (int i = 0; i < 20 && !iPad.isEstablished(); ++i)
            advance(50 * ms);
    }

    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (const auto* log = std::get_if<ReceiverEvent::Log>(&event.value))
                out.push_back(log->text);
        }
        return out;
    }
    std::vector<std::string> diagnostics() const {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (const auto* d = std::get_if<ReceiverEvent::Diagnostic>(&event.value)) {
                out.push_back(d->diagnostic.text);
            }
        }
        return out;
    }
    std::vector<DisplayLinkEvent> displayEvents() const {
        std::vector<DisplayLinkEvent> out;
        for (const auto& event : events) {
            if (const auto* d = std::get_if<ReceiverEvent::Display>(&event.value))
                out.push_back(d->event);
        }
        return out;
    }
    int statusEvents() const {
        return static_cast<int>(std::count_if(events.begin(), events.end(), [](const auto& e) {
            return std::holds_alternative<ReceiverEvent::Status>(e.value);
        }));
    }
    bool logged(const std::string& text) const {
        const auto all = logs();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool diagnosed(const std::string& text) const {
        const auto all = diagnostics();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    std::vector<probe::ProbeAction> actions() const { return sink->postedActions(); }

    platform::ManualQueue queue{"vellox.receiver"};
    usb::FakeUsbmuxd usbmuxd{queue};
    platform::MemoryFolderWatchers folderWatchers;
    std::shared_ptr<probe::RecordingEventSink> sink = std::make_shared<probe::RecordingEventSink>();
    std::shared_ptr<MemoryReceiverDesktop> desktop = std::make_shared<MemoryReceiverDesktop>();
    std::shared_ptr<platform::MemorySecretStore> secrets =
        std::make_shared<platform::MemorySecretStore>();
    // A test on real files sets these before make: a store in a folder and its watcher.
    std::shared_ptr<platform::SecretStore> secretsOnDisk;
    platform::FolderWatcherFactory watchersOnDisk;
    // Whether another receiver took the data folder; without it the folder is this one's.
    std::function<bool()> dataFolderTaken;
    bool permission = true;
    platform::LoginSessionState session{false, true};
    std::vector<ReceiverEvent> events;
    std::vector<MemoryLinkServer*> servers;
    std::shared_ptr<platform::MemoryWifiRadio> radio =
        std::make_shared<platform::MemoryWifiRadio>();
    std::shared_ptr<platform::MemoryLatencyActivity> latency =
        std::make_shared<platform::MemoryLatencyActivity>();
    platform::MemoryPathMonitor* pathMonitor = nullptr;
    std::unique_ptr<TabletReceiver> receiver;
};

}  // namespace vellox::receiver::testing
