/*
 * Checks the small value types that the rest of the diagnostics is built from: named choices,
 * error codes, delay summaries, counters and frame rates. Two patterns recur. Choices must survive
 * the trip to text and JSON unchanged, with unknown text refused, while figures are limited or
 * dropped when a value is built but taken as they stand when read from JSON.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VelloxDiagnostics/DelaySummary.h"
#include "VelloxDiagnostics/DiagErrorCode.h"
#include "VelloxDiagnostics/DiagRoute.h"
#include "VelloxDiagnostics/FrameRateReading.h"
#include "VelloxDiagnostics/OutputCounters.h"
#include "VelloxDiagnostics/ThermalLevel.h"

namespace vellox::diagnostics {
namespace {

// The overloads of text and the JSON functions are picked by the type of the choice, but the
// reverse lookup has a different name for each type and so is passed in. Walking the full array
// catches a choice whose text and lookup disagree.
template <typename Choice, std::size_t N, typename FromText>
void expectTextsRoundTrip(const std::array<Choice, N>& all, FromText fromText) {
    for (Choice choice : all) {
        EXPECT_EQ(fromText(text(choice)), choice) << text(choice);
        nlohmann::json json = choice;
        EXPECT_EQ(json, std::string(text(choice)));
        EXPECT_EQ(json.template get<Choice>(), choice);
    }
}

TEST(DiagValuesTest, ChoicesReadAndWriteTheirExactTexts) {
    expectTextsRoundTrip(allDiagRoutes, diagRouteFromText);
    expectTextsRoundTrip(allDiagErrorCodes, diagErrorCodeFromText);
    expectTextsRoundTrip(allThermalLevels, thermalLevelFromText);

    EXPECT_EQ(diagRouteFromText("usb"), DiagRoute::usb);
    // Matching is exact, with no folding of case and no trimming.
    EXPECT_EQ(diagRouteFromText("USB"), std::nullopt);
    EXPECT_EQ(diagRouteFromText(" usb"), std::nullopt);
    EXPECT_EQ(diagErrorCodeFromText("output.post_failed"), DiagErrorCode::postFailed);
    EXPECT_EQ(diagErrorCodeFromText("login_item.failed"), DiagErrorCode::loginItemFailed);
    EXPECT_EQ(thermalLevelFromText("Serious"), std::nullopt);
    EXPECT_EQ(label(DiagRoute::usb), "USB");
    EXPECT_EQ(label(DiagRoute::wifi), "Wi-Fi");
    EXPECT_EQ(label(DiagRoute::direct), "Direct");

    // The lookup functions answer unknown text with an empty optional, whereas the JSON readers
    // throw, for a wrong type as well as for a wrong text.
    EXPECT_THROW(nlohmann::json("USB").get<DiagRoute>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(1).get<DiagRoute>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json("hot").get<ThermalLevel>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::ordered_json("").get<DiagErrorCode>(), nlohmann::json::exception);
}

TEST(DiagValuesTest, ReceiverErrorTextsMapToCodes) {
    struct Case {
        std::optional<std::string> error;
        std::optional<DiagErrorCode> code;
    };
    // A posting error must end in "failed", so a trailing full stop turns it into other; a release
    // error may carry more text after "Release failed". Case matters. No error gives no code, but
    // an empty text is still an error and gives other.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"Posting mouse down failed", DiagErrorCode::postFailed},
        {"Posting failed", DiagErrorCode::postFailed},
        {"Posting mouse down failed.", DiagErrorCode::other},
        {"Release failed: button still down", DiagErrorCode::releaseFailed},
        {"Release failed", DiagErrorCode::releaseFailed},
        {"Release", DiagErrorCode::other},
        {"posting mouse down failed", DiagErrorCode::other},
        {"", DiagErrorCode::other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromReceiverError(c.error), c.code) << c.error.value_or("(none)");
    }
}

TEST(DiagValuesTest, ThermalLevelsOrderByHeat) {
    EXPECT_EQ(worse(ThermalLevel::fair, ThermalLevel::serious), ThermalLevel::serious);
    EXPECT_EQ(worse(ThermalLevel::critical, ThermalLevel::nominal), ThermalLevel::critical);
    EXPECT_LT(ThermalLevel::nominal, ThermalLevel::fair);
}

TEST(DiagValuesTest, DelaySummaryKeepsItsInvariant) {
    // The worst may not be less than the median, so 3 ms is raised to 5 ms, and a negative sample
    // count becomes 0.
    DelaySummary summary(5'000'000, 3'000'000, -2);
    EXPECT_EQ(summary.medianNanos, 5'000'000u);
    EXPECT_EQ(summary.worstNanos, 5'000'000u);
    EXPECT_EQ(summary.samples, 0);
    EXPECT_EQ(DelaySummary(1, UINT64_MAX, 9).worstNanos, UINT64_MAX);
}

TEST(DiagValuesTest, OutputCountersCountABackwardStepWhole) {
    OutputCounters earlier{10, 0, 0, 7};
    OutputCounters current{15, 2, 0, 3};
    // The last counter fell from 7 to 3, which is taken as a fresh start: its whole 3 counts,
    // where plain unsigned subtraction would wrap to a huge number. The first simply gives 15 - 10
    // = 5.
    EXPECT_EQ(current.since(earlier), (OutputCounters{5, 2, 0, 3}));
    EXPECT_EQ(current + earlier, (OutputCounters{25, 2, 0, 10}));
}

TEST(DiagValuesTest, FrameRateReadingsDropImpossibleFigures) {
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        FrameRateReading built;
        FrameRateReading expected;
    };
    // Sets the fields one by one on an empty reading, so the expected values do not pass through
    // the constructor under test.
    auto raw = [](std::optional<double> fps, std::optional<int64_t> target,
                  std::optional<int64_t> hz, std::optional<double> present) {
        FrameRateReading reading;
        reading.captureFps = fps;
        reading.captureTarget = target;
        reading.displayHz = hz;
        reading.presentFps = present;
        return reading;
    };
    // Rates round to one decimal and stop at 1,000,000; negative and non-finite ones are dropped.
    // The whole-number target and display rate are kept from 1 to 1000, so 0 and 1001 disappear
    // rather than being pulled to the nearest limit.
    const Case cases[] = {
        {{59.96, 60, 120, -1}, raw(60.0, 60, 120, std::nullopt)},
        {{2'000'000.04, 0, 1001, 0.05}, raw(1'000'000.0, std::nullopt, std::nullopt, 0.1)},
        {{1000.0, 1, 1000, 29.94}, raw(1000.0, 1, 1000, 29.9)},
        {{infinity, std::nullopt, std::nullopt, std::nan("")}, FrameRateReading{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.expected);
    // A reading whose figures were all dropped counts as empty, just like one that never had any.
    EXPECT_TRUE(FrameRateReading(infinity, std::nullopt, -5, std::nan("")).isEmpty());
    EXPECT_FALSE(FrameRateReading(std::nullopt, std::nullopt, 60, std::nullopt).isEmpty());
}

TEST(DiagValuesTest, FrameRateJsonLeavesMissingFiguresOut) {
    EXPECT_EQ(nlohmann::ordered_json(FrameRateReading{}).dump(), "{}");
    nlohmann::ordered_json full = FrameRateReading(59.96, 60, 120, 58.5);
    EXPECT_EQ(full.dump(),
              R"({"captureFps":60.0,"captureTarget":60,"displayHz":120,"presentFps":58.5})");
    EXPECT_EQ(full.get<FrameRateReading>(), FrameRateReading(59.96, 60, 120, 58.5));

    // Reading takes the figures as they stand, without limiting them.
    FrameRateReading read =
        nlohmann::json::parse(R"({"displayHz":5000,"presentFps":-3})").get<FrameRateReading>();
    EXPECT_EQ(read.displayHz, 5000);
    EXPECT_EQ(read.presentFps, -3.0);
    EXPECT_EQ(read.captureFps, std::nullopt);

    // A figure may be absent but not null, whole-number fields refuse 59.5, and the value itself
    // must be an object.
    const char* refused[] = {R"({"captureFps":"60"})", R"({"displayHz":59.5})",
                             R"({"captureTarget":null})", R"([])"};
    for (const char* text : refused) {
        EXPECT_THROW(nlohmann::json::parse(text).get<FrameRateReading>(), nlohmann::json::exception)
            << text;
    }
}

}  // namespace
}  // namespace vellox::diagnostics
