#pragma once

#include <QWidget>

#include <cstdint>

class QLabel;
class QHBoxLayout;

namespace vellox::companion {

// The welcome window's capsule that states the link: a pulsing dot while waiting, a lit dot once
// connected, a check mark when done, then the text. Read as one element.
class StatusPill : public QWidget {
public:
    enum class Kind : uint8_t { waiting, connected, done };

    StatusPill(const QString& text, Kind kind, QWidget* parent = nullptr);

    // A new kind replaces the mark, so its pulse starts afresh.
    void setPill(const QString& text, Kind kind);
    Kind kind() const { return kind_; }
    QString text() const;
    QWidget* mark() const { return mark_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind kind_;
    QHBoxLayout* row_ = nullptr;
    QWidget* mark_ = nullptr;
    QLabel* label_ = nullptr;
};

}  // namespace vellox::companion
