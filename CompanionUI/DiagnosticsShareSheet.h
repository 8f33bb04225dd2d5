#pragma once

#include "CompanionUI/Presentation/DiagnosticsPagePresentation.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QDialog;
class QHBoxLayout;
class QMenu;
class QScrollArea;

namespace vellox::companion {

class FileSharing;
class MacButton;
class MacStatus;

// Where the sheet saves and shares. The save dialog answers the path the user chose, or nothing
// when cancelled; shared files are written to `shareFolder` first, under their own name.
struct DiagnosticsShareServices {
    std::function<std::optional<std::filesystem::path>(QWidget* parent, const QString& fileName)>
        chooseSavePath;
    FileSharing* sharing = nullptr;
    std::filesystem::path shareFolder;

    // The desktop's save dialog (JSON only), the desktop's folder and clipboard, and the user's
    // cache folder.
    static DiagnosticsShareServices desktop();
};

// What the export file holds and never holds, with Cancel, Save… and Share…. A failed export
// shows its line and offers only Cancel. "Saved" appears after the first successful save and
// stays while the sheet lives. Escape closes it like Cancel. The sheet itself is no stop of the
// keyboard's: its first focus is firstFocus(). On a screen too short for it the lists scroll
// between the title and the buttons, which stay in sight; the lists are then one stop, before
// the buttons, that the keys scroll (Page Up and Down, the arrows, Home and End), and no stop
// while they all fit.
class DiagnosticsShareSheet : public QWidget {
public:
    static constexpr int sheetWidth = 420;
    // The least height of the lists' area: a caption and a row in sight.
    static constexpr int leastListHeight = 80;

    DiagnosticsShareSheet(ExportedDiagnostics exported, std::function<void()> close,
                          DiagnosticsShareServices services, QWidget* parent = nullptr);

    const ExportedDiagnostics& exported() const { return exported_; }
    bool saved() const { return saved_; }
    bool saving() const { return saving_; }
    MacButton* cancelButton() const { return cancel_; }
    MacButton* saveButton() const { return save_; }
    MacButton* shareButton() const { return share_; }
    // What the user came for: "Share…", or "Cancel" when there is nothing to share.
    QWidget* firstFocus() const;
    // The share menu's entries; shown under "Share…".
    QMenu* shareMenu() const { return menu_; }
    // The lists, scrolled where the sheet is made shorter than they are.
    QScrollArea* listArea() const { return lists_; }

    // As tall as all of it; as short as the title, a caption and a row of the lists, and the
    // buttons.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Puts the sheet up in a dialog of its own, modal to the window of `owner`, fitted to the
    // work area of its screen (its frame inside it) and opened. The dialog deletes itself, and
    // the sheet with it, when it closes.
    QDialog* putUp(QWidget* owner);

    void save();
    // Writes the file into the share folder; its path, or nothing when it could not be written.
    std::optional<std::filesystem::path> placeForSharing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Shown with no focus in its window, it puts it on firstFocus(), quietly.
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int heightWithLists(int listsHeight) const;
    // The lists are a stop of the keyboard's only while there is something to scroll.
    void placeListsStop();
    void openShareMenu();

    ExportedDiagnostics exported_;
    std::function<void()> close_;
    DiagnosticsShareServices services_;
    bool saving_ = false;
    bool saved_ = false;
    QWidget* title_ = nullptr;
    QScrollArea* lists_ = nullptr;
    QHBoxLayout* buttons_ = nullptr;
    MacStatus* savedStatus_ = nullptr;
    MacButton* cancel_ = nullptr;
    MacButton* save_ = nullptr;
    MacButton* share_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace vellox::companion
