/*
 * Locks the withdraw button for a wait measured against TimeManger's network time. DataName is the
 * preference key for the start's time of day and DataName_2 the key for its day number; an empty
 * start means no wait. Start and rewardClicked run CheckTime, which waits for a fetch and calls
 * updateTime to open the button or set up the countdown. Update only draws that countdown, and
 * when it runs out it asks for another CheckTime instead of opening the button itself.
 */
#include "timegate/time_cash_out_mnager.hpp"

#include <cstdio>

#include "platform/platform.hpp"
#include "timegate/time_manger.hpp"
#include "timegate/time_text.hpp"

namespace hr {

namespace {
// Stored in place of a start time while a wait has been asked for but not yet given its start.
constexpr const char* kStandby = "Standby";

// [-][d.]hh:mm:ss, as the remaining time is logged.
std::string SpanText(std::chrono::seconds span) {
    long long total = span.count();
    // The sign is taken off first because remainders of a negative number are negative. So -5
    // gives -00:00:05, and 90061 gives 1.01:01:01.
    std::string sign = total < 0 ? "-" : "";
    if (total < 0) total = -total;
    long long d = total / 86400, h = total / 3600 % 24, m = total / 60 % 60, s = total % 60;
    char text[64];
    if (d > 0)
        std::snprintf(text, sizeof text, "%lld.%02lld:%02lld:%02lld", d, h, m, s);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", h, m, s);
    return sign + text;
}
}  // namespace

void TimeCashOutMnager::Serialize(Archive& a) {
    a("timeLabel", timeLabel);
    a("timerButton", timerButton);
    a("_progress", _progress);
    a("hours", hours);
    a("minutes", minutes);
    a("seconds", seconds);
    a("DataName", DataName);
    a("DataName_2", DataName_2);
}

void TimeCashOutMnager::SetLabel(const std::string& text) {
    if (Text* t = timeLabel.Get()) t->text = text;
}

void TimeCashOutMnager::Start() {
    instance = this;
    if (engine().prefs().GetString(DataName).empty()) {
        LogInfo("==> Enableing button");
        enableButton();
        return;
    }
    disableButton();
    StartRoutine(CheckTime());
}

void TimeCashOutMnager::enableButton() {
    if (Button* b = timerButton.Get()) b->interactable = true;
    SetLabel("*You can withdraw 200 sats in a day.");
}

void TimeCashOutMnager::disableButton() {
    if (Button* b = timerButton.Get()) b->interactable = false;
    SetLabel("Statas: Not ready");
}

void TimeCashOutMnager::rewardClicked() {
    LogInfo("==> Claim Button Clicked");
    engine().Note("timed wait", "asked for");
    // Must be written before CheckTime reaches updateTime, which takes a new start from network
    // time only when it finds this mark.
    engine().prefs().SetString(DataName, kStandby);
    StartRoutine(CheckTime());
}

Routine TimeCashOutMnager::CheckTime() {
    // Locking comes before the fetch, so the button stays closed during the wait and after either
    // early return.
    disableButton();
    SetLabel("Checking the time");
    LogInfo("==> Checking for new time");
    TimeManger* time = TimeManger::sharedInstance.Get();
    if (!time) {
        LogError("no TimeManger to check the wait against; the button stays locked");
        co_return;
    }
    co_await WaitFor(time->StartFetch());
    // The shared source can disappear while the fetch is awaited, and updateTime dereferences it
    // without a check.
    if (!TimeManger::sharedInstance.Get()) co_return;
    updateTime();
    LogInfo("==> Time check complete!");
}

void TimeCashOutMnager::updateTime() {
    TimeManger& time = *TimeManger::sharedInstance.Get();
    Preferences& prefs = engine().prefs();
    std::string stored = prefs.GetString(DataName);
    if (stored == kStandby) {
        time.StartFetch();
        prefs.SetString(DataName, time._currentTime.value_or(""));
        prefs.SetInt(DataName_2, time.getCurrentDateNow());
        LogInfo("Day had passed - configuring now");
        _configTimerSettings();
        return;
    }
    if (!stored.empty()) {
        int storedDay = prefs.GetInt(DataName_2), today = time.getCurrentDateNow();
        // Day numbers put the year first, so comparing them follows the calendar: 20240131 is less
        // than 20240201. A later network day opens the button however much of the period is left.
        if (storedDay < today) {
            LogInfo("Day has passed");
            enableButton();
        } else if (storedDay > today) {
            // The button stays locked, as CheckTime left it.
            LogInfo("error with date");
        } else {
            LogInfo("Same Day - configuring now");
            _configTimerSettings();
        }
        return;
    }
    LogInfo("Day had passed - configuring now");
    _configTimerSettings();
}

std::optional<std::chrono::seconds> TimeCashOutMnager::Period() const {
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return std::nullopt;
    return std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

void TimeCashOutMnager::_configTimerSettings() {
    auto start = ParseTimeOfDay(engine().prefs().GetString(DataName));
    auto period = Period();
    if (!start || !period) {
        LogError("the timed wait's start or period cannot be read; the button stays locked");
        return;
    }
    _startTime = *start;
    _endTime = *period;
    TimeManger& time = *TimeManger::sharedInstance.Get();
    // An unreadable network time counts as midnight. That makes the elapsed time zero or negative,
    // so none of the wait counts as served.
    auto now = ParseTimeOfDay(time._currentTime.value_or("")).value_or(std::chrono::seconds(0));
    time.StartFetch();
    // Both values are times of day, so the difference holds only within one day. With a start of
    // 10:00:00, now 10:20:00 and a period of one hour, 20 minutes have elapsed, 40 remain, and
    // timer becomes 2400000 milliseconds.
    auto elapsed = now - _startTime;
    _remainingTime = _endTime - elapsed;
    timer = double(std::chrono::milliseconds(_remainingTime).count());
    setProgressWhereWeLeftOff();
    LogInfo("remainingTime: ", SpanText(_remainingTime));
    if (elapsed >= _endTime) {
        _timerComplete = true;
        enableButton();
    } else {
        _timerComplete = false;
        disableButton();
        // Update does nothing until this is set, so no countdown is drawn before a wait has been
        // configured.
        _timerIsReady = true;
    }
}

void TimeCashOutMnager::setProgressWhereWeLeftOff() {
    float period = float(_endTime.count());
    // The share of the period still to run: 2400 of 3600 seconds gives about 0.67. A zero period
    // gives 0 instead of a division by zero.
    _value = period > 0 ? float(_remainingTime.count()) / period : 0;
    if (Image* p = _progress.Get()) p->fillAmount = _value;
}

void TimeCashOutMnager::Update() {
    if (!_timerIsReady || _timerComplete || engine().prefs().GetString(DataName).empty()) return;
    float dt = float(engine().time().deltaTime);
    float period = float(_endTime.count());
    // A frame of 0.5 s in a period of 3600 s takes off 1/7200. With a zero period the value is
    // subtracted from itself and the countdown ends at once.
    _value -= period > 0 ? dt / period : _value;
    if (Image* p = _progress.Get()) p->fillAmount = _value;
    // timer counts milliseconds while dt is in seconds. It only feeds the label; _value decides
    // when the countdown is over.
    timer = timer + double(dt * -1000.0f);
    SetLabel("Come back in " + GetRemainingTime(timer) + " to more Withdrawal");
    if (_value <= 0 && !_timerComplete) {
        validateTime();
        // Keeps later frames from starting further checks. _configTimerSettings clears it again if
        // network time shows that some of the wait is left.
        _timerComplete = true;
    }
}

void TimeCashOutMnager::validateTime() {
    LogInfo("==> Validating time to make sure no speed hack!");
    StartRoutine(CheckTime());
}

// Below one day the fields are hours, minutes and seconds: 3725900 gives 01:02:05. From one day on
// they are days, hours and minutes: 93784000 gives 01:02:03.
std::string TimeCashOutMnager::GetRemainingTime(double x) {
    long long total = (long long)(x / 1000.0);  // toward zero, as a span's parts are
    long long d = total / 86400, h = total / 3600 % 24, m = total / 60 % 60, s = total % 60;
    char text[64];
    if (d <= 0)
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", d, h, m);
    Timeformat = text;
    return Timeformat;
}

}  // namespace hr
