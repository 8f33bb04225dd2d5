/*
 * Builds the allowed-keys part of a page from plain values: a caption, the question about a
 * pending chord if there is one, a fixed row for the keys that are always allowed, and one tile
 * per allowed chord. The widgets are made once in the constructors and nothing here updates them,
 * so a changed list or request needs a new block. A press goes out through the callbacks of
 * AllowedKeysActions with the chord it concerns; no widget here edits the list itself.
 */
#include "CompanionUI/AllowedKeysView.h"

#include "CompanionUI/KitLabel.h"
#include "CompanionUI/MacButton.h"
#include "CompanionUI/MacStyle.h"
#include "CompanionUI/MacText.h"
#include "CompanionUI/MacTile.h"

#include <QBoxLayout>
#include <QPainter>

namespace vellox::companion {

namespace {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString chordLabel(KeyChord chord) {
    return QString::fromStdString(AllowedKeys::title(chord));
}

}  // namespace

MacKeyCap::MacKeyCap(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // With the fixed policy a layout gives the cap exactly its sizeHint(), which is measured from
    // the text.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

QSize MacKeyCap::sizeHint() const {
    const QFontMetricsF metrics(macFont(13, 500));
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 20;
    // The advance is rounded up and given 10 on each side: 31.4 becomes 32 + 20 = 52, while 12.3
    // becomes 33 and is raised to 40, so a single letter still sits in a capsule wider than it is
    // high.
    return {std::max(40, width), 28};
}

void MacKeyCap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(qcolor(raisedFill(menuGlass(this))));
    const QRectF cell(rect());
    // A radius of half the height, 14 for a height of 28, turns the rectangle into a capsule.
    p.drawRoundedRect(cell, cell.height() / 2, cell.height() / 2);
    // Must stay the font sizeHint() measures with, or the text no longer fits the width reserved
    // for it.
    p.setFont(macFont(13, 500));
    p.setPen(qcolor(MacPalette::text));
    p.drawText(cell, Qt::AlignCenter, text_);
}

namespace {

QWidget* requestButtons(KeyChord chord, const AllowedKeysActions& actions) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Beside other questions' Allow and Not now, each says what it answers.
    const QString question =
        QString::fromStdString(AllowedKeysTexts::requestTitle(AllowedKeys::title(chord)));
    // Each button keeps its own copy of the callback and the chord, because a press comes long
    // after the `actions` reference has gone.
    auto* allow = new MacButton(QStringLiteral("Allow"), MacButton::Kind::primary, false, true,
                                [allow = actions.allowRequestedKey, chord] {
                                    // Calling an empty std::function throws, so a callback left
                                    // unset is skipped.
                                    if (allow) allow(chord);
                                });
    auto* notNow = new MacButton(QStringLiteral("Not now"), MacButton::Kind::secondary, false, true,
                                 [dismiss = actions.dismissKeyRequest, chord] {
                                     if (dismiss) dismiss(chord);
                                 });
    allow->setAccessibleDescription(question);
    notNow->setAccessibleDescription(question);
    row->addWidget(allow);
    row->addWidget(notNow);
    row->addStretch(1);
    return box;
}

}  // namespace

// The buttons are made while the base constructor's arguments are evaluated, before this row
// exists as a widget. requestButtons() therefore cannot take the row as parent and hands over a
// box without one.
KeyRequestRow::KeyRequestRow(KeyChord chord, const AllowedKeysActions& actions, QWidget* parent)
    : MacTitleRow(
          QString::fromStdString(AllowedKeysTexts::requestTitle(AllowedKeys::title(chord))),
          QString::fromStdString(AllowedKeysTexts::requestSubtitle(AllowedKeys::title(chord))),
          std::nullopt, std::nullopt, true, false, requestButtons(chord, actions), parent) {}

AllowedKeysBlock::AllowedKeysBlock(const AllowedKeys& allowed, const KeyRequest& request,
                                   AllowedKeysActions actions, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        new MacCap(qtext(AllowedKeysTexts::cap),
                   QString::fromStdString(AllowedKeysTexts::capNote(allowed.chords.size()))));

    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    // An empty `pending` adds no row, so the always-allowed keys then come first.
    if (request.pending) rows->addWidget(new KeyRequestRow(*request.pending, actions));

    auto* always = new KitLabel(qtext(AllowedKeysTexts::alwaysKeys), 13, 400,
                                MacPalette::secondaryText, KitLabel::Lines::one);
    auto* alwaysRow = new MacRow(qtext(AllowedKeysTexts::always), std::nullopt, std::nullopt,
                                 std::nullopt, false, always);
    alwaysRow->setAccessibleName(QStringLiteral("Always, ") + always->text());
    rows->addWidget(alwaysRow);

    for (const KeyChord& chord : allowed.chords) {
        const QString label = chordLabel(chord);
        auto* tile = new MacTile(false, false, false, false);
        tile->setHorizontal(true);
        auto* line = tile->contentLayout();
        line->setSpacing(12);
        line->addWidget(new MacKeyCap(label), 0, Qt::AlignVCenter);
        line->addStretch(1);
        // `chord` refers into the caller's list, but the capture copies it, so the button still
        // names its own chord after that list has changed or gone.
        line->addWidget(new MacIconButton(QStringLiteral("minus"),
                                          QString::fromStdString(
                                              AllowedKeysTexts::removeLabel(label.toStdString())),
                                          [remove = actions.removeAllowedKey, chord] {
                                              if (remove) remove(chord);
                                          }),
                        0, Qt::AlignVCenter);
        tile->setAccessibleName(label);
        rows->addWidget(tile);
    }
    column->addLayout(rows);
    column->addWidget(new MacFoot(qtext(AllowedKeysTexts::foot)));
}

}  // namespace vellox::companion
