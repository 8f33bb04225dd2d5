/*
 * An in-memory diagnostics source that returns the values it was given and tells its observers
 * when they change. Toggling the recording notifies by itself, after the log has changed; code
 * that sets the public fields directly has to call notify.
 */
#include "CompanionUI/Presentation/DiagnosticsSource.h"

#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <vector>

namespace vellox::companion {

void MemoryDiagnosticsSource::setSessionRecording() {
    ++recordingPresses;
    if (DiagnosticsPage::isRecording(log.session))
        log.stopSession();
    else
        log.startSession();
    notify();
}

DiagnosticsFile MemoryDiagnosticsSource::exportDiagnostics(std::chrono::sys_seconds now) const {
    // Noted before the file check, so a request that throws is recorded too.
    lastExportAt = now;
    if (!exportFile)
        throw diagnostics::ExportFailure::tooLarge(
            static_cast<int64_t>(diagnostics::DiagnosticsExport::maxBytes) + 1);
    return *exportFile;
}

MemoryDiagnosticsSource::Token MemoryDiagnosticsSource::observe(std::function<void()> changed) {
    const Token token = next_++;
    observers_.emplace(token, std::move(changed));
    return token;
}

void MemoryDiagnosticsSource::stopObserving(Token token) {
    observers_.erase(token);
}

void MemoryDiagnosticsSource::notify() {
    // A copy: an observer may stop observing while it runs.
    std::vector<std::function<void()>> copy;
    // An observer removed during a round still gets that round's call; one added then waits for
    // the next.
    for (const auto& [token, observer] : observers_)
        copy.push_back(observer);
    for (const auto& observer : copy)
        observer();
}

}  // namespace vellox::companion
