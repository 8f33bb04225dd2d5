/*
 * Passes the page's reads and commands on to the companion model and narrows the model's change
 * notices to the properties the page shows. It keeps the token of each open observation, so that
 * one ends either when the page stops it or when this object goes.
 */
#include "app/ModelDiagnosticsSource.h"

#include <algorithm>

namespace vellox::app {

ModelDiagnosticsSource::ModelDiagnosticsSource(
    companion::CompanionModel& model, std::function<std::optional<std::string>()> videoFormat)
    : model_(model), videoFormat_(std::move(videoFormat)) {}

ModelDiagnosticsSource::~ModelDiagnosticsSource() {
    // The model outlives this object and would otherwise go on calling `changed` for a page that
    // may be gone.
    for (auto token : tokens_)
        model_.stopObserving(token);
}

const diagnostics::DiagnosticsCollector& ModelDiagnosticsSource::diagnosticsLog() const {
    return model_.diagnosticsLog();
}

companion::DiagnosticsSummary ModelDiagnosticsSource::diagnosticsSummary() const {
    return model_.diagnosticsSummary();
}

std::optional<std::string> ModelDiagnosticsSource::videoFormat() const {
    return videoFormat_ ? videoFormat_() : std::nullopt;
}

void ModelDiagnosticsSource::setSessionRecording() {
    model_.toggleSessionRecording();
}

companion::DiagnosticsFile
ModelDiagnosticsSource::exportDiagnostics(std::chrono::sys_seconds now) const {
    auto file = model_.exportDiagnostics(now);
    return {std::move(file.bytes), std::move(file.name)};
}

ModelDiagnosticsSource::Token ModelDiagnosticsSource::observe(std::function<void()> changed) {
    // Everything the page shows follows the diagnostics tick, the status and the app in front.
    const auto token = model_.observe([changed = std::move(changed)](companion::ModelProperty p) {
        using P = companion::ModelProperty;
        if (p == P::diagnosticsLog || p == P::status || p == P::lastError || p == P::targetApp)
            changed();
    });
    tokens_.push_back(token);
    return token;
}

void ModelDiagnosticsSource::stopObserving(Token token) {
    // Only a token still listed here reaches the model; an unknown one, or a second stop, does
    // nothing. Erasing it keeps the destructor from stopping it again.
    const auto it = std::find(tokens_.begin(), tokens_.end(), token);
    if (it == tokens_.end()) return;
    tokens_.erase(it);
    model_.stopObserving(token);
}

}  // namespace vellox::app
