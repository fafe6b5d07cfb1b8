#include "mailing/send_pacing.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace varnolt {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Day limits as the providers' help pages state them (they count recipients in a rolling
// 24 hours; every message of ours has one). Their pages give no rate per minute: 20 a
// minute with a 3-second pause is our own cautious figure against a burst.
constexpr std::array kPresets{
    PacingPreset{"без ограничений", {}},
    PacingPreset{"Яндекс", {seconds(3), 20, 0, 500}},
    PacingPreset{"Mail.ru", {seconds(3), 20, 0, 500}},
    PacingPreset{"Gmail", {seconds(3), 20, 0, 500}},
    PacingPreset{"Google Workspace", {seconds(2), 30, 0, 2000}},
};

struct Window {
    PacingRule rule;
    SendClock::duration length;
    int limit;
};

std::array<Window, 3> WindowsOf(const PacingLimits& limits) {
    return {Window{PacingRule::Minute, minutes(1), limits.perMinute},
            Window{PacingRule::Hour, hours(1), limits.perHour},
            Window{PacingRule::Day, hours(24), limits.perDay}};
}

// `sent` ascending, random access.
template <typename Times>
PacingWait WaitOver(const PacingLimits& limits, const Times& sent, SendTime now) {
    PacingWait result;
    auto consider = [&](PacingRule rule, SendClock::duration wait) {
        if (wait > result.wait) {
            result.wait = wait;
            result.rule = rule;
        }
    };
    if (!sent.empty() && limits.pause > milliseconds::zero())
        consider(PacingRule::Pause, sent.back() + limits.pause - now);
    for (const Window& window : WindowsOf(limits)) {
        if (window.limit <= 0) continue;
        // Messages in the window: those later than now - length.
        const auto first = std::upper_bound(sent.begin(), sent.end(), now - window.length);
        const auto inWindow = sent.end() - first;
        if (inWindow < window.limit) continue;
        // The next one may go when enough have left the window to make room for it.
        const SendTime leaves = *(first + (inWindow - window.limit));
        consider(window.rule, leaves + window.length - now);
    }
    result.sendAt = now + result.wait;
    return result;
}

}  // namespace

bool PacingLimits::Unlimited() const {
    return pause <= milliseconds::zero() && perMinute <= 0 && perHour <= 0 && perDay <= 0;
}

std::span<const PacingPreset> PacingPresets() {
    return kPresets;
}

int PacingPresetIndex(std::string_view name) {
    for (std::size_t i = 0; i < kPresets.size(); ++i)
        if (kPresets[i].name == name) return static_cast<int>(i);
    return -1;
}

PacingWait NextSendWait(const PacingLimits& limits, std::span<const SendTime> sent, SendTime now) {
    std::vector<SendTime> sorted(sent.begin(), sent.end());
    std::sort(sorted.begin(), sorted.end());
    return WaitOver(limits, sorted, now);
}

SendPacer::SendPacer(PacingLimits limits, std::vector<SendTime> earlier) : limits_(limits) {
    std::sort(earlier.begin(), earlier.end());
    sent_.assign(earlier.begin(), earlier.end());
    if (!sent_.empty()) Forget(sent_.back());
}

PacingWait SendPacer::Next(SendTime now) const {
    return WaitOver(limits_, sent_, now);
}

void SendPacer::Sent(SendTime at) {
    sent_.insert(std::upper_bound(sent_.begin(), sent_.end(), at), at);
    Forget(sent_.back());
}

void SendPacer::Forget(SendTime now) {
    // The longest window in use; the last time stays for the pause.
    SendClock::duration keep{0};
    for (const Window& window : WindowsOf(limits_))
        if (window.limit > 0) keep = std::max(keep, window.length);
    while (sent_.size() > 1 && sent_.front() <= now - keep) sent_.pop_front();
}

std::string_view PacingRuleName(PacingRule rule) {
    switch (rule) {
        case PacingRule::Pause:
            return "пауза между письмами";
        case PacingRule::Minute:
            return "предел в минуту";
        case PacingRule::Hour:
            return "предел в час";
        case PacingRule::Day:
            return "предел в сутки";
        case PacingRule::None:
            break;
    }
    return {};
}

std::string PacingWaitCaption(const PacingWait& wait, SendTime now) {
    if (wait.Ready()) return {};
    auto local = [](SendTime t) {
        const std::time_t seconds = SendClock::to_time_t(t);
        std::tm parts{};
        localtime_r(&seconds, &parts);
        return parts;
    };
    // Rounded up: the caption never names a moment before the message may go.
    const std::tm at = local(std::chrono::ceil<seconds>(wait.sendAt));
    const std::tm today = local(now);
    char text[32];
    const bool otherDay = at.tm_year != today.tm_year || at.tm_yday != today.tm_yday;
    std::strftime(text, sizeof text, otherDay ? "%d.%m.%Y %H:%M:%S" : "%H:%M:%S", &at);
    return "Следующее письмо в " + std::string(text) + " (" +
           std::string(PacingRuleName(wait.rule)) + ")";
}

}  // namespace varnolt
