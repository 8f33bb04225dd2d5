/*
 * Paces repeated requests: shouldSend reads the state the other calls set, and the outcome of each
 * send must be passed to sent, or neither the attempt limit nor the spacing takes hold.
 */
#include "DisplayCore/DisplaySourceRefresh.h"

namespace vellox::display {

void DisplaySourceRefresh::open() {
    isOpen = true;
    awaiting = true;
    attempts = 0;
    sentAt.reset();
}

void DisplaySourceRefresh::close() {
    isOpen = false;
    awaiting = false;
}

bool DisplaySourceRefresh::linkChanged(bool linkUp) {
    if (!isOpen) return false;
    awaiting = true;
    attempts = 0;
    sentAt.reset();
    return linkUp;
}

void DisplaySourceRefresh::sent(bool success, uint64_t now) {
    if (!awaiting) return;
    if (success) {
        ++attempts;
        sentAt = now;
    } else {
        // A failed send uses up no attempt and lifts the spacing, so shouldSend can allow a retry
        // at once.
        sentAt.reset();
    }
}

bool DisplaySourceRefresh::shouldSend(bool linkUp, uint64_t now) const {
    if (!isOpen || !awaiting || !linkUp || attempts >= maxAttempts) return false;
    // A clock that appears to have run backwards does not hold the request back.
    return !sentAt || now < *sentAt || now - *sentAt > minIntervalNanos - 1;
}

}  // namespace vellox::display
