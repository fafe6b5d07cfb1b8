#include "mailing/send_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>

namespace varnolt {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A fixed moment, so that no test depends on the machine's clock.
const SendTime kNow = SendTime(seconds(1'750'000'000));

TEST(SendPacing, PresetsUnlimitedFirstEachFoundByName) {
    const auto presets = PacingPresets();
    ASSERT_GE(presets.size(), 4u);
    EXPECT_EQ(presets[0].name, "без ограничений");
    EXPECT_TRUE(presets[0].limits.Unlimited());
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < presets.size(); ++i) {
        names.insert(presets[i].name);
        EXPECT_EQ(PacingPresetIndex(presets[i].name), static_cast<int>(i));
        if (i > 0) {
            EXPECT_GT(presets[i].limits.perDay, 0) << presets[i].name;
        }
    }
    EXPECT_EQ(names.size(), presets.size());
    EXPECT_EQ(PacingPresetIndex("Свои значения"), -1);
}

// The figures of each preset as the settings dialog offers them: a slip in one of them
// (a day limit of 5000 for a mailbox allowed 500) gets the person's mailbox blocked.
TEST(SendPacing, PresetFiguresArePinned) {
    struct Expected {
        std::string_view name;
        PacingLimits limits;
    };
    const Expected expected[] = {
        {"без ограничений", {milliseconds(0), 0, 0, 0}}, {"Яндекс", {seconds(3), 20, 0, 500}},
        {"Mail.ru", {seconds(3), 20, 0, 500}},           {"Gmail", {seconds(3), 20, 0, 500}},
        {"Google Workspace", {seconds(2), 30, 0, 2000}},
    };
    const auto presets = PacingPresets();
    ASSERT_EQ(presets.size(), std::size(expected));
    for (std::size_t i = 0; i < presets.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(presets[i].name, expected[i].name);
        EXPECT_EQ(presets[i].limits.pause, expected[i].limits.pause);
        EXPECT_EQ(presets[i].limits.perMinute, expected[i].limits.perMinute);
        EXPECT_EQ(presets[i].limits.perHour, expected[i].limits.perHour);
        EXPECT_EQ(presets[i].limits.perDay, expected[i].limits.perDay);
    }
}

TEST(SendPacing, WaitAndRuleForEachLimit) {
    struct Case {
        const char* what;
        PacingLimits limits;
        std::vector<SendClock::duration> sentAgo;  // how long before now each message went
        SendClock::duration wait;
        PacingRule rule;
    } cases[] = {
        {"no limits", {}, {seconds(0), seconds(0), seconds(0)}, {}, PacingRule::None},
        {"nothing sent yet", {seconds(3), 1, 1, 1}, {}, {}, PacingRule::None},
        {"pause still running",
         {seconds(3), 0, 0, 0},
         {seconds(10), seconds(1)},
         seconds(2),
         PacingRule::Pause},
        {"pause over", {seconds(3), 0, 0, 0}, {seconds(5)}, {}, PacingRule::None},
        {"minute full: the oldest leaves first",
         {{}, 3, 0, 0},
         {seconds(50), seconds(40), seconds(10)},
         seconds(10),
         PacingRule::Minute},
        {"one of them already out of the minute",
         {{}, 3, 0, 0},
         {seconds(70), seconds(40), seconds(10)},
         {},
         PacingRule::None},
        {"a message exactly a minute ago no longer counts",
         {{}, 3, 0, 0},
         {seconds(60), seconds(40), seconds(10)},
         {},
         PacingRule::None},
        {"over the limit: two must leave",
         {{}, 2, 0, 0},
         {seconds(50), seconds(40), seconds(10)},
         seconds(20),
         PacingRule::Minute},
        {"hour", {{}, 10, 2, 0}, {seconds(3000), seconds(100)}, seconds(600), PacingRule::Hour},
        {"day over the last 24 hours, not the calendar day",
         {{}, 0, 0, 3},
         {hours(23), hours(2), minutes(1)},
         hours(1),
         PacingRule::Day},
        {"the longest wait wins",
         {seconds(30), 2, 0, 2},
         {hours(20), seconds(1)},
         hours(4),
         PacingRule::Day},
        {"the pause outlasts a full minute",
         {seconds(50), 2, 0, 0},
         {seconds(55), seconds(5)},
         seconds(45),
         PacingRule::Pause},
    };
    for (const Case& c : cases) {
        std::vector<SendTime> sent;
        for (auto ago : c.sentAgo) sent.push_back(kNow - ago);
        const PacingWait w = NextSendWait(c.limits, sent, kNow);
        EXPECT_EQ(w.wait, c.wait) << c.what;
        EXPECT_EQ(w.rule, c.rule) << c.what;
        EXPECT_EQ(w.sendAt, kNow + c.wait) << c.what;
        EXPECT_EQ(w.Ready(), c.wait == SendClock::duration::zero()) << c.what;
        // The order the times come in does not matter.
        std::reverse(sent.begin(), sent.end());
        EXPECT_EQ(NextSendWait(c.limits, sent, kNow).wait, c.wait) << c.what << " (reversed)";
    }
}

// A run of 1,000 messages at 100 a minute: the pacer never lets a window hold more than
// its limit, never waits longer than needed, and agrees with the plain function over
// the whole history although it forgets what no window needs.
TEST(SendPacing, RunObeysEveryWindowAndWaitsNoLonger) {
    const PacingLimits limits{milliseconds(200), 100, 1000, 0};
    SendPacer pacer(limits);
    std::vector<SendTime> history;
    SendTime now = kNow;
    for (int i = 0; i < 1000; ++i) {
        const PacingWait w = pacer.Next(now);
        ASSERT_EQ(w.wait, NextSendWait(limits, history, now).wait) << i;
        now = w.sendAt;
        // At the moment named it is free to go.
        ASSERT_TRUE(pacer.Next(now).Ready()) << i;
        history.push_back(now);
        pacer.Sent(now);
        now += milliseconds(30);  // the send itself
    }
    for (std::size_t i = 0; i < history.size(); ++i) {
        if (i > 0) {
            ASSERT_GE(history[i] - history[i - 1], limits.pause);
        }
        if (i >= 100) {
            ASSERT_GE(history[i] - history[i - 100], minutes(1)) << i;
        }
    }
    // Nine full minutes of waiting, not much more.
    EXPECT_GE(history.back() - history.front(), minutes(9));
    EXPECT_LT(history.back() - history.front(), minutes(10));
}

TEST(SendPacing, EarlierRunsCountTowardsTheDay) {
    // From the journal: three messages in the last 24 hours, one older.
    const std::vector<SendTime> earlier = {kNow - hours(30), kNow - hours(23), kNow - hours(2),
                                           kNow - minutes(1)};
    SendPacer pacer({{}, 0, 0, 4}, earlier);
    EXPECT_TRUE(pacer.Next(kNow).Ready());
    pacer.Sent(kNow);
    const PacingWait w = pacer.Next(kNow + seconds(1));
    EXPECT_EQ(w.rule, PacingRule::Day);
    EXPECT_EQ(w.sendAt, kNow + hours(1));
}

class PacingCaption : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) oldZone_ = tz;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (oldZone_.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", oldZone_.c_str(), 1);
        ::tzset();
    }
    std::string oldZone_;
};

TEST_F(PacingCaption, NamesTheMomentAndTheRule) {
    // kNow is 2025-06-15 15:06:40 UTC.
    PacingWait w{seconds(90) + milliseconds(200), PacingRule::Hour, {}};
    w.sendAt = kNow + w.wait;
    EXPECT_EQ(PacingWaitCaption(w, kNow), "Следующее письмо в 15:08:11 (предел в час)");
    w = {hours(10), PacingRule::Day, kNow + hours(10)};
    EXPECT_EQ(PacingWaitCaption(w, kNow),
              "Следующее письмо в 16.06.2025 01:06:40 (предел в сутки)");
    EXPECT_EQ(PacingWaitCaption(PacingWait{}, kNow), "");
}

}  // namespace
}  // namespace varnolt
