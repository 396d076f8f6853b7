/*
 * Fetches network time and keeps it as text for the timed wait. StartFetch runs getMyTime, which
 * converts the answer to local time, formats it and cuts it into _currentDate and _currentTime.
 * The getters return what is stored without waiting, so a caller that needs a fresh value must
 * first wait for the handle from StartFetch.
 */
#include "timegate/time_manger.hpp"

#include "platform/device_clock.hpp"
#include "platform/engine.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "timegate/time_addresses.hpp"
#include "timegate/time_text.hpp"
#include "timegate/world_time_fetch.hpp"

namespace hr {

TimeManger::TimeManger() : serverTime(kZeroDateTime) {}

void TimeManger::Awake() {
    _url = TimePageAddress(engine());
}

void TimeManger::OnEnable() {
    // A later instance does not replace the shared one while that one still exists.
    if (!sharedInstance.Get()) sharedInstance = this;
}

void TimeManger::Start() {
    LogInfo("TimeManager script is Ready.");
    StartFetch();
}

Routine TimeManger::getMyTime() {
    auto answer = std::make_shared<HttpResponse>();
    // The request's own time-out bounds this wait; a lost answer counts as a failed fetch.
    co_await WaitUntilSet(SendTimeGet(*this, WorldTimeAddress(engine()), answer));
    // A failed request falls through and writes the texts again from the last serverTime, which is
    // kZeroDateTime before the first success. An unreadable answer leaves the texts as they were.
    if (answer->ok()) {
        auto local = ReadWorldTime(answer->body, DeviceClock::Of(engine()).utcOffset());
        if (!local) co_return;
        serverTime = *local;
    } else {
        LogError("Failed to synchronize time with the server");
    }
    _timeData = FormatTimeText(serverTime);
    _currentDate = DatePart(_timeData);
    _currentTime = TimeOfDayPart(_timeData);
}

Routine TimeManger::getTime() {
    LogInfo("connecting to php");
    auto answer = std::make_shared<HttpResponse>();
    co_await WaitUntilSet(SendTimeGet(*this, _url, answer));
    LogInfo(answer->ok() ? "got the php information" : "Error");
    _timeData = answer->body;
    // The text before the first slash becomes the date and the text up to the second slash the
    // time, so "a/b/c" gives a and b. Without a slash the whole answer is the date and
    // _currentTime keeps its old value.
    size_t slash = _timeData.find('/');
    _currentDate = _timeData.substr(0, slash);
    if (slash != std::string::npos) {
        size_t next = _timeData.find('/', slash + 1);
        _currentTime =
            _timeData.substr(slash + 1, next == std::string::npos ? next : next - slash - 1);
    }
}

int32_t TimeManger::getCurrentDateNow() const {
    // Gives 0 when no date has been stored yet.
    return DateNumber(_currentDate.value_or(""));
}

std::string TimeManger::getCurrentTimeNow() {
    // The caller gets the time known before this call; the new fetch serves later reads.
    std::string before = _currentTime.value_or("");
    StartFetch();
    return before;
}

}  // namespace hr
