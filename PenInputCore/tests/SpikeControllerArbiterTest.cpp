/*
 * Checks how one of several senders is chosen to control the pen. Senders are first admitted to a
 * bounded table with a route and a last-seen time; deciding on a sender's packet then ignores it,
 * delivers it or starts a new session that names the previous controller. Accepting packets keeps
 * the controller busy, while silence, a higher route, yielding or removal lets another sender in.
 * Time is passed into the calls as nanoseconds, so the tests can hit exact boundaries and move the
 * clock backwards.
 */
#include "PenInputCore/SpikeControllerArbiter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellox::probe;

namespace {

using Arbiter = SpikeControllerArbiter<std::string>;
using Admitted = Arbiter::Admitted;
using NewSession = Arbiter::NewSession;
using Deliver = Arbiter::Deliver;
using Ignore = Arbiter::Ignore;
constexpr auto wifi = SpikeLinkRoute::wifi;
constexpr auto usb = SpikeLinkRoute::usb;
constexpr uint64_t ms = 1'000'000;
constexpr uint64_t s = 1'000 * ms;

// Only the table size is set. The other limits keep their defaults, and the expected results below
// depend on them: a takeover time of 1 s and an idle time of 5 s.
Arbiter makeArbiter(int64_t maxEndpoints = 4) {
    SpikeReceiverLimits limits;
    limits.maxEndpoints = maxEndpoints;
    return Arbiter(limits);
}

// decide, after checking that wouldDecide gives the same answer and changes nothing.
Arbiter::PenDecision decide(Arbiter& arbiter, const std::string& sender, uint64_t now) {
    // The copy is compared as a whole after the forecast, so a forecast that altered any compared
    // state would fail here. The real decision comes last and does change the caller's arbiter.
    const Arbiter before = arbiter;
    const Arbiter::PenDecision foreseen = arbiter.wouldDecide(sender, now);
    EXPECT_EQ(arbiter, before);
    const Arbiter::PenDecision decided = arbiter.decide(sender, now);
    EXPECT_EQ(decided, foreseen);
    return decided;
}

}  // namespace

TEST(SpikeLinkRoute, RawValuesOrderAndTexts) {
    EXPECT_EQ(spikeLinkRouteFromRaw(0), wifi);
    EXPECT_EQ(spikeLinkRouteFromRaw(1), usb);
    EXPECT_EQ(spikeLinkRouteFromRaw(2), std::nullopt);
    EXPECT_EQ(spikeLinkRouteFromRaw(-1), std::nullopt);
    // The order matters beyond sorting: a sender on a greater route may take the pen from a busy
    // controller on a lesser one.
    EXPECT_LT(wifi, usb);
    EXPECT_EQ(description(wifi), "Wi-Fi");
    EXPECT_EQ(description(usb), "USB");
}

