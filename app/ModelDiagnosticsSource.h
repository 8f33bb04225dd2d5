#pragma once

#include "CompanionUI/Presentation/DiagnosticsSource.h"
#include "VelloxCompanion/CompanionModel.h"

#include <functional>
#include <optional>
#include <string>

namespace vellox::app {

// The companion model as the Diagnostics page reads it. The video format comes from Display
// mode's controller, read again on each model change (the diagnostics tick is once a second).
// Lives on the main thread; the model must outlive it.
class ModelDiagnosticsSource : public companion::DiagnosticsSource {
public:
    ModelDiagnosticsSource(companion::CompanionModel& model,
                           std::function<std::optional<std::string>()> videoFormat);
    ~ModelDiagnosticsSource() override;

    const diagnostics::DiagnosticsCollector& diagnosticsLog() const override;
    companion::DiagnosticsSummary diagnosticsSummary() const override;
    std::optional<std::string> videoFormat() const override;
    void setSessionRecording() override;
    companion::DiagnosticsFile exportDiagnostics(std::chrono::sys_seconds now) const override;
    Token observe(std::function<void()> changed) override;
    void stopObserving(Token token) override;

private:
    companion::CompanionModel& model_;
    std::function<std::optional<std::string>()> videoFormat_;
    std::vector<companion::ModelObservers::Token> tokens_;
};

}  // namespace vellox::app
