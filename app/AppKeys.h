#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace vellox::app {

// The program's own keys, whichever of its windows has the keyboard: Ctrl+Q quits, and Escape
// closes the menu panel, whatever it asks (the how-to windows close on Escape themselves).
// Installed on the application. Main thread only.
class AppKeys : public QObject {
public:
    AppKeys(std::function<void()> quit, std::function<QWidget*()> panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> quit_;
    std::function<QWidget*()> panel_;
};

}  // namespace vellox::app