TEST(SpikeControllerArbiter, PenDecisions) {
    // "ctl" became the controller at 10 s; "other" sends at now.
    struct Case {
        const char* name;
        SpikeLinkRoute controllerRoute, otherRoute;
        bool fromController;
        uint64_t now;
        Arbiter::PenDecision expected;
        const char* activeAfter;
    };
    // Starting at 10 s leaves room for the cases that go back 5 s; with unsigned times a smaller
    // start would wrap around.
    const uint64_t t = 10 * s;
    const Case cases[] = {
        {"busy Wi-Fi controller, USB sender takes over", wifi, usb, false, t + 500 * ms,
         NewSession{"ctl"}, "other"},
        {"busy USB controller, Wi-Fi sender", usb, wifi, false, t + 500 * ms, Ignore{}, "ctl"},
        {"busy Wi-Fi controller, Wi-Fi sender", wifi, wifi, false, t + 500 * ms, Ignore{}, "ctl"},
        {"busy USB controller, USB sender", usb, usb, false, t + 999 * ms, Ignore{}, "ctl"},
        {"quiet controller loses the pen to an equal route", wifi, wifi, false, t + s,
         NewSession{"ctl"}, "other"},
        {"quiet controller loses the pen to a lower route", usb, wifi, false, t + s,
         NewSession{"ctl"}, "other"},
        {"own packet exactly the takeover time later: a new session", wifi, wifi, true, t + s,
         NewSession{"ctl"}, "ctl"},
        {"own packet a nanosecond earlier", wifi, wifi, true, t + s - 1, Deliver{}, "ctl"},
        {"own packet at the same instant", wifi, wifi, true, t, Deliver{}, "ctl"},
        {"clock stepped back: busy for others", wifi, wifi, false, t - 5 * s, Ignore{}, "ctl"},
        {"clock stepped back: the controller delivers", wifi, wifi, true, t - 5 * s, Deliver{},
         "ctl"},
        {"clock stepped back: a higher route still takes over", wifi, usb, false, t - 5 * s,
         NewSession{"ctl"}, "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter = makeArbiter();
        arbiter.admit("ctl", 0, c.controllerRoute);
        arbiter.admit("other", 0, c.otherRoute);
        // Nobody holds the pen yet, so the first session names no previous controller. If this
        // failed, the case would test nothing, hence the assertion that stops it.
        ASSERT_EQ(decide(arbiter, "ctl", t), Arbiter::PenDecision(NewSession{}));
        EXPECT_EQ(decide(arbiter, c.fromController ? "ctl" : "other", c.now), c.expected);
        EXPECT_EQ(arbiter.active(), c.activeAfter);
        // A new session takes the packet's time as it is, even an earlier one: the USB takeover at
        // t - 5 s moves the time back from 10 s to 5 s.
        if (std::holds_alternative<NewSession>(c.expected)) {
            EXPECT_EQ(arbiter.activeLastAccepted(), c.now);
        } else {
            // Neither ignoring nor delivering moves the time. A packet delivered at t + 1 s - 1 ns
            // still leaves it at t; the caller has to report it with accept to keep the controller
            // busy.
            EXPECT_EQ(arbiter.activeLastAccepted(), t);
        }
    }
}

TEST(SpikeControllerArbiter, AcceptKeepsTheControllerBusy) {
    Arbiter arbiter = makeArbiter();
    arbiter.admit("a", 0, wifi);
    arbiter.admit("b", 0, wifi);
    EXPECT_EQ(decide(arbiter, "a", 1 * s), Arbiter::PenDecision(NewSession{}));
    arbiter.accept("a", 1 * s + 900 * ms);
    arbiter.accept("a", 1 * s + 100 * ms);  // never moves back
    arbiter.accept("b", 5 * s);             // not the controller: nothing
    EXPECT_EQ(arbiter.activeLastAccepted(), 1 * s + 900 * ms);
    // The last accepted packet was at 1.9 s, so at 2.8 s only 0.9 s have passed and the controller
    // is still busy. Had the second accept moved the time back to 1.1 s, this sender would already
    // take over.
    EXPECT_EQ(decide(arbiter, "b", 2 * s + 800 * ms), Arbiter::PenDecision(Ignore{}));
    // Now 2.9 s - 1.9 s is exactly the takeover time, and the boundary counts as quiet.
    EXPECT_EQ(decide(arbiter, "b", 2 * s + 900 * ms), Arbiter::PenDecision(NewSession{"a"}));
}

TEST(SpikeControllerArbiter, MayControl) {
    Arbiter arbiter = makeArbiter();
    EXPECT_FALSE(arbiter.mayControl("a", 0));  // not tracked
    arbiter.admit("a", 0, wifi);
    arbiter.admit("b", 0, usb);
    EXPECT_TRUE(arbiter.mayControl("a", 0));  // nobody holds the pen
    EXPECT_TRUE(arbiter.mayControl("b", 0));
    decide(arbiter, "a", 10 * s);
    EXPECT_TRUE(arbiter.mayControl("a", 10 * s));
    // Here mayControl is stricter than decide: a USB sender could take the pen from this Wi-Fi
    // controller at once by deciding, yet the query says no until the full second has passed.
    EXPECT_FALSE(arbiter.mayControl("b", 10 * s + 999 * ms));  // the route plays no part
    EXPECT_TRUE(arbiter.mayControl("b", 11 * s));
    EXPECT_FALSE(arbiter.mayControl("b", 3 * s));  // clock stepped back
    EXPECT_TRUE(arbiter.mayControl("a", 3 * s));
    // Long silence does not help a sender that was never admitted; being in the table is a
    // precondition.
    EXPECT_FALSE(arbiter.mayControl("c", 60 * s));
}

TEST(SpikeControllerArbiter, UnknownSenderIsIgnoredAndChangesNothing) {
    Arbiter arbiter = makeArbiter();
    arbiter.admit("a", 0, wifi);
    const Arbiter before = arbiter;
    EXPECT_EQ(decide(arbiter, "stranger", s), Arbiter::PenDecision(Ignore{}));
    EXPECT_FALSE(arbiter.touch("stranger", s));
    EXPECT_EQ(arbiter, before);
    // An unknown sender reads as Wi-Fi, the lowest route, so this answer does not show whether the
    // sender is tracked.
    EXPECT_EQ(arbiter.route("stranger"), wifi);
}

TEST(SpikeControllerArbiter, TableNeverHoldsFewerThanTwo) {
    // Each limit below two is raised to two. As the controller is never evicted, two places leave
    // one endpoint that can make way for a newcomer.
    for (int64_t max : {-1, 0, 1, 2}) {
        SCOPED_TRACE(max);
        Arbiter arbiter = makeArbiter(max);
        EXPECT_EQ(arbiter.maxEndpoints(), 2);
        EXPECT_EQ(arbiter.admit("a", 1, wifi), Arbiter::Admission(Admitted{}));
        EXPECT_EQ(arbiter.admit("b", 2, wifi), Arbiter::Admission(Admitted{}));
        // With no controller, "a" goes because its last-seen time of 1 is the oldest. The newcomer
        // is added at the end of the table.
        EXPECT_EQ(arbiter.admit("c", 3, wifi), Arbiter::Admission(Admitted{"a"}));
        EXPECT_EQ(arbiter.endpoints(), (std::vector<std::string>{"b", "c"}));
    }
}

TEST(SpikeControllerArbiter, EvictionOrder) {
    struct Endpoint {
        const char* id;
        SpikeLinkRoute route;
        uint64_t lastSeen;
    };
    struct Case {
        const char* name;
        std::vector<Endpoint> table;  // the first is made the controller
        std::string victim;
        std::vector<std::string> after;
    };
    // Victims are picked by route first, then by age, then by table position, skipping the
    // controller. In the first case A is oldest but controls, and C and D tie at 5, so C goes for
    // standing earlier. In the third, C goes although it was seen at 90 and the USB endpoints at 1
    // to 3.
    const Case cases[] = {
        {"oldest Wi-Fi, first in the table among equals",
         {{"A", wifi, 1}, {"B", wifi, 10}, {"C", wifi, 5}, {"D", wifi, 5}},
         "C",
         {"A", "B", "D", "E"}},
        {"USB endpoints around a Wi-Fi controller: the oldest USB",
         {{"A", wifi, 1}, {"B", usb, 3}, {"C", usb, 1}, {"D", usb, 2}},
         "C",
         {"A", "B", "D", "E"}},
        {"Wi-Fi before USB, however recent",
         {{"A", usb, 1}, {"B", usb, 2}, {"C", wifi, 90}, {"D", usb, 3}},
         "C",
         {"A", "B", "D", "E"}},
        {"never the controller, even the oldest of the lowest route",
         {{"A", wifi, 0}, {"B", usb, 9}, {"C", usb, 8}, {"D", wifi, 50}},
         "D",
         {"A", "B", "C", "E"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter = makeArbiter();
        for (const Endpoint& e : c.table)
            arbiter.admit(e.id, e.lastSeen, e.route);
        // The controller's session starts at its own last-seen time, so nothing is touched later.
        decide(arbiter, c.table[0].id, c.table[0].lastSeen);
        // Four endpoints fill the default table, so admitting a fifth has to push one out. The
        // admission reports the victim, which is how a caller learns of it.
        EXPECT_EQ(arbiter.admit("E", 100, wifi), Arbiter::Admission(Admitted{c.victim}));
        EXPECT_EQ(arbiter.endpoints(), c.after);
        EXPECT_EQ(arbiter.active(), c.table[0].id);
    }
}

TEST(SpikeControllerArbiter, ReadmissionAssignsLastSeenAndKeepsTheRoute) {
    Arbiter arbiter = makeArbiter();
    arbiter.admit("a", 100 * s, wifi);
    // A second admission adds no duplicate and evicts nobody. The new route is dropped, while the
    // new time is assigned even though it is earlier, unlike accept, which keeps the later time.
    EXPECT_EQ(arbiter.admit("a", 1 * s, usb), Arbiter::Admission(Admitted{}));
    EXPECT_EQ(arbiter.route("a"), wifi);
    EXPECT_EQ(arbiter.endpoints(), std::vector<std::string>{"a"});
    // Last seen went back to 1 s, so at 6 s it has been silent for the idle time.
    EXPECT_EQ(arbiter.evictIdle(6 * s), (Arbiter::IdleEviction{{"a"}, false}));
}

TEST(SpikeControllerArbiter, IdleEviction) {
    Arbiter arbiter = makeArbiter();
    arbiter.admit("w1", 0, wifi);
    arbiter.admit("u", 0, usb);
    arbiter.admit("w2", 0, wifi);
    arbiter.admit("w3", 0, wifi);
    decide(arbiter, "w1", 1 * s);    // the controller, last seen 1 s
    arbiter.touch("w3", 2 * s);      // talks
    arbiter.touch("w2", 1 * s - 1);  // silent since just before the controller began
    // At 6 s - 2 ns, "w2" has been silent for 5 s - 1 ns, one nanosecond short of the idle time.
    // "w1" stays too, which shows that its decision at 1 s refreshed the time from admission.
    EXPECT_EQ(arbiter.evictIdle(6 * s - 2), (Arbiter::IdleEviction{}));
    // "w1" reaches exactly 5 s of silence and "w2" 5 s + 1 ns, while "w3" is at 4 s. The list
    // follows table order, not age, and the flag says that the controller was among those dropped.
    EXPECT_EQ(arbiter.evictIdle(6 * s), (Arbiter::IdleEviction{{"w1", "w2"}, true}));
    EXPECT_EQ(arbiter.active(), std::nullopt);
    EXPECT_EQ(arbiter.endpoints(), (std::vector<std::string>{"u", "w3"}));
    EXPECT_EQ(arbiter.evictIdle(3'600 * s), (Arbiter::IdleEviction{{"w3"}, false}));
    EXPECT_EQ(arbiter.endpoints(), std::vector<std::string>{"u"});  // USB never idles out
    EXPECT_EQ(arbiter.evictIdle(0), (Arbiter::IdleEviction{}));     // clock before last seen
}

TEST(SpikeControllerArbiter, RemoveAndYield) {
    Arbiter arbiter = makeArbiter();
    arbiter.admit("a", 0, wifi);
    arbiter.admit("b", 0, wifi);
    decide(arbiter, "a", 1 * s);

    const Arbiter before = arbiter;
    // Yielding from a sender that does not hold the pen must be a no-op, or any tracked endpoint
    // could take control away from the one using it.
    EXPECT_FALSE(arbiter.yieldControl("b"));
    EXPECT_EQ(arbiter, before);

    EXPECT_TRUE(arbiter.yieldControl("a"));
    EXPECT_EQ(arbiter.active(), std::nullopt);
    EXPECT_EQ(arbiter.endpoints(), (std::vector<std::string>{"a", "b"}));
    // After a yield the next sender starts at once, here 1 ns later, without waiting out the
    // takeover time. The session names no previous controller because the pen was free.
    EXPECT_EQ(decide(arbiter, "b", 1 * s + 1), Arbiter::PenDecision(NewSession{}));

    // The result tells whether the removed endpoint held the pen, not whether it was found: "a"
    // had yielded, so this is false, yet it does leave the table.
    EXPECT_FALSE(arbiter.remove("a"));
    EXPECT_TRUE(arbiter.remove("b"));
    EXPECT_EQ(arbiter.active(), std::nullopt);
    EXPECT_EQ(arbiter.activeLastAccepted(), 1 * s + 1);  // left as it was
    EXPECT_TRUE(arbiter.endpoints().empty());
    arbiter.admit("c", 2 * s, usb);
    // The leftover time is less than 1 s old here, but with no active controller it blocks nobody
    // and the new session names no predecessor.
    EXPECT_EQ(decide(arbiter, "c", 2 * s), Arbiter::PenDecision(NewSession{}));
}
