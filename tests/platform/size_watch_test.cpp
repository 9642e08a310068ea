// The rules a window's size follows where a window manager answers requests in its own time:
// what is followed, given up and handed to the sizing rule, on a clock the test moves.
#include "platform/window/size_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform::window_detail;

constexpr WindowSize kHas{640, 500};
constexpr WindowSize kAsked{800, 620};
constexpr WindowSize kOther{796, 560};  // a tile, or a size on the window manager's way
constexpr unsigned long kAskedFrom = 100;
constexpr uint32_t kAskedAt = 1000;

// A window that has kHas and awaits kAsked, asked by request kAskedFrom at kAskedAt.
SizeWatch Awaiting(AwaitedAnswer answer, int askAgain = 0) {
    SizeWatch watch;
    watch.has = kHas;
    watch.noticedAt = 500;
    AwaitSize(watch, kAsked, kAskedFrom, kAskedAt, answer, askAgain);
    return watch;
}

std::string Text(const SizeAction& action) {
    const char* steps[] = {"nothing", "follow", "keep", "give up", "rule", "ask again"};
    std::string text = steps[static_cast<int>(action.step)];
    if (action.step != SizeStep::Nothing)
        text += " " + std::to_string(action.size.width) + "x" + std::to_string(action.size.height);
    return text;
}

// What comes of an awaited size: a notice (request, size) or a look at the time (request 0),
// in order, each with what it gives.
struct Event {
    uint32_t at;
    unsigned long request;  // 0: the time passed, no notice
    WindowSize size;
    std::string gives;
};

