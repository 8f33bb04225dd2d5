#pragma once

#include <chrono>
#include <string>

namespace vellox::app {

// Whether the X server on `display` answers a new connection within `within`: its setup, then a
// request's reply. A server that another client holds grabbed, or that is stopped, takes up no
// new connection until it moves again; the asking is then left to end on its own thread. Any
// thread.
bool xServerAnswers(const std::string& display, std::chrono::milliseconds within);

}  // namespace vellox::app
