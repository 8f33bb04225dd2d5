#include "PlatformLinux/LogindEvents.h"

#include "PlatformLinux/LogindBus.h"

#include <optional>

namespace vellox::platform {

using namespace logind;

struct LogindEvents::State {
    Bus bus;
    Handler handler;
    std::optional<std::string> session;
    std::unique_ptr<QueueSource> source;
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

    // Runs every message the connection holds; false once the connection is broken.
    bool process() {
        for (;;) {
            const int r = sd_bus_process(bus.get(), nullptr);
            if (r < 0) return false;
            if (r == 0) return true;
        }
    }
};

namespace {

using State = LogindEvents::State;
using Event = LogindEvents::Event;

int onPrepareForSleep(sd_bus_message* m, void* userdata, sd_bus_error*) {
    int starting = 0;
    if (sd_bus_message_read(m, "b", &starting) < 0) return 0;
    static_cast<State*>(userdata)->tell(starting != 0 ? Event::willSleep : Event::didWake);
    return 0;
}

int onSessionSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    if (sd_bus_message_is_signal(m, sessionInterface, "Lock"))
        state->setLocked(true);
    else if (sd_bus_message_is_signal(m, sessionInterface, "Unlock"))
        state->setLocked(false);
    return 0;
}

int onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* state = static_cast<State*>(userdata);
    if (!isSessionChange(m)) return 0;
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

bool subscribe(State& state, const std::string& rule, sd_bus_message_handler_t callback) {
    // A floating slot: the subscription lives as long as the connection.
    return sd_bus_add_match(state.bus.get(), nullptr, rule.c_str(), callback, &state) >= 0;
}

}  // namespace

std::unique_ptr<LogindEvents> LogindEvents::start(SerialQueue& queue, Handler handler,
                                                  const std::string& busAddress) {
    auto state = std::make_shared<State>();
    state->bus = openBus(busAddress);
    if (!state->bus) return nullptr;
    state->handler = std::move(handler);
    sd_bus_set_method_call_timeout(state->bus.get(), callTimeoutMicros);

    const std::string sender = std::string("type='signal',sender='") + service + "',";
    if (!subscribe(*state,
                   sender + "path='" + managerPath + "',interface='" + managerInterface +
                       "',member='PrepareForSleep'",
                   onPrepareForSleep))
        return nullptr;
    state->session = sessionPath(state->bus.get());
    if (state->session) {
        const std::string path = "path='" + *state->session + "',";
        if (!subscribe(*state, sender + path + "interface='" + sessionInterface + "'",
                       onSessionSignal) ||
            !subscribe(*state,
                       sender + path + "interface='" + propertiesInterface +
                           "',member='PropertiesChanged',arg0='" + sessionInterface + "'",
                       onPropertiesChanged))
            return nullptr;
    }

    const int fd = sd_bus_get_fd(state->bus.get());
    if (fd < 0) return nullptr;
    std::weak_ptr<State> weak = state;
    // The connection closes only once the queue has stopped watching its descriptor.
    state->source = queue.readSource(
        fd,
        [weak] {
            auto alive = weak.lock();
            if (alive && !alive->process() && alive->source) alive->source->cancel();
        },
        [keep = state]() mutable { keep.reset(); });
    // Signals that arrived with the replies above are already read; deliver them soon.
    queue.post([weak] {
        if (auto alive = weak.lock(); alive && alive->source && !alive->source->isCancelled())
            alive->process();
    });
    return std::unique_ptr<LogindEvents>(new LogindEvents(std::move(state)));
}

LogindEvents::~LogindEvents() {
    state->handler = nullptr;
    // Taken out first: the cancel handler may hold the last reference to the state.
    auto source = std::move(state->source);
    if (source) source->cancel();
}

bool LogindEvents::watchesSession() const {
    return state->session.has_value();
}

}  // namespace vellox::platform
