#pragma once

#include <mutex>
#include <optional>

namespace vellox::platform {

// What the login session says about the user's presence right now. An absent value means the
// session did not say.
struct LoginSessionState {
    std::optional<bool> screenLocked;
    std::optional<bool> onConsole;

    bool operator==(const LoginSessionState&) const = default;
};

// Reads whether the user's screen is locked and whether their session is the one in front.
// Holds no state between calls and may be called from any thread; never throws: a session that
// cannot be read leaves both values absent.
class LoginSession {
public:
    virtual ~LoginSession() = default;
    virtual LoginSessionState observe() const = 0;
};

// A session whose state a test sets.
class MemoryLoginSession final : public LoginSession {
public:
    explicit MemoryLoginSession(LoginSessionState state = {}) : state(state) {}

    void set(LoginSessionState newState) {
        std::lock_guard lock(mutex);
        state = newState;
    }
    LoginSessionState observe() const override {
        std::lock_guard lock(mutex);
        return state;
    }

private:
    mutable std::mutex mutex;
    LoginSessionState state;
};

}  // namespace vellox::platform
