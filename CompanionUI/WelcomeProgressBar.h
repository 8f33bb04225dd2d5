#pragma once

#include <QWidget>

namespace vellox::companion {

// The welcome window's step indicator: a bright fill over a faint capsule track. Read as a progress
// bar, "Welcome progress", with the share done as its value and the step text as its text.
class WelcomeProgressBar : public QWidget {
public:
    explicit WelcomeProgressBar(QWidget* parent = nullptr);

    // Progress outside 0...1 draws an empty or a full bar. Moves there with a short ease-out.
    void setProgress(double progress, const QString& label);
    double progress() const { return target_; }
    double shownProgress() const { return shown_; }
    QString label() const { return label_; }

    QSize sizeHint() const override { return {90, 5}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double target_ = 0;
    double shown_ = 0;
    QString label_;
};

}  // namespace vellox::companion
