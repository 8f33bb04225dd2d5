#include "CompanionUI/DiagnosticsShareSheet.h"

#include "CompanionUI/DesktopFileSharing.h"
#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/KitAnimator.h"
#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStatus.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacWindowSurface.h"
#include "CompanionUI/WantedHeight.h"
#include "CompanionUI/WindowFit.h"
#include "VelloxDiagnostics/DiagnosticsExport.h"

#include <QBoxLayout>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

namespace vellox::companion {

namespace {

constexpr int margin = 18;
constexpr int spacing = 8;

QString qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// One item of a list: a check or a minus, the text, on an inset capsule.
class ItemRow : public QWidget {
public:
    ItemRow(std::string_view text, bool included) : included_(included) {
        setMinimumHeight(40);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(18, 0, 12, 0);
        row->setSpacing(10);
        auto* mark = new QWidget;
        mark->setFixedSize(16, 16);
        mark_ = mark;
        row->addWidget(mark);
        row->addWidget(new KitLabel(qstring(text), 14, 400,
                                    included ? MacPalette::text : MacPalette::secondaryText,
                                    KitLabel::Lines::one),
                       1);
        setAccessibleName(
            (included ? QStringLiteral("Included: ") : QStringLiteral("Never included: ")) +
            qstring(text));
        setKitRole(this, KitRole::listItem);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
        painter.fillPath(capsule, qcolor(insetFill(MenuGlass::solid)));
        const QRectF m = QRectF(mark_->geometry()).adjusted(2, 2, -2, -2);
        QPen pen(qcolor(included_ ? MacPalette::text : MacPalette::secondaryText), 1.8,
                 Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        if (included_) {
            QPainterPath check(QPointF(m.left() + 1, m.center().y() + 0.5));
            check.lineTo(m.left() + m.width() * 0.4, m.bottom() - 1.5);
            check.lineTo(m.right() - 0.5, m.top() + 1.5);
            painter.drawPath(check);
        } else {
            painter.drawLine(QPointF(m.left() + 2, m.center().y()),
                             QPointF(m.right() - 2, m.center().y()));
        }
    }

private:
    bool included_;
    QWidget* mark_;
};

}  // namespace

DiagnosticsShareServices DiagnosticsShareServices::desktop() {
    static DesktopFileSharing sharing;
    DiagnosticsShareServices services;
    services.chooseSavePath = [](QWidget* parent,
                                 const QString& fileName) -> std::optional<std::filesystem::path> {
        // Documents, as desktop file dialogs open, or the home folder where there is none: a
        // folder the dialog cannot find would leave it in the program's working directory.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
        // A dialog of its own on the heap: the sheet it belongs to may go while it is open (the
        // settings window shown another page under it) and take the dialog with it, which a
        // dialog on the stack, as the static chooser makes, does not survive.
        QPointer<QFileDialog> dialog =
            new QFileDialog(parent, QStringLiteral("Save diagnostics"),
                            folder + QLatin1Char('/') + fileName, QStringLiteral("JSON (*.json)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (!dialog) return std::nullopt;
        const QStringList chosen = dialog->selectedFiles();
        delete dialog;
        if (!accepted || chosen.isEmpty() || chosen.constFirst().isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.constFirst().toStdString());
    };
    services.sharing = &sharing;
    services.shareFolder =
        std::filesystem::path(
            QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString()) /
        "vellox" / "shared";
    return services;
}

DiagnosticsShareSheet::DiagnosticsShareSheet(ExportedDiagnostics exported,
                                             std::function<void()> close,
                                             DiagnosticsShareServices services, QWidget* parent)
    : QWidget(parent), exported_(std::move(exported)), close_(std::move(close)),
      services_(std::move(services)) {
    setMenuGlass(this, MenuGlass::solid);
    setFixedWidth(sheetWidth);
    auto* column = new QVBoxLayout(this);
    // The lists' area reaches the right edge, so its bar sits in the margin, clear of the rows;
    // the title and the buttons keep the margin themselves.
    column->setContentsMargins(margin, margin, 0, margin);
    column->setSpacing(spacing);

    auto* title = new KitLabel(qstring(DiagnosticsShare::title), 16, 500, MacPalette::text,
                               KitLabel::Lines::one);
    title->setContentsMargins(2, 0, 2 + margin, 2);
    setKitRole(title, KitRole::heading);
    title_ = title;
    column->addWidget(title);

    auto* body = new QWidget;
    auto* list = new QVBoxLayout(body);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(spacing);
    list->addWidget(new MacCap(QStringLiteral("Included")));
    for (auto item : DiagnosticsShare::includedItems(exported_.includesSession))
        list->addWidget(new ItemRow(item, true));
    list->addWidget(new MacCap(QStringLiteral("Never included")));
    for (auto item : DiagnosticsShare::neverIncludedItems())
        list->addWidget(new ItemRow(item, false));
    if (exported_.failed) {
        auto* failure = new KitLabel(qstring(DiagnosticsShare::failureText), 12, 400,
                                     MacPalette::alert, KitLabel::Lines::wrap);
        failure->setContentsMargins(2, 0, 2, 0);
        list->addWidget(failure);
    }
    list->addStretch(1);
    // On a screen too short for all of it the lists scroll; the title and the buttons stay.
    lists_ = kitScrollArea(body);
    keepRoomForBar(lists_, margin);
    // Its rows are no controls: where they do not all fit, the lists are one stop of their own,
    // a list to a screen reader, which Page Up and Page Down, the arrows, Home and End scroll,
    // so the keyboard brings every row into sight. Where they fit there is nothing to scroll, and
    // no stop.
    setKitRole(lists_, KitRole::list);
    lists_->setAccessibleName(QStringLiteral("Included and never included"));
    lists_->installEventFilter(this);
    connect(lists_->verticalScrollBar(), &QScrollBar::rangeChanged, this,
            [this] { placeListsStop(); });
    placeListsStop();
    column->addWidget(lists_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 6, margin, 0);
    buttons_ = buttons;
    buttons->setSpacing(8);
    savedStatus_ = new MacStatus(QStringLiteral("Saved"), Signal::on, true);
    savedStatus_->hide();
    buttons->addWidget(savedStatus_);
    buttons->addStretch(1);
    cancel_ =
        new MacButton(QStringLiteral("Cancel"), MacButton::Kind::secondary, false, false, [this] {
            if (close_) close_();
        });
    save_ = new MacButton(QStringLiteral("Save\u2026"), MacButton::Kind::secondary, false, false,
                          [this] { save(); });
    share_ = new MacButton(QStringLiteral("Share\u2026"), MacButton::Kind::primary, false, false,
                           [this] { openShareMenu(); });
    const bool hasFile = exported_.file.has_value();
    save_->setEnabled(hasFile);
    share_->setEnabled(hasFile);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    buttons->addWidget(share_);
    column->addLayout(buttons);

    if (hasFile) {
        // Linux has no share menu: offer what the desktop has for a file.
        menu_ = new QMenu(this);
        styleKitMenu(menu_);
        const QString name = QString::fromStdString(exported_.file->fileName);
        menu_->setTitle(name);
        menu_->addAction(QStringLiteral("Show in Folder"), this, [this] {
            if (auto path = placeForSharing(); path && services_.sharing)
                services_.sharing->openContainingFolder(*path);
        });
        menu_->addAction(QStringLiteral("Copy File"), this, [this] {
            if (auto path = placeForSharing(); path && services_.sharing)
                services_.sharing->copyFileToClipboard(*path);
        });
    }
}

int DiagnosticsShareSheet::heightWithLists(int listsHeight) const {
    const QMargins margins = layout()->contentsMargins();
    return margins.top() + title_->sizeHint().height() + spacing + listsHeight + spacing +
           buttons_->totalSizeHint().height() + margins.bottom();
}

QSize DiagnosticsShareSheet::sizeHint() const {
    const int listsWidth = sheetWidth - layout()->contentsMargins().left() - margin;
    return QSize(sheetWidth,
                 heightWithLists(layoutHeightAt(lists_->widget()->layout(), listsWidth)));
}

QSize DiagnosticsShareSheet::minimumSizeHint() const {
    return QSize(sheetWidth, std::min(heightWithLists(leastListHeight), sizeHint().height()));
}

QDialog* DiagnosticsShareSheet::putUp(QWidget* owner) {
    auto* dialog = new QDialog(owner, Qt::Sheet | Qt::Dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(qstring(DiagnosticsShare::title));
    auto* surface = new MacWindowSurface(MenuGlass::solid);
    surface->setContent(this);
    auto* box = new QVBoxLayout(dialog);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(surface);
    dialog->setWindowModality(Qt::WindowModal);
    // As tall as the sheet where the screen has room, its frame inside the work area; the lists
    // scroll on a shorter screen. It grows no taller than all of it: more would only be backdrop.
    setMaximumHeight(sizeHint().height());
    box->activate();
    placeWindowCentred(dialog, sizeHint(), minimumSizeHint());
    dialog->open();
    return dialog;
}

void DiagnosticsShareSheet::openShareMenu() {
    if (!menu_ || !exported_.file) return;
    // Opened from the keyboard (Space or Return on "Share…"), the menu leads with its first item
    // highlighted, so the arrows and Return go on from there; a click opens it as menus open.
    const bool byKeyboard = focusRingVisible(share_) || !share_->underMouse();
    menu_->popup(share_->mapToGlobal(QPoint(0, share_->height() + 4)));
    if (byKeyboard && !menu_->actions().isEmpty()) menu_->setActiveAction(menu_->actions().first());
}

QWidget* DiagnosticsShareSheet::firstFocus() const {
    if (share_->isEnabled()) return share_;
    return cancel_;
}

void DiagnosticsShareSheet::save() {
    if (!exported_.file || saving_ || !services_.chooseSavePath) return;
    saving_ = true;
    const QPointer<DiagnosticsShareSheet> still(this);
    const auto path =
        services_.chooseSavePath(this, QString::fromStdString(exported_.file->fileName));
    // The sheet goes with its page while the dialog is open; what it would save went with it.
    if (!still) return;
    saving_ = false;
    if (!path) return;
    try {
        diagnostics::DiagnosticsExport::write(exported_.file->data, *path);
    } catch (const std::exception&) {
        return;  // a failed save changes nothing; the user may try again
    }
    if (saved_) return;
    saved_ = true;
    auto* fade = new QGraphicsOpacityEffect(savedStatus_);
    fade->setOpacity(0);
    savedStatus_->setGraphicsEffect(fade);
    savedStatus_->show();
    KitAnimator::animate(savedStatus_, "savedFade", 0.0, 1.0, Timing::easeOut(0.2),
                         [status = savedStatus_, fade](double value) {
                             if (value < 1) {
                                 fade->setOpacity(value);
                                 return;
                             }
                             // Faded in: drop the effect, which would keep the status dot from
                             // drawing itself.
                             if (status->graphicsEffect() == fade)
                                 status->setGraphicsEffect(nullptr);
                         });
}

std::optional<std::filesystem::path> DiagnosticsShareSheet::placeForSharing() {
    if (!exported_.file || services_.shareFolder.empty()) return std::nullopt;
    std::error_code error;
    std::filesystem::create_directories(services_.shareFolder, error);
    const auto path = services_.shareFolder / exported_.file->fileName;
    try {
        diagnostics::DiagnosticsExport::write(exported_.file->data, path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return path;
}

void DiagnosticsShareSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (close_) close_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DiagnosticsShareSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Wherever it is shown, Tab starts from what the user came for, not from the first stop.
    const QWidget* focus = window()->focusWidget();
    if (!focus || !isAncestorOf(focus)) firstFocus()->setFocus(Qt::OtherFocusReason);
}

void DiagnosticsShareSheet::placeListsStop() {
    // A stop that holds the focus as the room grows stays one until the focus leaves it: the
    // focus does not jump by itself onto a button that closes, saves or shares.
    const bool scrolls = lists_->verticalScrollBar()->maximum() > 0;
    if (scrolls || !lists_->hasFocus())
        lists_->setFocusPolicy(scrolls ? Qt::TabFocus : Qt::NoFocus);
}

bool DiagnosticsShareSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lists_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn: update(); break;  // the ring around the lists
    case QEvent::FocusOut:
        update();
        placeListsStop();
        break;
    case QEvent::KeyPress: {
        // The area scrolls by Page Up, Page Down and the arrows itself; Home and End too.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Home || key == Qt::Key_End) {
            lists_->verticalScrollBar()->triggerAction(key == Qt::Key_Home
                                                           ? QAbstractSlider::SliderToMinimum
                                                           : QAbstractSlider::SliderToMaximum);
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void DiagnosticsShareSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(MacPalette::solidBackdrop));
    // The sheet is as dark as the window under it: an edge sets it apart where the window
    // manager draws no shadow.
    painter.setPen(QPen(QColor(255, 255, 255, 46), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    // The lists' ring, in the margins around them: clear of the rows and of the bar at the right.
    if (focusRingVisible(lists_)) {
        constexpr int outset = 6;
        paintFocusRing(
            painter, QRectF(lists_->geometry()).adjusted(-outset, -outset, outset - margin, outset),
            12);
    }
}

}  // namespace vellox::companion