TEST(SizeWatch, AnAwaitedSizeIsFollowedWhenItComesAndGivenUpWithinBoundsOtherwise) {
    const struct {
        const char* name;
        AwaitedAnswer answer;
        std::vector<Event> events;
    } cases[] = {
        {"granted; a notice made before the request is no answer",
         AwaitedAnswer::Request,
         {{1005, kAskedFrom - 1, kOther, "nothing"}, {1010, kAskedFrom, kAsked, "follow 800x620"},
          {5000, 0, {}, "nothing"}}},
        {"refused at once (a tiling window manager keeps its tile): kept soon, and told again",
         AwaitedAnswer::Request,
         {{1005, kAskedFrom + 1, kOther, "nothing"}, {1154, 0, {}, "nothing"}, {1155, 0, {}, "keep 796x560"}}},
        {"a change of state passes other sizes on the way, and comes to the one asked",
         AwaitedAnswer::StateChange,
         {{1005, kAskedFrom, kOther, "nothing"}, {1900, 0, {}, "nothing"}, {1950, kAskedFrom + 3, kAsked,
                                                                               "follow 800x620"}}},
        {"a change of state answered with another size and nothing more is kept after a second",
         AwaitedAnswer::StateChange,
         {{1005, kAskedFrom, kOther, "nothing"}, {2004, 0, {}, "nothing"}, {2005, 0, {}, "keep 796x560"}}},
        {"no answer at all (a stalled window manager): given up three seconds after the asking",
         AwaitedAnswer::Request,
         {{3999, 0, {}, "nothing"}, {4000, 0, {}, "give up 640x500"}}},
        {"answers that never settle end the wait all the same",
         AwaitedAnswer::StateChange,
         {{1500, kAskedFrom, kOther, "nothing"}, {2400, kAskedFrom, kHas, "nothing"},
          {3300, kAskedFrom, kOther, "nothing"}, {4000, 0, {}, "keep 796x560"}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SizeWatch watch = Awaiting(test.answer);
        for (const Event& event : test.events) {
            SCOPED_TRACE("at " + std::to_string(event.at));
            const SizeAction action = event.request == 0 ? SettleSizes(watch, event.at, false)
                                                         : NoticeSize(watch, event.size, event.request, event.at, false);
            EXPECT_EQ(Text(action), event.gives);
        }
        EXPECT_FALSE(watch.awaiting);
        EXPECT_FALSE(HasSizesToSettle(watch));
    }
}

TEST(SizeWatch, ARefusalAskedToBeAskedAgainIsAskedAsManyTimesMore) {
    for (const int times : {1, 2}) {
        SCOPED_TRACE(std::to_string(times) + " more");
        SizeWatch watch = Awaiting(AwaitedAnswer::StateChange, times);
        uint32_t now = 1100;
        for (int ask = 0; ask < times; ++ask) {
            NoticeSize(watch, kOther, kAskedFrom + 5 * ask, now, false);
            EXPECT_EQ(Text(SettleSizes(watch, now + 1000, false)), "ask again 800x620");
            now += 1000;
            AwaitSize(watch, kAsked, kAskedFrom + 5 * (ask + 1), now, AwaitedAnswer::StateChange);  // as the window asks it
            now += 100;
        }
        NoticeSize(watch, kOther, kAskedFrom + 5 * times, now, false);
        EXPECT_EQ(Text(SettleSizes(watch, now + 1000, false)), "keep 796x560");
    }
}

// Asked as the display left the full-screen mode, while the window manager stalls: its late answer
// (for the display's old size) is still awaited, and the size asked again; a silence that goes on
// is given up all the same.
TEST(SizeWatch, ASizeToBeAskedAgainIsAwaitedOnceMoreFromAStalledWindowManager) {
    {
        SCOPED_TRACE("answered late");
        SizeWatch watch = Awaiting(AwaitedAnswer::StateChange, 1);
        EXPECT_EQ(Text(SettleSizes(watch, 4000, false)), "nothing");
        NoticeSize(watch, kOther, kAskedFrom + 9, 4900, false);
        EXPECT_EQ(Text(SettleSizes(watch, 5899, false)), "nothing");
        EXPECT_EQ(Text(SettleSizes(watch, 5900, false)), "ask again 800x620");
    }
    {
        SCOPED_TRACE("never answered");
        SizeWatch watch = Awaiting(AwaitedAnswer::StateChange, 1);
        EXPECT_EQ(Text(SettleSizes(watch, 4000, false)), "nothing");
        EXPECT_EQ(Text(SettleSizes(watch, 6999, false)), "nothing");
        EXPECT_EQ(Text(SettleSizes(watch, 7000, false)), "give up 640x500");
        EXPECT_FALSE(HasSizesToSettle(watch));
    }
}

// A size given while nothing is awaited is followed at once, and goes to the sizing rule once the
// window manager is done: soon after a person let go of the frame, after a second of quiet else.
TEST(SizeWatch, AGivenSizeIsFollowedAndGoesToTheRuleOnceTheWindowManagerIsDone) {
    const struct {
        const char* name;
        bool dragged;
        uint32_t ruleAt;
    } cases[] = {{"a person's drag", true, 1150}, {"a window manager's own size", false, 2000}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        SizeWatch watch;
        watch.has = kHas;
        EXPECT_EQ(Text(NoticeSize(watch, kOther, 7, 900, test.dragged)), "follow 796x560");
        EXPECT_EQ(Text(NoticeSize(watch, kAsked, 8, 1000, test.dragged)), "follow 800x620");
        // the frame still held: nothing yet, however long
        if (test.dragged) {
            EXPECT_EQ(Text(SettleSizes(watch, 9000, true)), "nothing");
        }
        EXPECT_EQ(Text(SettleSizes(watch, test.ruleAt - 1, false)), "nothing");
        EXPECT_EQ(Text(SettleSizes(watch, test.ruleAt, false)), "rule 800x620");
        EXPECT_FALSE(HasSizesToSettle(watch));
    }
    // a notice of the size the window has gives nothing to the rule
    SizeWatch watch;
    watch.has = kHas;
    EXPECT_EQ(Text(NoticeSize(watch, kHas, 7, 900, false)), "follow 640x500");
    EXPECT_FALSE(HasSizesToSettle(watch));
}

TEST(SizeWatch, ASizeIsAwaitedOnlyWhereSomethingWouldAnswerIt) {
    SizeWatch watch;
    watch.has = kHas;
    EXPECT_FALSE(WouldAwait(watch, kHas, false));
    EXPECT_TRUE(WouldAwait(watch, kHas, true));
    EXPECT_TRUE(WouldAwait(watch, kAsked, false));
    AwaitSize(watch, kAsked, kAskedFrom, kAskedAt, AwaitedAnswer::Request);
    EXPECT_FALSE(WouldAwait(watch, kAsked, false));
    EXPECT_TRUE(WouldAwait(watch, kHas, false));
}

}  // namespace
