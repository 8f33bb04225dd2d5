// One QApplication for every widget test (the UI kit's and the program's windows), on the
// offscreen platform, with animations landing at once.

#include "CompanionUI/KitAnimator.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "WidgetTests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        vellox::companion::KitAnimator::setPolicy(vellox::companion::MotionPolicy::stillFrames());
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
