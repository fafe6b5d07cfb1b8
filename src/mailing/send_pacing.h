// Pacing of a sending run: a pause between messages and limits per minute, per hour and
// per day, so that a provider does not take a long run for abuse and block the mailbox.
//
// Every limit is a sliding window over the times messages went out: "30 a minute" means
// no more than 30 in any 60 seconds, and the day limit counts the last 24 hours, not the
// calendar day, as providers count it (a calendar day would let twice the limit through
// around midnight). The times of earlier runs and of runs before a restart come from the
// journal (CountedSendsSince in send_journal.h), so the day limit holds across them.
//
// Nothing here reads the clock or sleeps: the caller passes "now", waits as told, then
// reports the send.
//
//   SendPacer pacer(limits, CountedSendsSince(folder, now - std::chrono::hours(24)));
//   for (each recipient) {
//       for (PacingWait w = pacer.Next(Now()); !w.Ready(); w = pacer.Next(Now()))
//           ... show PacingWaitCaption(w), keep the window alive until w.sendAt or Stop ...
//       ... send ...
//       pacer.Sent(Now());
//   }
#pragma once

#include <chrono>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varnolt {

using SendClock = std::chrono::system_clock;
using SendTime = SendClock::time_point;

struct PacingLimits {
    std::chrono::milliseconds pause{0};  // from one message to the next
    int perMinute = 0;                   // 0 (or less): no limit
    int perHour = 0;
    int perDay = 0;

    bool operator==(const PacingLimits&) const = default;
    bool Unlimited() const;
};

// A pick-list entry: a provider's name and its limits.
struct PacingPreset {
    std::string_view name;
    PacingLimits limits;
};

// The pick list; the first entry, "без ограничений", is the default.
std::span<const PacingPreset> PacingPresets();
// The index of the preset of that name; -1 for none (the person's own values). Settings
// keep the name, since several providers have the same limits.
int PacingPresetIndex(std::string_view name);

// Which rule holds the next message back.
enum class PacingRule { None, Pause, Minute, Hour, Day };

struct PacingWait {
    SendClock::duration wait{0};  // zero: send now
    PacingRule rule = PacingRule::None;
    SendTime sendAt;  // the moment the next message may go

    bool Ready() const { return wait <= SendClock::duration::zero(); }
};

// How long to wait at `now` before the next message, given the times of the messages
// already sent (any order; later than `now` counts as in the window). When several rules
// hold it back, the longest wait wins and names its rule.
PacingWait NextSendWait(const PacingLimits& limits, std::span<const SendTime> sent, SendTime now);

// The same over a run: keeps only the times the limits still need, so a run of any
// length costs little per message.
class SendPacer {
public:
    explicit SendPacer(PacingLimits limits, std::vector<SendTime> earlier = {});
    PacingWait Next(SendTime now) const;
    // A message went out at `at` (the server's answer came back).
    void Sent(SendTime at);

private:
    void Forget(SendTime now);

    PacingLimits limits_;
    std::deque<SendTime> sent_;  // ascending
};

// The rule as the status bar names it: "пауза между письмами", "предел в минуту", ...
std::string_view PacingRuleName(PacingRule rule);
// For the status bar, in local time: "Следующее письмо в 14:05:30 (предел в час)"; the
// date comes first when the moment is not on the day of `now`. Empty when Ready().
std::string PacingWaitCaption(const PacingWait& wait, SendTime now);

}  // namespace varnolt
