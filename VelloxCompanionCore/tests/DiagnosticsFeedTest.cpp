#include "VelloxCompanionCore/DiagnosticsFeed.h"
#include "VelloxCompanionCore/DiagnosticsSummary.h"
#include "VelloxCompanionCore/FrameRateFeed.h"
#include "VelloxCompanionCore/TargetApp.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace vellox::companion;
using vellox::diagnostics::FrameRateReading;
using Counter = DiagnosticsSummary::Counter;

namespace {

TEST(DiagnosticsFeed, Millis) {
    const std::pair<std::optional<double>, const char*> cases[] = {
        {std::nullopt, "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
        {std::numeric_limits<double>::quiet_NaN(), "\u2014"},
        {0, "0.0 ms"},
        {0.04, "0.0 ms"},
        {0.4, "0.4 ms"},
        {0.95, "1.0 ms"},
        {-0.01, "0.0 ms"},
        {1, "1 ms"},
        {12.5, "13 ms"},
        {12.49, "12 ms"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(DiagnosticsFeed::millis(value), text);
}

TEST(FrameRateFeed, ReadingFromTheStreamersCounts) {
    EXPECT_EQ(FrameRateFeed::reading(30, 0, 60, std::nullopt, std::nullopt), std::nullopt);

    vellox::display::ReceiverReport report;
    report.windowNanos = 2'000'000'000;
    report.framesPresented = 118;
    EXPECT_EQ(FrameRateFeed::reading(-4, 60, 0, report, 1'000'000'000),
              FrameRateReading(0.0, 60, std::nullopt, 59.0));
    EXPECT_EQ(FrameRateFeed::reading(58, 60, 120, report, std::nullopt),
              FrameRateReading(58.0, 60, 120, 59.0));
    // A stale report, or one without a window, says nothing about presenting.
    EXPECT_EQ(FrameRateFeed::reading(58, 60, 120, report, 3'500'000'000),
              FrameRateReading(58.0, 60, 120, std::nullopt));
    report.windowNanos = 0;
    EXPECT_EQ(FrameRateFeed::reading(58, 60, 120, report, 0),
              FrameRateReading(58.0, 60, 120, std::nullopt));
}

TEST(DiagnosticsSummary, FrameRateRows) {
    EXPECT_TRUE(DiagnosticsSummary::frameRateRows(std::nullopt).empty());
    EXPECT_TRUE(DiagnosticsSummary::frameRateRows(FrameRateReading(30.0, 0, 60, 30.0)).empty());

    EXPECT_EQ(DiagnosticsSummary::frameRateRows(FrameRateReading(59.6, 60, 120, 29.4)),
              (std::vector<Counter>{{"Mac capture", "60 fps of 60 \u00B7 display 120 Hz"},
                                    {"iPad present", "29 fps"}}));
    // The stale report of the feed shows as waiting.
    const auto stale = FrameRateFeed::reading(0, 30, 0, std::nullopt, std::nullopt);
    EXPECT_EQ(DiagnosticsSummary::frameRateRows(stale),
              (std::vector<Counter>{{"Mac capture", "0 fps of 30"},
                                    {"iPad present", "Waiting for the iPad"}}));

    EXPECT_EQ(DiagnosticsSummary::fpsText(-1), "0");
    EXPECT_EQ(DiagnosticsSummary::fpsText(std::numeric_limits<double>::infinity()), "0");
    EXPECT_EQ(DiagnosticsSummary::fpsText(2'500), "1000");
    EXPECT_EQ(DiagnosticsSummary::fpsText(0.5), "1");
}

TEST(TargetApp, CleansNameAndVersion) {
    EXPECT_EQ(TargetApp::make(std::nullopt, "1.0"), std::nullopt);
    EXPECT_EQ(TargetApp::make(" \t\n\x7f \xc2\x85 \xe2\x80\x83", "1.0"), std::nullopt);

    const auto krita = TargetApp::make("  Kr\x01ita\xc2\x9f ", "\x1b 5.2.2 ");
    ASSERT_TRUE(krita);
    EXPECT_EQ(krita->name, "Krita");
    EXPECT_EQ(krita->version, "5.2.2");
    EXPECT_EQ(krita->label(), "Krita 5.2.2");

    const auto bare = TargetApp::make("GIMP", "\t ");
    EXPECT_EQ(bare->version, std::nullopt);
    EXPECT_EQ(bare->label(), "GIMP");

    // Cut by characters: 100 of them keep 64, and an accented letter counts once.
    const std::string accented = "e\xcc\x81";
    std::string long_name;
    for (int i = 0; i < 100; ++i)
        long_name += accented;
    std::string expected;
    for (int i = 0; i < 64; ++i)
        expected += accented;
    EXPECT_EQ(TargetApp::make(long_name, std::string(40, '9'))->name, expected);
    EXPECT_EQ(TargetApp::make(long_name, std::string(40, '9'))->version, std::string(32, '9'));
    // Cut first, trimmed after: the spaces that end the first 64 characters go.
    EXPECT_EQ(
        TargetApp::make(std::string(60, 'a') + std::string(10, ' ') + "b", std::nullopt)->name,
        std::string(60, 'a'));
}

}  // namespace
