#include "PlatformLinux/LogindEvents.h"

#include "Platform/Clock.h"
#include "PlatformLinux/BusNameOwner.h"
#include "PlatformLinux/LogindBus.h"

#include <optional>

namespace vellox::platform {

using namespace logind;

struct LogindEvents::State {
    Bus bus;
    // logind's signals are taken from its owner of the name alone.
    BusNameOwner logind{service};
    Handler handler;
    SerialQueue* queue = nullptr;
    uint64_t retryNanos = 0;
    // Known once logind told it; its signals are asked for then, and come once the bus has
    // taken both subscriptions.
    std::optional<std::string> session;
    int subscribing = 0;
    std::unique_ptr<QueueSource> source;
    // Wakes the connection at its next deadline (a question to logind that timed out).
    std::unique_ptr<OneShotTimer> wake;
    std::optional<bool> locked;
    std::optional<bool> active;

    void tell(Event event) {
        if (handler) handler(event);
    }
    void setLocked(bool value) {
        if (locked == value) return;
        locked = value;
        tell(value ? Event::locked : Event::unlocked);
    }
    void setActive(bool value) {
        if (active == value) return;
        active = value;
        tell(value ? Event::active : Event::inactive);
    }

    // Runs every message the connection holds and every deadline that passed, then sets the wake
    // for the next one; false once the connection is broken.
    bool process() {
        for (;;) {
            const int r = sd_bus_process(bus.get(), nullptr);
            if (r < 0) return false;
            if (r == 0) break;
        }
        armWake();
        return true;
    }
    // Stops watching a broken connection.
    void processOrStop() {
        if (source && !source->isCancelled() && !process()) {
            source->cancel();
            wake->disarm();
        }
    }

    void armWake() {
        uint64_t deadlineMicros = 0;
        if (sd_bus_get_timeout(bus.get(), &deadlineMicros) < 0 || deadlineMicros == UINT64_MAX) {
            wake->disarm();
            return;
        }
        // The connection's deadlines are on CLOCK_MONOTONIC; the queue's clock may be another.
        const uint64_t now = MonotonicClock().now();
        const uint64_t deadline = deadlineMicros * 1000;
        wake->arm(queue->now() + (deadline > now ? deadline - now : 0));
    }

    void lookUp(const std::shared_ptr<State>& self);
    void watchSession(const std::string& path);
};

namespace {

using State = LogindEvents::State;
using Event = LogindEvents::Event;

int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    if (!static_cast<State*>(userdata)->logind.sent(m)) return 0;
    int starting = 0;
    if (sd_bus_message_read(m, "b", &starting) < 0) return 0;
    static_cast<State*>(userdata)->tell(starting != 0 ? Event::willSleep : Event::didWake);
    return 0;
}

int onSessionSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    if (!state->session || !state->logind.sent(m)) return 0;
    if (sd_bus_message_is_signal(m, sessionInterface, "Lock"))
        state->setLocked(true);
    else if (sd_bus_message_is_signal(m, sessionInterface, "Unlock"))
        state->setLocked(false);
    return 0;
}

int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    if (!state->session || !state->logind.sent(m) || !isSessionChange(m)) return 0;
    // Values are applied as they are read; a message that breaks off keeps what came before.
    readSessionProperties(m, [state](SessionProperty property, std::optional<bool> value) {
        if (!value) return;
        if (property == SessionProperty::lockedHint)
            state->setLocked(*value);
        else
            state->setActive(*value);
    });
    return 0;
}

// A session subscription the bus refused: the session is not watched after all.
int onSessionSubscribed(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    if (sd_bus_message_is_method_error(reply, nullptr))
        state->session.reset();
    else if (state->subscribing > 0)
        --state->subscribing;
    return 0;
}

}  // namespace

void State::lookUp(const std::shared_ptr<State>& self) {
    std::weak_ptr<State> weak = self;
    auto retry = [weak] {
        auto alive = weak.lock();
        if (!alive || !alive->handler) return;
        alive->queue->postAfter(alive->retryNanos, [weak] {
            auto again = weak.lock();
            if (!again || !again->handler || !again->source || again->source->isCancelled()) return;
            again->lookUp(again);
            again->armWake();
        });
    };
    const bool asked = findSessionPath(bus.get(), [weak, retry](std::optional<std::string> path) {
        auto alive = weak.lock();
        if (!alive) return;
        if (path)
            alive->watchSession(*path);
        else
            retry();
    });
    if (!asked) retry();
}

void State::watchSession(const std::string& path) {
    session = path;
    subscribing = 2;
    // Floating slots: the subscriptions live as long as the connection. Signals sent before the
    // bus has them are missed; the companion's poll reads the session's state meanwhile.
    const std::string sender =
        std::string("type='signal',sender='") + service + "',path='" + path + "',interface='";
    sd_bus_add_match_async(bus.get(), nullptr, (sender + sessionInterface + "'").c_str(),
                           onSessionSignal, onSessionSubscribed, this);
    sd_bus_add_match_async(bus.get(), nullptr,
                           (sender + propertiesInterface + "',member='PropertiesChanged',arg0='" +
                            sessionInterface + "'")
                               .c_str(),
                           onPropertiesChanged, onSessionSubscribed, this);
}

std::unique_ptr<LogindEvents> LogindEvents::start(SerialQueue& queue, Handler handler,
                                                  const std::string& busAddress,
                                                  uint64_t retryNanos) {
    auto state = std::make_shared<State>();
    state->bus = openBus(busAddress);
    if (!state->bus) return nullptr;
    state->handler = std::move(handler);
    state->queue = &queue;
    state->retryNanos = retryNanos;
    sd_bus_set_method_call_timeout(state->bus.get(), callTimeoutMicros);
    if (!state->logind.follow(state->bus.get())) return nullptr;

    // Asked of the bus itself, which answers at once, unlike logind.
    const std::string rule = std::string("type='signal',sender='") + service + "',path='" +
                             managerPath + "',interface='" + managerInterface +
                             "',member='PrepareForSleep'";
    if (sd_bus_add_match(state->bus.get(), nullptr, rule.c_str(), onPrepareForSleep, state.get()) <
        0)
        return nullptr;

    const int fd = sd_bus_get_fd(state->bus.get());
    if (fd < 0) return nullptr;
    std::weak_ptr<State> weak = state;
    // The connection closes only once the queue has stopped watching its descriptor.
    state->source = queue.readSource(
        fd,
        [weak] {
            if (auto alive = weak.lock()) alive->processOrStop();
        },
        [keep = state]() mutable { keep.reset(); });
    state->wake = queue.oneShot([weak] {
        if (auto alive = weak.lock()) alive->processOrStop();
    });
    state->lookUp(state);
    // Also delivers, soon, the signals that arrived with the replies above.
    state->armWake();
    return std::unique_ptr<LogindEvents>(new LogindEvents(std::move(state)));
}

LogindEvents::~LogindEvents() {
    state->handler = nullptr;
    state->wake->cancel();
    // Taken out first: the cancel handler may hold the last reference to the state.
    auto source = std::move(state->source);
    if (source) source->cancel();
}

bool LogindEvents::watchesSession() const {
    return state->session.has_value() && state->subscribing == 0;
}

}  // namespace vellox::platform
