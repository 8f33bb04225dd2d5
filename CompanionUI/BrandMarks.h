#pragma once

#include <QWidget>

#include <optional>

namespace vellox::companion {

// The product's marks as widgets; all hidden from screen readers except the wordmarks, which read
// "Stylora".

// A dark disc (38 or 28 across, or `size`) with a thin light border and the mark inside it: the
// logo at 62 % of the diameter when `brand`, else the tray mark in the text colour.
class BrandCircle : public QWidget {
public:
    BrandCircle(bool large, bool brand, std::optional<double> size = std::nullopt,
                QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool large_;
    bool brand_;
    double diameter_;
};

// The logo, `width` wide and width / 1.0894 high.
class BrandLogo : public QWidget {
public:
    explicit BrandLogo(double width, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The mark, scaled to fill the widget keeping its proportions.
class BrandMark : public QWidget {
public:
    explicit BrandMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// "Stylora" as a wordmark, height × 1182/145 wide: in the brand's own colour (BrandWordmark) or
// tinted with the text colour (MacWordmark).
class BrandWordmark : public QWidget {
public:
    explicit BrandWordmark(double height, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    virtual QColor ink() const;
};

class MacWordmark : public BrandWordmark {
public:
    explicit MacWordmark(double height, QWidget* parent = nullptr) : BrandWordmark(height, parent) {}

protected:
    QColor ink() const override;
};

}  // namespace vellox::companion
