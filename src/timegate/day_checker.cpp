/*
 * Runs a countdown whose end and running flag are kept in the preferences. Synchronise measures
 * how far the device clock is from network time, then restores the stored end and flag. While
 * StartNow is set, Update compares the corrected time with targetDate and shows what is left.
 * SetTime saves a new end and runs Synchronise again, which reads the saved values back and turns
 * the countdown on.
 */
#include "timegate/day_checker.hpp"

#include <cstdio>

#include "platform/device_clock.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "timegate/time_addresses.hpp"
#include "timegate/time_text.hpp"
#include "timegate/world_time_fetch.hpp"

namespace hr {

namespace {
constexpr const char* kTargetDate = "TargetDate";
constexpr const char* kTimeStartNow = "TimeStartNow";
}  // namespace

DayChecker::DayChecker() : targetDate(kZeroDateTime) {}

void DayChecker::Serialize(Archive& a) {
    a("dayDurationInSeconds", dayDurationInSeconds);
    a("remainingTimeText", remainingTimeText);
}

bool DayChecker::CallMethod(std::string_view m) {
    return CallFromTable<DayChecker>(*this, m, {{"SetTime", &DayChecker::SetTime}});
}

void DayChecker::SetText(const std::string& text) {
    if (Text* t = remainingTimeText.Get()) t->text = text;
}

void DayChecker::Start() {
    StartRoutine(Synchronise(true));
}

Routine DayChecker::Synchronise(bool showIdleText) {
    auto answer = std::make_shared<HttpResponse>();
    co_await WaitUntilSet(SendTimeGet(*this, WorldTimeAddress(engine()), answer));
    DeviceClock& clock = DeviceClock::Of(engine());
    // A failed request keeps the earlier offset, zero at first, and still restores the stored
    // countdown. An answer that arrives but cannot be read ends the routine here.
    if (answer->ok()) {
        auto network = ReadWorldTime(answer->body, clock.utcOffset());
        if (!network) co_return;
        // With network time 12:00:10 and the phone at 12:00:00 the offset is +10 s, which
        // GetSynchronizedTime adds to later readings.
        timeOffset = *network - clock.LocalNow();
    } else {
        LogError("Failed to synchronize time with the server");
    }
    Preferences& prefs = engine().prefs();
    if (prefs.HasKey(kTargetDate)) {
        auto stored = ParseTimeText(prefs.GetString(kTargetDate));
        // An unreadable end stops the routine before it can set StartNow.
        if (!stored) co_return;
        targetDate = *stored;
    }
    if (prefs.GetInt(kTimeStartNow) == 1)
        StartNow = true;
    else if (showIdleText)
        SetText("*You can Cash Out once in a day.");
}

std::chrono::local_seconds DayChecker::GetSynchronizedTime() const {
    return DeviceClock::Of(engine()).LocalNow() + timeOffset;
}

void DayChecker::SetTime() {
    // The cast drops any fraction of a second, as targetDate holds whole seconds.
    targetDate =
        GetSynchronizedTime() + std::chrono::seconds(static_cast<long long>(dayDurationInSeconds));
    SaveTargetDate();
}

void DayChecker::SaveTargetDate() {
    Preferences& prefs = engine().prefs();
    // The end and the flag are stored before Synchronise starts, because that routine takes both
    // from the preferences.
    prefs.SetString(kTargetDate, FormatTimeText(targetDate));
    prefs.SetInt(kTimeStartNow, 1);
    prefs.Save();
    StartRoutine(Synchronise(false));
}

void DayChecker::Update() {
    if (StartNow) CheckDay();
}

void DayChecker::CheckDay() {
    auto now = GetSynchronizedTime();
    LogError(FormatTimeText(now), " ", FormatTimeText(targetDate));
    if (now >= targetDate)
        DayOver();
    else
        DisplayRemainingTime(targetDate - now);
}

void DayChecker::DayOver() {
    LogInfo("The day is over!");
    engine().prefs().SetInt(kTimeStartNow, 0);
}

void DayChecker::DisplayRemainingTime(std::chrono::seconds remaining) {
    long long total = remaining.count();
    char text[64];
    // For example, 3725 seconds are shown as 01:02:05.
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", total / 3600 % 24, total / 60 % 60,
                  total % 60);
    SetText(std::string("Next day in: ") + text);
}

}  // namespace hr
