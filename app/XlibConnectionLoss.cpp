/*
 * Installs a process-wide Xlib I/O error handler that ends through exit, so atexit handlers still
 * run.
 */
#include "app/XlibConnectionLoss.h"

#include "PenInputLinux/X11Headers.h"

#include <cstdlib>

namespace vellox::app {

namespace {

int endOnConnectionLoss(Display*) {
    std::exit(1);
}

}  // namespace

void endQuietlyOnXConnectionLoss() {
    XSetIOErrorHandler(endOnConnectionLoss);
}

}  // namespace vellox::app
