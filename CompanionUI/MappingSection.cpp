/*
 * Shows two inputs side by side: the mapping read from the model and the list of screens from a
 * source function. A new status of the model or a change of the screens ends in rebuild(), which
 * hands both to the painted picture and makes the read-out rows and the summary text anew. The
 * picture only stores what it is given and works out its tiles when painting, so a resize needs no
 * rebuild. The constructor makes the widgets before it starts observing, because rebuild() uses
 * them without checking.
 */
#include "CompanionUI/MappingSection.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacDisplays.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacTile.h"
#include "CompanionUI/Presentation/MacPalette.h"
#include "CompanionUI/Presentation/MappingPage.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>

namespace vellox::companion {

// The drawn arrangement inside the preview well: one tile per display, then the outline of the
// area the iPad covers. Laid out afresh at every paint from the size it has.
class ArrangementView : public QWidget {
public:
    explicit ArrangementView(QWidget* parent = nullptr) : QWidget(parent) {
        chip_ = new MacChip("Set on your iPad \u203A Mapping", MacPalette::softText, this);
    }

    // Takes copies, so the caller's list need not live on. The drawing has no text a screen reader
    // could reach, so the arrangement is also put into words here, from the number of screens and
    // the mapping.
    void setArrangement(const MappingSection::Screens& screens,
                        const MappingPage::Mapping& mapping) {
        screens_ = screens;
        mapping_ = mapping;
        setAccessibleName("Display arrangement");
        setAccessibleDescription(
            QString::fromStdString(MappingPage::accessibilityValue(screens.size(), mapping)));
        update();
    }

    MappingPage::Picture picture() const {
        return MappingPage::picture(screens_, width(), height(), mapping_);
    }

protected:
    // The chip is a child widget outside any layout, so it is placed by hand: in a view 400 wide,
    // a chip 150 wide starts at 236 and ends 14 short of the right edge.
    void resizeEvent(QResizeEvent*) override {
        const QSize chip = chip_->sizeHint();
        chip_->setGeometry(width() - 14 - chip.width(), 12, chip.width(), chip.height());
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const MappingPage::Picture shown = picture();
        for (const auto& tile : shown.tiles)
            paintTile(painter, tile);
        if (shown.outline) paintOutline(painter, *shown.outline);
    }

private:
    static QRectF qrect(const DisplayArrangement::Rect& r) {
        return QRectF(r.x, r.y, r.width, r.height);
    }

    static void paintTile(QPainter& painter, const MappingPage::Tile& tile) {
        const QRectF r = qrect(tile.rect);
        // Half the shorter side caps the radius, so a tile 8 high gets corners of 4 instead of 6.
        const double radius = std::min(6.0, std::min(r.width(), r.height()) / 2);
        QPainterPath shape;
        shape.addRoundedRect(r, radius, radius);
        painter.fillPath(shape, QColor(16, 16, 19));

        // The menu strip: rounded at the top like the tile, square below.
        QPainterPath strip;
        strip.addRect(QRectF(r.x(), r.y(), r.width(), std::min(7.0, r.height())));
        painter.fillPath(strip.intersected(shape), qcolor(white(0.06)));

        // The border lies inside the edge.
        painter.setPen(QPen(QColor(52, 52, 59), 1.5));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so half the 1.5 pen is taken off each side to keep it
        // within the tile. The radius shrinks by the same 0.75, which keeps the border's curve
        // parallel to the tile's.
        const QRectF inner = r.adjusted(0.75, 0.75, -0.75, -0.75);
        painter.drawRoundedRect(inner, std::max(0.0, radius - 0.75), std::max(0.0, radius - 0.75));

        // The name at the bottom, shrinking to 0.7 of its size before it is cut.
        const QRectF textRect = r.adjusted(10, 0, -8, -8);
        // The margins take 18 from the width and 8 from the height, so a tile no wider than 18 or
        // no higher than 8 goes without a name.
        if (textRect.width() <= 0 || textRect.height() <= 0) return;
        const QString name = QString::fromStdString(tile.label);
        // A name with a note ("Main · pointer moves from where it is") that would be cut even
        // at the smallest size breaks after the name instead, the note on a second line.
        QStringList lines{name};
        const auto widest = [](const QFont& f, const QStringList& texts) {
            double w = 0;
            for (const auto& t : texts)
                w = std::max(w, QFontMetricsF(f).horizontalAdvance(t));
            return w;
        };
        // The separator is three characters long: in "Main · pointer moves" it is found at 4, the
        // name is the first 4 characters and the note starts at 7. A separator at the very start
        // does not count, as the first line would be empty.
        const qsizetype dot = name.indexOf(QStringLiteral(" \u00B7 "));
        if (dot > 0 && widest(macFont(11 * 0.7, 400), lines) > textRect.width())
            lines = QStringList{name.left(dot), name.mid(dot + 3)};
        QFont font = macFont(11, 400);
        const double full = widest(font, lines);
        // The widest line sets the size for all lines. A text 120 wide in a room of 100 is scaled
        // by 0.83 to about 9.2; one 200 wide would need 0.5, stops at 0.7, which is 7.7, and is
        // cut below.
        if (full > textRect.width()) {
            const double scale = std::max(0.7, textRect.width() / full);
            font = macFont(11 * scale, 400);
        }
        // Measured only now that the size is settled, since the cut must match the font that is
        // painted. Each line is cut by itself, so a long note does not cost the name its end.
        QFontMetricsF metrics(font);
        for (auto& line : lines)
            line = metrics.elidedText(line, Qt::ElideRight, textRect.width());
        painter.setFont(font);
        painter.setPen(qcolor(MacPalette::secondaryText));
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignBottom, lines.join(QChar('\n')));
    }

