#pragma once

#include "CompanionUI/Presentation/DiagnosticsPagePresentation.h"
#include "VelloxCompanionCore/DiagnosticsSummary.h"
#include "VelloxDiagnostics/DiagnosticsCollector.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace vellox::companion {

// What the diagnostics page reads of the app and asks of it: the collector, the summary, the
// Display-mode video format, session recording and the export. The app hands the page its model
// through this; the page subscribes once and rebuilds from the getters on every change.
// Lives on the main thread.
class DiagnosticsSource {
public:
    using Token = uint64_t;

    virtual ~DiagnosticsSource() = default;

    virtual const diagnostics::DiagnosticsCollector& diagnosticsLog() const = 0;
    virtual DiagnosticsSummary diagnosticsSummary() const = 0;
    // The running Display-mode stream's format ("HEVC 2732×2048 · 60 Hz"); nothing without one.
    virtual std::optional<std::string> videoFormat() const = 0;

    // Starts a fresh session when none records, stops the running one otherwise.
    virtual void setSessionRecording() = 0;
    // The export file for `now`; throws when the file cannot be made safely.
    virtual DiagnosticsFile exportDiagnostics(std::chrono::sys_seconds now) const = 0;

    // Called after any change of what the getters return.
    virtual Token observe(std::function<void()> changed) = 0;
    virtual void stopObserving(Token token) = 0;
};

// Holds the values it is given; tests and screenshots set them and call `notify`.
class MemoryDiagnosticsSource : public DiagnosticsSource {
public:
    diagnostics::DiagnosticsCollector log;
    DiagnosticsSummary summary;
    std::optional<std::string> format;
    // Made when an export is asked for; nothing makes the export fail.
    std::optional<DiagnosticsFile> exportFile;
    int recordingPresses = 0;
    mutable std::optional<std::chrono::sys_seconds> lastExportAt;

    const diagnostics::DiagnosticsCollector& diagnosticsLog() const override { return log; }
    DiagnosticsSummary diagnosticsSummary() const override { return summary; }
    std::optional<std::string> videoFormat() const override { return format; }
    // Toggles the collector's session as the app does.
    void setSessionRecording() override;
    DiagnosticsFile exportDiagnostics(std::chrono::sys_seconds now) const override;
    Token observe(std::function<void()> changed) override;
    void stopObserving(Token token) override;

    void notify();
    std::size_t observerCount() const { return observers_.size(); }

private:
    Token next_ = 1;
    std::map<Token, std::function<void()>> observers_;
};

}  // namespace vellox::companion
