#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "DisplayCapture/PortalDisplaySources.h"
#include "TestSupport/DbusDaemon.h"
#include "TestSupport/StandInPortal.h"

namespace vellox::display {
namespace {

// The permission row's question: the dialog's answer decides the state, and choosing again asks
// without the kept choice.
TEST(PortalConsentTest, AskingOpensTheDialogAndKeepsItsAnswer) {
    std::string why;
    auto bus = testsupport::DbusDaemon::start(why);
    ASSERT_TRUE(bus) << why;
    auto portal = testing::StandInPortal::start(bus->address(), {}, why);
    ASSERT_TRUE(portal) << why;
    std::vector<std::optional<std::string>> saved;
    PortalConsent consent(
        PortalChoice{}, [&](const PortalChoice& kept) { saved.push_back(kept.restoreToken); },
        bus->address());
    EXPECT_EQ(consent.state(), PortalConsent::State::unasked);

    auto ask = [&](bool chooseAgain) {
        std::promise<PortalConsent::State> answered;
        consent.ask(chooseAgain, [&](PortalConsent::State state) { answered.set_value(state); });
        auto future = answered.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    };
    EXPECT_EQ(ask(false), PortalConsent::State::granted);
    EXPECT_EQ(consent.restoreToken(), "restore-1");
    EXPECT_EQ(ask(true), PortalConsent::State::granted);
    portal->answerStartWith(1);
    EXPECT_EQ(ask(false), PortalConsent::State::refused);

    const auto selections = portal->selections();
    ASSERT_EQ(selections.size(), 3u);
    EXPECT_EQ(selections[1].restoreToken, std::nullopt);  // chosen again: the dialog shows
    EXPECT_EQ(selections[2].restoreToken, "restore-2");
    EXPECT_EQ(saved,
              (std::vector<std::optional<std::string>>{"restore-1", "restore-2", std::nullopt}));
}

// The one source a Wayland desktop has: a nominal screen until a session says what it shows,
// then its kind, its size and the scale of its pictures.
TEST(PortalDisplaySourcesTest, TheSessionsChoiceIsTheOnlySource) {
    auto consent = std::make_shared<PortalConsent>(PortalChoice{}, nullptr);
    PortalDisplaySources sources(consent);
    auto entries = sources.sourceEntries(true, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name(), "Chosen when sharing starts");
    EXPECT_EQ(entries[0].width(), 1920);

    consent->granted({{{42, PortalSourceTypes::window, {1280, 800}, std::nullopt}}, "token"});
    consent->pictured({2560, 1600});
    entries = sources.sourceEntries(true, false);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name(), "Shared window");
    EXPECT_EQ(entries[0].width(), 1280);
    EXPECT_EQ(entries[0].height(), 800);
    const auto found = sources.lookup(DisplaySource::mainDisplay(), std::nullopt);
    ASSERT_EQ(found.kind, DisplaySources::Lookup::Kind::found);
    EXPECT_EQ(sources.backingScale(found.target, found.frame), 2.0);
    EXPECT_TRUE(sources.onScreenWindows().empty());
}

}  // namespace
}  // namespace vellox::display