    void paintOutline(QPainter& painter, const MappingPage::Outline& outline) const {
        const QRectF r = qrect(outline.rect);
        if (r.width() <= 0 || r.height() <= 0) return;
        painter.setPen(QPen(qcolor(white(outline.faint ? 0.4 : 0.75)), 1.5));
        painter.setBrush(Qt::NoBrush);
        const double radius = std::min(4.0, std::min(r.width(), r.height()) / 2);
        painter.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), std::max(0.0, radius - 0.75),
                                std::max(0.0, radius - 0.75));
        painter.setFont(macFont(12, 500));
        painter.setPen(qcolor(outline.faint ? MacPalette::secondaryText : MacPalette::text));
        painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, "iPad");
    }

    MacChip* chip_;
    MappingSection::Screens screens_;
    MappingPage::Mapping mapping_;
};

namespace {

// One read-out: title over an optional caption, the value at the right.
MacTile* detailRow(const MappingPage::Row& row) {
    auto* tile = new MacTile(false, row.caption.has_value(), false, false);
    tile->setHorizontal(true);
    auto* line = tile->contentLayout();
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new KitLabel(QString::fromStdString(row.title), 14, 400,
                                  MacPalette::secondaryText, KitLabel::Lines::one));
    if (row.caption)
        // The captions are short; one line keeps the tile's height honest, which a wrapping
        // label inside a row does not yet.
        texts->addWidget(new KitLabel(QString::fromStdString(*row.caption), 12, 400,
                                      MacPalette::secondaryText, KitLabel::Lines::one));
    line->addLayout(texts, 1);
    line->setAlignment(texts, Qt::AlignVCenter);
    if (row.value) {
        auto* value = new KitLabel(QString::fromStdString(*row.value), 14, 400, MacPalette::text,
                                   KitLabel::Lines::one);
        value->setContentsMargins(0, 0, 12, 0);
        line->addWidget(value, 0, Qt::AlignVCenter);
    }
    // One name for the whole tile, in the order title, value, caption, with commas between; a part
    // that is absent leaves no stray comma.
    QString name = QString::fromStdString(row.title);
    if (row.value) name += ", " + QString::fromStdString(*row.value);
    if (row.caption) name += ", " + QString::fromStdString(*row.caption);
    tile->setAccessibleName(name);
    tile->setAccessibleDescription(QString::fromStdString(row.hint));
    return tile;
}

}  // namespace

// The model is held by reference and must outlive the section, whose destructor still calls it.
MappingSection::MappingSection(MappingPageModel& model, std::function<Screens()> screens,
                               QWidget* parent)
    : QWidget(parent), model_(model), source_(std::move(screens)) {
    // From here on the source can be called without a check, as refreshScreens() does.
    if (!source_) source_ = &MappingSection::currentScreens;
    screens_ = source_();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    picture_ = new ArrangementView;
    column->addWidget(new MacPreview(MappingPage::pictureHeight, picture_));
    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(6);
    column->addWidget(rows_);
    summary_ = new MacFoot(QString());
    column->addWidget(summary_);
    column->addStretch(1);

    token_ = model_.observe([this] { rebuild(); });
    followScreens();
    rebuild();
}

MappingSection::~MappingSection() {
    // The observer captures this section, so it has to be gone before the section is.
    model_.stopObserving(token_);
}

MappingSection::Screens MappingSection::currentScreens() {
    Screens result;
    QScreen* primary = QGuiApplication::primaryScreen();
    std::vector<QScreen*> ordered;
    if (primary) ordered.push_back(primary);
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary) ordered.push_back(screen);
    if (ordered.empty()) return result;
    // Qt's y grows downwards from the top of the virtual desktop; the picture takes frames the
    // other way up, measured from the primary screen's bottom edge.
    const QRect main = ordered.front()->geometry();
    // Adds the height rather than asking QRect::bottom(), which is one pixel less for historical
    // reasons in Qt.
    const double bottom = main.y() + main.height();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const QRect g = ordered[i]->geometry();
        QString name = ordered[i]->name();
        if (!ordered[i]->model().isEmpty()) name = ordered[i]->model();
        // With a primary screen of 1920 by 1080 at the origin, bottom is 1080 and the primary gets
        // y 0. A screen of 1280 by 720 beside it, their tops level, gets 1080 - 720 = 360: its
        // lower edge lies 360 above the primary's.
        result.push_back(
            {name.toStdString(),
             {double(g.x()), bottom - (g.y() + g.height()), double(g.width()), double(g.height())},
             i == 0});
    }
    return result;
}

void MappingSection::refreshScreens() {
    screens_ = source_();
    rebuild();
}

void MappingSection::followScreens() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) return;
    // The connection has the section as its context and the screen as its sender, so it ends with
    // whichever goes first and a removed screen needs no disconnecting.
    auto watch = [this](QScreen* screen) {
        connect(screen, &QScreen::geometryChanged, this, [this] { refreshScreens(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // A screen plugged in later must be watched too, or its moves and resizes would go unnoticed.
    // The lambda keeps its own copy of watch, since the local one is gone once this method
    // returns.
    connect(app, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
        watch(screen);
        refreshScreens();
    });
    connect(app, &QGuiApplication::screenRemoved, this, [this] { refreshScreens(); });
    connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { refreshScreens(); });
}

void MappingSection::rebuild() {
    const auto mapping = model_.mapping();
    picture_->setArrangement(screens_, mapping);
    // Deleting a layout item does not delete its widget, so both go. The rows do not survive a
    // rebuild: no pointer to one may be kept across it.
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& row : MappingPage::rows(mapping))
        rowsLayout_->addWidget(detailRow(row));
    summary_->label()->setText(QString::fromStdString(MappingPage::summaryText(mapping)));
}

}  // namespace vellox::companion
