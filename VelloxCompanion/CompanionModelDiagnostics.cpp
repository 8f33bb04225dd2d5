// The once-a-second diagnostics record, session recording, the export file and the summary.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxCompanionCore/DiagnosticsFeed.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"
#include "VelloxReceiver/TabletReceiver.h"

namespace vellox::companion {

void CompanionModel::diagnosticsTick() {
    const uint64_t now = env_.main.now();
    std::vector<uint64_t> arrivals;
    if (DiagnosticsFeed::route(status_) == diagnostics::DiagRoute::usb && receiver_)
        arrivals = receiver_->penArrivals()->arrivals(arrivalsReadAt_);
    // Also when the log was not read: a later switch to the cable replays nothing old.
    arrivalsReadAt_ = now;
    const std::optional<diagnostics::ProcessSample> sample = env_.adapters.processUsageSample();
    const std::optional<diagnostics::FrameRateReading> rates = display_->frameRateReading();
    const diagnostics::DiagnosticsTick tick =
        DiagnosticsFeed::tick(status_, now, arrivals, lastErrorCode_, sample, rates);
    (void)diagnosticsLog_.record(tick);
    changed(ModelProperty::diagnosticsLog);
}

void CompanionModel::toggleSessionRecording() {
    if (!diagnosticsLog_.session || diagnosticsLog_.session->stopped)
        diagnosticsLog_.startSession();
    else
        diagnosticsLog_.stopSession();
    changed(ModelProperty::diagnosticsLog);
}

CompanionModel::ExportFile CompanionModel::exportDiagnostics(std::chrono::sys_seconds date) const {
    const diagnostics::DiagnosticsCollector copy = diagnosticsLog_;
    const diagnostics::DiagnosticsReport report = diagnostics::DiagnosticsExport::build(
        copy, env_.appVersion, env_.appBuild, env_.systemVersion, date);
    ExportFile file;
    file.bytes = diagnostics::DiagnosticsExport::encode(report);
    file.name = diagnostics::DiagnosticsExport::fileName(date);
    return file;
}

DiagnosticsSummary CompanionModel::diagnosticsSummary() const {
    return DiagnosticsSummary::make(status_, lastError_, targetApp_, display_->frameRateReading());
}

}  // namespace vellox::companion
