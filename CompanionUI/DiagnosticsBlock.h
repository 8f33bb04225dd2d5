#pragma once

#include "CompanionUI/DiagnosticsShareSheet.h"
#include "CompanionUI/Presentation/DiagnosticsPagePresentation.h"
#include "CompanionUI/Presentation/DiagnosticsSource.h"
#include "VelloxDiagnostics/DelayHistory.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QDialog;
class QHBoxLayout;

namespace vellox::companion {

class DelayCard;
class KitLabel;
class MacButton;
class MacStats;
class MacSwitch;

// The Diagnostics page of the settings window: the span switch, the delay card, the output
// counters, the Display-mode video format, the last error and the app drawn in, the frame rates,
// and the record and share buttons. It reads the source on every change it announces; the span
// and the open share sheet are its only state. The source must outlive the page.
class DiagnosticsBlock : public QWidget {
public:
    DiagnosticsBlock(DiagnosticsSource& source, diagnostics::HistoryRange range,
                     DiagnosticsShareServices services, QWidget* parent = nullptr);
    ~DiagnosticsBlock() override;

    // The wall clock for the export's name; the system's unless replaced.
    void setClock(std::function<std::chrono::sys_seconds()> now) { now_ = std::move(now); }

    diagnostics::HistoryRange range() const { return range_; }
    void setRange(diagnostics::HistoryRange range);
    // The share step: makes the export and puts up the sheet (also when the export failed).
    void shareDiagnostics();
    // The open sheet, or nothing.
    DiagnosticsShareSheet* shareSheet() const { return sheet_; }
    const std::optional<ExportedDiagnostics>& share() const { return share_; }

    DelayCard* delayCard() const { return card_; }
    MacSwitch* rangeSwitch() const { return switch_; }
    MacButton* recordButton() const { return record_; }
    MacButton* shareButton() const { return shareButton_; }
    KitLabel* videoValue() const { return video_; }
    KitLabel* lastErrorValue() const { return lastError_; }
    KitLabel* drawingInValue() const { return drawingIn_; }
    MacStats* stats() const { return stats_; }

    void refresh();

private:
    void closeShare();

    DiagnosticsSource& source_;
    diagnostics::HistoryRange range_;
    DiagnosticsShareServices services_;
    std::function<std::chrono::sys_seconds()> now_;
    DiagnosticsSource::Token token_ = 0;
    uint64_t nextExportId_ = 1;
    std::optional<ExportedDiagnostics> share_;

    MacSwitch* switch_ = nullptr;
    DelayCard* card_ = nullptr;
    MacStats* stats_ = nullptr;
    KitLabel* video_ = nullptr;
    KitLabel* lastError_ = nullptr;
    KitLabel* drawingIn_ = nullptr;
    QHBoxLayout* frameRates_ = nullptr;
    std::vector<std::string> frameRateTitles_;
    std::vector<KitLabel*> frameRateValues_;
    MacButton* record_ = nullptr;
    MacButton* shareButton_ = nullptr;
    QDialog* dialog_ = nullptr;
    DiagnosticsShareSheet* sheet_ = nullptr;
};

}  // namespace vellox::companion
