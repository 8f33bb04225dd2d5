#include "app/WelcomeWindow.h"

#include "CompanionUI/KitAccessibility.h"
#include "CompanionUI/OnboardingView.h"
#include "CompanionUI/WindowFit.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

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
        // The window may be made no taller than the tour's page and no shorter than its least.
        column->setSizeConstraint(QLayout::SetMinAndMaxSize);
    }

protected:
    // A page that grows the window moves it up (or left) as far as it must to stay inside the
    // work area, never past the area's top-left corner. A size past the window's greatest (a
    // configure of the window manager's that went out before the page shrank) is taken back.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (height() > maximumHeight() || width() > maximumWidth()) {
            QTimer::singleShot(0, this, [this] {
                if (height() > maximumHeight() || width() > maximumWidth())
                    resize(size().boundedTo(maximumSize()));
            });
        }
        companion::keepWindowInside(this);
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
    bool fresh = false;
    if (!content_ && hooks_.makeContent) {
        content_ = hooks_.makeContent();
        // Made before it had a frame, the tour fitted itself as a window of its own and took its
        // first page's height as its least; in the frame its least is its page's own, or a shorter
        // page would be held that tall, leaving a band of the window bare above it.
        content_->setMinimumSize(0, 0);
        frame_->layout()->addWidget(content_);
        // Each page asks for its height; the screen bounds it, and the page scrolls past that.
        content_->setWantedSizeChanged([this] { fitContent(); });
        fitContent();
        fresh = true;
    }
    if (place && content_)
        companion::placeWindowCentred(frame_.get(), content_->sizeHint(),
                                      content_->minimumSizeHint());
    companion::presentWindow(frame_.get());
    // A tour made anew for a window shown before: on screen now, it fits where the window stands.
    if (fresh && !place) fitContent();
    // It opens on the page's default control, ringed; Return answers the page's default button
    // from anywhere in it (the tour's own shortcut).
    if (content_) content_->focusDefaultControl();
}

void WelcomeWindow::fitContent() {
    if (!content_) return;
    // The window's least and greatest sizes follow the tour's first, or the new height is cut to
    // the old greatest.
    frame_->layout()->activate();
    companion::refitWindow(frame_.get(), content_->sizeHint(), content_->minimumSizeHint());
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
