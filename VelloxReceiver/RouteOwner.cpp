/*
 * Gives routes their common helpers: raising log lines and diagnostics as events, insisting on the
 * receiver's queue, tying delayed steps to the receiver's life, and finding the data folder.
 */
#include "VelloxReceiver/RouteOwner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace vellox::receiver {

void RouteOwner::log(ReceiverLogLevel level, std::string text) {
    emit(ReceiverEvent{ReceiverEvent::Log{level, std::move(text)}});
}

void RouteOwner::diagnostic(ReceiverDiagnostic line) {
    emit(ReceiverEvent{ReceiverEvent::Diagnostic{std::move(line)}});
}

void RouteContext::requireOnQueue(const char* operation) const {
    if (!queue.isCurrent()) {
        std::fprintf(stderr, "%s called off the receiver queue\n", operation);
        std::abort();
    }
}

std::function<void()> RouteContext::guarded(std::function<void()> step) const {
    // The step carries its own copy of the context and looks at the life token only when it runs,
    // so one that outlasts the receiver does nothing.
    return [context = *this, step = std::move(step)] {
        auto alive = context.life.lock();
        if (!alive || !*alive) return;
        context.requireOnQueue("delayed step");
        step();
    };
}

std::string RouteContext::dataFolder() const {
    // Getting the store may open it, which can throw; a failure and an empty location both give an
    // empty path.
    try {
        const std::string where =
            quic::KeychainScope{services.secrets, services.openSecrets}.store()->location(
                MacLinkKeychain::trustService, configuration.keychain.trustAccount);
        if (where.empty()) return {};
        return std::filesystem::path(where).parent_path().string();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace vellox::receiver
