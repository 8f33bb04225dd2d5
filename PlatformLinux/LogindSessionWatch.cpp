/*
 * Keeps the last known lock and presence of the login session in a mutex-guarded value that
 * readers copy without touching the bus. Everything else runs on one serial queue: connect opens
 * the bus, finds the session, subscribes, watches the descriptor and reads both properties, and
 * later signals update the value through process. A failed step schedules connect again, which
 * resumes with what is still held, or from the start after lose has dropped it all.
 */
#include "PlatformLinux/LogindSessionWatch.h"

#include "PlatformLinux/AsioSerialQueue.h"
#include "PlatformLinux/BusNameOwner.h"
#include "PlatformLinux/LogindBus.h"

#include <mutex>
#include <optional>

namespace vellox::platform {

using namespace logind;

struct LogindSessionWatch::State {
    std::string busAddress;
    uint64_t retryNanos = 0;
    SerialQueue* queue = nullptr;

    mutable std::mutex mutex;
    LoginSessionState known;  // guarded by mutex; everything below is the queue's own

    // The connection closes only once the queue has stopped watching its descriptor.
    // logind's signals are taken from its owner of the name alone.
    struct Connection {
        explicit Connection(Bus opened) : bus(std::move(opened)) {}
        Bus bus;
        BusNameOwner logind{service};
    };
    std::shared_ptr<Connection> connection;
    std::unique_ptr<QueueSource> source;
    std::optional<std::string> session;
    bool stopped = false;

    void publish(LoginSessionState state) {
        std::lock_guard lock(mutex);
        known = state;
    }

    // Merges instead of replacing, since a signal carries just what changed: Active=false without
    // a LockedHint sets onConsole to false and leaves screenLocked as it was.
    void applyChange(const SessionPresence& changed) {
        std::lock_guard lock(mutex);
        if (changed.lockedHint) known.screenLocked = changed.lockedHint;
        if (changed.active) known.onConsole = changed.active;
    }

    void connect(const std::shared_ptr<State>& self);
    void process(const std::shared_ptr<State>& self);
    void lose(const std::shared_ptr<State>& self);
    void retry(const std::shared_ptr<State>& self);
};

namespace {

using State = LogindSessionWatch::State;

int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    // isSessionChange must run before the dictionary is read: it consumes the interface name that
    // precedes it in the message.
    if (!state->connection || !state->connection->logind.sent(m) || !isSessionChange(m)) return 0;
    if (const auto changed = readSessionPresence(m)) state->applyChange(*changed);
    return 0;
}

}  // namespace

void State::connect(const std::shared_ptr<State>& self) {
    if (stopped) return;
    if (!connection) {
        Bus bus = openBus(busAddress);
        if (!bus) return retry(self);
        sd_bus_set_method_call_timeout(bus.get(), callTimeoutMicros);
        connection = std::make_shared<Connection>(std::move(bus));
        if (!connection->logind.follow(connection->bus.get())) return lose(self);
    }
    sd_bus* bus = connection->bus.get();
    if (!session) {
        session = sessionPath(bus);
        if (!session) {
            // An open bus is kept, so the next attempt only repeats the lookup. No source exists
            // yet at this point, so a closed one can simply be dropped.
            if (sd_bus_is_open(bus) <= 0) connection.reset();
            return retry(self);
        }
        // Subscribed before the first reading, so no change falls between the two.
        const std::string rule = std::string("type='signal',sender='") + service + "',path='" +
                                 *session + "',interface='" + propertiesInterface +
                                 "',member='PropertiesChanged',arg0='" + sessionInterface + "'";
        if (sd_bus_add_match(bus, nullptr, rule.c_str(), onPropertiesChanged, this) < 0) {
            return lose(self);
        }
    }
    if (!source) {
        const int fd = sd_bus_get_fd(bus);
        if (fd < 0) return lose(self);
        std::weak_ptr<State> weak = self;
        source = queue->readSource(
            fd,
            [weak] {
                if (auto alive = weak.lock()) alive->process(alive);
            },
            [keep = connection]() mutable { keep.reset(); });
    }
    auto reply = call(bus, session->c_str(), propertiesInterface, "GetAll", [](sd_bus_message* m) {
        return sd_bus_message_append(m, "s", sessionInterface);
    });
    std::optional<SessionPresence> presence;
    if (reply) presence = readSessionPresence(reply.get());
    if (presence) {
        // Replaces both values, so a property missing from the reply becomes absent. Signals
        // queued before the reply are applied afterwards, yet end at the same value: locked,
        // unlocked, then a reply of unlocked still finishes unlocked.
        publish({presence->lockedHint, presence->active});
    } else if (sd_bus_is_open(bus) <= 0) {
        return lose(self);
    } else {
        // Not answered in time: the signals may tell meanwhile, and the reading is tried again.
        retry(self);
    }
    // Signals that came in with the replies above are read already: handle them now.
    process(self);
}

// Drains until sd_bus_process returns 0: messages already read into the connection's buffer would
// not make the descriptor readable again.
void State::process(const std::shared_ptr<State>& self) {
    if (!connection || stopped) return;
    for (;;) {
        const int r = sd_bus_process(connection->bus.get(), nullptr);
        if (r < 0) return lose(self);
        if (r == 0) return;
    }
}

// Clearing the session matters as much as closing the bus: the subscription dies with its
// connection, and connect subscribes only when no session is set. Readers see absent values, not
// stale ones, until the next reading.
void State::lose(const std::shared_ptr<State>& self) {
    if (source) source->cancel();
    source.reset();
    connection.reset();
    session.reset();
    publish({});
    retry(self);
}

void State::retry(const std::shared_ptr<State>& self) {
    if (stopped) return;
    std::weak_ptr<State> weak = self;
    (void)queue->postAfter(retryNanos, [weak] {
        if (auto alive = weak.lock()) alive->connect(alive);
    });
}

LogindSessionWatch::LogindSessionWatch(std::string busAddress, uint64_t retryNanos)
    : state(std::make_shared<State>()),
      queue(std::make_unique<AsioSerialQueue>("vellox.login-session")) {
    state->busAddress = std::move(busAddress);
    state->retryNanos = retryNanos;
    state->queue = queue.get();
    std::weak_ptr<State> weak = state;
    // Posted last, because connect reads the fields set above from the queue.
    queue->post([weak] {
        if (auto alive = weak.lock()) alive->connect(alive);
    });
}

LogindSessionWatch::~LogindSessionWatch() {
    // Setting stopped on the queue itself means connect, process and retry need no lock to check
    // it.
    queue->runSync([this] {
        state->stopped = true;
        if (state->source) state->source->cancel();
        state->source.reset();
    });
    queue.reset();
    state->connection.reset();
}

LoginSessionState LogindSessionWatch::observe() const {
    std::lock_guard lock(state->mutex);
    return state->known;
}

}  // namespace vellox::platform
