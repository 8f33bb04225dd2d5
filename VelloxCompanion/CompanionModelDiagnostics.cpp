// The once-a-second diagnostics record, session recording, the export file and the summary.

#include "VelloxCompanion/CompanionModel.h"

#include "VelloxCompanionCore/DiagnosticsFeed.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"
#include "VelloxReceiver/TabletReceiver.h"

namespace vellox::companion {

void CompanionModel::diagnosticsTick() {
    const uint64_t now = env_.main.now();
    // The pen arrivals are taken directly from the receiver object, since a posted task could not
    // hand a result back to this tick. Without a receiver a null pointer goes in.
    const std::vector<uint64_t> arrivals = diagnostics_.cableArrivals(
        status_, now, receiver_ ? receiver_->penArrivals().get() : nullptr);
    const std::optional<diagnostics::ProcessSample> sample = env_.adapters.processUsageSample();
    const std::optional<diagnostics::FrameRateReading> rates = display_->frameRateReading();
    // The same `now` serves the arrivals and the tick, so both refer to one moment. Errors enter
    // the record as a code; the text in lastError_ goes only to the summary.
    const diagnostics::DiagnosticsTick tick =
        DiagnosticsFeed::tick(status_, now, arrivals, lastErrorCode_, sample, rates);
    diagnostics_.record(tick);
    changed(ModelProperty::diagnosticsLog);
}

void CompanionModel::toggleSessionRecording() {
    diagnostics_.toggleSession();
    changed(ModelProperty::diagnosticsLog);
}

// Changes nothing in the model, so a failed export can be tried again. An ExportFailure from
// encode leaves before any file is returned, so a caller never gets a name without bytes. One date
// serves both the report and the file name.
CompanionModel::ExportFile CompanionModel::exportDiagnostics(std::chrono::sys_seconds date) const {
    const diagnostics::DiagnosticsCollector copy = diagnostics_.log();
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
