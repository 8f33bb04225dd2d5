#include "PlatformLinux/AvahiServiceAdvertiser.h"

#include "PlatformLinux/AvahiQueuePoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <optional>
#include <string>
#include <utility>

namespace vellox::platform {

namespace {

// What brings the name back: the link still listens, but nothing announces it. The receiver
// and the windows say what that costs.
constexpr const char* notRunning = "avahi-daemon is not running";

}  // namespace

struct AvahiServiceAdvertiser::Impl {
    explicit Impl(SerialQueue& queue) : queue(queue), poll(queue) {}
    ~Impl() {
        retry.cancel();
        freeClient();
    }

    SerialQueue& queue;
    AvahiQueuePoll poll;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    std::optional<AdvertisedService> service;
    std::string name;  // the name in use; Avahi's alternative after a collision
    StateHandler handler;
    uint64_t generation = 0;  // grows at each withdraw: reports of an earlier service are dropped
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    DelayedItem retry;
    static constexpr uint64_t retryNanos = 5'000'000'000;

    // The handler never runs inside the call that caused the change.
    void report(State state, std::string text = {}) {
        if (!handler) return;
        std::weak_ptr<bool> weak = alive;
        queue.post([weak, this, reported = generation, state, nameNow = name, text] {
            if (weak.expired() || reported != generation || !handler) return;
            auto current = handler;
            current(state, nameNow, text);
        });
    }

    void makeClient() {
        int error = 0;
        // Without a daemon the client waits for one instead of failing.
        client = avahi_client_new(poll.api(), AVAHI_CLIENT_NO_FAIL, clientChanged, this, &error);
        if (client) return;
        if (error != AVAHI_ERR_NO_DAEMON && error != AVAHI_ERR_DBUS_ERROR) {
            report(State::failed, avahi_strerror(error));
            return;
        }
        // Not even the bus the daemon would appear on answers: ask again now and then.
        report(State::waiting, notRunning);
        retry.cancel();
        std::weak_ptr<bool> weak = alive;
        retry = queue.postAfter(retryNanos, [weak, this, asked = generation] {
            if (weak.expired() || asked != generation || client || !service) return;
            makeClient();
        });
    }

    void freeClient() {
        // Freeing the client frees its groups.
        group = nullptr;
        if (client) avahi_client_free(client);
        client = nullptr;
    }

    static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING: self->publish(c); break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            // The host name is being (re)established: our records go up again once it runs.
            if (self->group) avahi_entry_group_reset(self->group);
            self->report(State::registering);
            break;
        case AVAHI_CLIENT_CONNECTING: self->report(State::waiting, notRunning); break;
        case AVAHI_CLIENT_FAILURE:
            if (avahi_client_errno(c) == AVAHI_ERR_DISCONNECTED) {
                // The daemon went away: start over with a new client on a later turn, not from
                // inside this client's own callback.
                std::weak_ptr<bool> weak = self->alive;
                self->queue.post([weak, self] {
                    if (weak.expired()) return;
                    self->freeClient();
                    if (self->service) self->makeClient();
                });
                self->report(State::waiting, notRunning);
            } else {
                self->report(State::failed, avahi_strerror(avahi_client_errno(c)));
            }
            break;
        }
    }

    static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED: self->report(State::registered); break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->rename();
            avahi_entry_group_reset(g);
            self->publish(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->report(State::failed,
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
            break;
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING: break;
        }
    }

    void rename() {
        char* next = avahi_alternative_service_name(name.c_str());
        if (next) {
            name = next;
            avahi_free(next);
        }
        report(State::registering);
    }

    void publish(AvahiClient* c) {
        if (!service) return;
        if (!group) group = avahi_entry_group_new(c, groupChanged, this);
        if (!group) {
            report(State::failed, avahi_strerror(avahi_client_errno(c)));
            return;
        }
        if (!avahi_entry_group_is_empty(group)) return;
        for (;;) {
            int result = avahi_entry_group_add_service(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
                service->type.c_str(), nullptr, nullptr, service->port, nullptr);
            if (result == AVAHI_ERR_COLLISION) {
                rename();
                continue;
            }
            if (result >= 0) result = avahi_entry_group_commit(group);
            if (result < 0) report(State::failed, avahi_strerror(result));
            return;
        }
    }
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser(SerialQueue& queue)
    : impl_(std::make_unique<Impl>(queue)) {}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() = default;

void AvahiServiceAdvertiser::advertise(AdvertisedService service, StateHandler handler) {
    withdraw();
    impl_->name = service.name;
    impl_->service = std::move(service);
    impl_->handler = std::move(handler);
    impl_->report(State::registering);
    impl_->makeClient();
}

void AvahiServiceAdvertiser::withdraw() {
    ++impl_->generation;
    impl_->service.reset();
    impl_->handler = {};
    impl_->freeClient();
}

}  // namespace vellox::platform
