/*
 * Probes an X server from a detached thread while the caller waits, for a bounded time, on a
 * condition variable; the two share one heap-held record.
 */
#include "app/XServerAnswers.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace vellox::app {

namespace {

struct Asking {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool answered = false;
};

}  // namespace

bool xServerAnswers(const std::string& display, std::chrono::milliseconds within) {
    // Shared because the thread may outlive this call: after a timeout, its own copy keeps the
    // lock and flags alive until it has written them.
    auto asking = std::make_shared<Asking>();
    std::thread([asking, display] {
        bool answered = false;
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection) == 0) {
            xcb_get_input_focus_reply_t* reply =
                xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
            answered = reply != nullptr;
            std::free(reply);
        }
        // xcb_connect returns a connection object even when it fails, so both paths must release
        // it.
        xcb_disconnect(connection);
        const std::lock_guard held(asking->lock);
        asking->finished = true;
        asking->answered = answered;
        asking->done.notify_all();
    }).detach();
    std::unique_lock held(asking->lock);
    // The predicate catches an answer that came before the wait began.
    asking->done.wait_for(held, within, [&asking] { return asking->finished; });
    return asking->finished && asking->answered;
}

}  // namespace vellox::app
