#pragma once

#include "CompanionUI/Presentation/MacPalette.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace vellox::companion {

class KitLabel;

// A read-only value in a capsule, 34 high; a trailing widget (a copy button) sits close to its
// right edge. Long texts are shortened in the middle; the text can be selected (fields show
// public values such as fingerprints).
class MacField : public QWidget {
public:
    MacField(const QString& text, bool mono, QWidget* trailing = nullptr,
             QWidget* parent = nullptr);
    void setText(const QString& text);
    int rightPadding() const;
    // The selectable text: the keyboard's stop in the field, whose ring the field draws.
    QWidget* text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* text_ = nullptr;
};

// A strip of equal columns, each a label over a value with an optional bar. New items of the same
// shape change the columns in place.
class MacStats : public QWidget {
public:
    struct Item {
        QString label;
        QString value;
        std::optional<double> bar;  // a share from 0 to 1
    };

    explicit MacStats(std::vector<Item> items, QWidget* parent = nullptr);
    void setItems(const std::vector<Item>& items);
    const std::vector<Item>& items() const { return items_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    // Whether `items` has the shape shown: as many columns, each with or without a bar.
    bool sameShape(const std::vector<Item>& items) const;
    std::vector<Item> items_;
    std::vector<QWidget*> columns_;
};

// A dark well with a hairline border for pictures and drawing areas.
class MacPreview : public QWidget {
public:
    MacPreview(double height, QWidget* content, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small capsule with one line of text in a given ink.
class MacChip : public QWidget {
public:
    MacChip(const QString& text, Rgba ink, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Rgba ink_;
};

// The six-dot drag handle, 12 × 18.
class GripDots : public QWidget {
public:
    explicit GripDots(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A square grid of round dots filling the widget, drawn as one path.
class DotGrid : public QWidget {
public:
    DotGrid(double spacing, double radius, Rgba colour, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double spacing_;
    double radius_;
    Rgba colour_;
};

}  // namespace vellox::companion
