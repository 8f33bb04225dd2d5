#include "app/WelcomeWindow.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/OnboardingView.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace vellox::app {

// The window itself: tells its owner when it closes.
class WelcomeFrame : public QWidget {
public:
    explicit WelcomeFrame(std::function<void()> closed) : closed_(std::move(closed)) {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMinimizeButtonHint);
        setWindowTitle(QStringLiteral("Welcome to Stylora"));
        setAttribute(Qt::WA_DeleteOnClose, false);
        companion::setKitRole(this, companion::KitRole::window);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The window takes the tour's size, which follows its page.
        column->setSizeConstraint(QLayout::SetFixedSize);
    }

protected:
    // The window takes each page's size: one that grows is moved up (or left) as far as it must to
    // stay inside the work area, never past the area's top-left corner.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        QScreen* where = screen();
        if (!where || !isVisible()) return;
        const QRect area = where->availableGeometry();
        const QRect shape = frameGeometry();
        QPoint to = pos();
        if (shape.bottom() > area.bottom())
            to.ry() -= std::min(shape.bottom() - area.bottom(), shape.top() - area.top());
        if (shape.right() > area.right())
            to.rx() -= std::min(shape.right() - area.right(), shape.left() - area.left());
        if (to != pos()) move(to);
    }

    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && closed_) closed_();
    }

private:
    std::function<void()> closed_;
};

WelcomeWindow::WelcomeWindow(Hooks hooks) : hooks_(std::move(hooks)) {}

WelcomeWindow::~WelcomeWindow() = default;

companion::OnboardingView* WelcomeWindow::content() const {
    return content_;
}

QWidget* WelcomeWindow::window() const {
    return frame_.get();
}

bool WelcomeWindow::isOpen() const {
    return frame_ && frame_->isVisible();
}

void WelcomeWindow::show() {
    bool place = false;
    if (!frame_) {
        frame_ = std::make_unique<WelcomeFrame>([this] { closedByWindow(); });
        place = true;
    }
    if (!content_ && hooks_.makeContent) {
        content_ = hooks_.makeContent();
        frame_->layout()->addWidget(content_);
        frame_->adjustSize();
    }
    if (place) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            QRect shape(QPoint(0, 0), frame_->sizeHint());
            shape.moveCenter(area.center());
            frame_->move(shape.topLeft());
        }
    }
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
    // The window itself, not its first control, takes the focus: Return then answers the page's
    // default button (the tour's own shortcut), never a link that happens to come first; Tab
    // reaches the controls.
    frame_->setFocus(Qt::ActiveWindowFocusReason);
}

void WelcomeWindow::close() {
    if (frame_ && frame_->isVisible()) frame_->close();
}

void WelcomeWindow::closedByWindow() {
    if (content_) {
        // Out of the window at once, deleted later: the close may come from a click inside it
        // ("Start drawing"), whose handler is still running.
        frame_->layout()->removeWidget(content_);
        content_->hide();
        content_->deleteLater();
        content_ = nullptr;
    }
    if (hooks_.closed) hooks_.closed();
}

}  // namespace vellox::app
