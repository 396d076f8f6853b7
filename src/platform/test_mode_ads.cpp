/*
 * Simulates an advert network whose answers arrive through a frame-ordered queue, with at most one
 * advert on screen. Initialize, Load and Show each check their preconditions, then queue either a
 * failure or a success; the state they depend on, initialized_ and loaded_, changes when a success
 * is delivered. Show claims the screen at once through showing_. DeliverCompletions runs the due
 * answers first and then ends the current advert, either on an accepted Close or after a number of
 * frames.
 */
#include "platform/test_mode_ads.hpp"

#include <algorithm>
#include <cctype>

#include "platform/analytics.hpp"
#include "platform/app_settings.hpp"
#include "platform/log.hpp"

namespace hr {

namespace {
// The game ids this network issues are seven-digit numbers.
bool ValidGameId(const std::string& id) {
    return id.size() == 7 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); });
}
}  // namespace

TestModeAdSettings TestModeAdNetwork::SettingsFrom(const AppSettings& s) {
    TestModeAdSettings t;
    t.supported = s.GetBool("ads.supported", t.supported);
    t.loadFrames = std::max(1, int(s.GetNumber("ads.loadFrames", t.loadFrames)));
    t.headlessShowFrames =
        std::max(1, int(s.GetNumber("ads.headlessShowFrames", t.headlessShowFrames)));
    // Unlike the frame counts, zero is allowed here and makes an advert closable at once.
    t.closeAfterSeconds = std::max(0.0, s.GetNumber("ads.closeAfterSeconds", t.closeAfterSeconds));
    return t;
}

void TestModeAdNetwork::Queue(int frames, std::function<void()> deliver) {
    Pending p{engine_.time().frameCount + uint64_t(std::max(0, frames)), seq_++,
              std::move(deliver)};
    // The sequence number breaks ties, so answers due in the same frame keep the order of their
    // calls. The list stays sorted, which lets DeliverCompletions split it at the first answer not
    // yet due.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), p, [](auto& a, auto& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    pending_.insert(at, std::move(p));
}

void TestModeAdNetwork::Report(const std::string& event, const std::string& adUnitId) {
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    // Events about the network as a whole pass an empty id and carry no adUnitId field.
    if (!adUnitId.empty()) fields["adUnitId"] = adUnitId;
    Analytics::Of(engine_).RecordEvent("ad_" + event, fields);
}

void TestModeAdNetwork::Initialize(const std::string& gameId, bool testMode,
                                   ListenerRef<AdsInitializationListener> listener) {
    // Support is checked before the game id, so an unsupported device reports InternalError even
    // when the id is malformed too.
    if (!settings_.supported) {
        Queue(0, [listener] {
            if (auto* l = listener.Get())
                l->OnInitializationFailed(AdsInitializationError::InternalError,
                                          "adverts are not supported on this device");
        });
        return;
    }
    if (!ValidGameId(gameId)) {
        Queue(0, [listener, gameId] {
            if (auto* l = listener.Get())
                l->OnInitializationFailed(AdsInitializationError::InvalidArgument,
                                          "game id '" + gameId + "' is not a seven-digit number");
        });
        return;
    }
    if (!testMode) LogInfo("test adverts: only test adverts exist on this network");
    Queue(settings_.initializeFrames, [this, listener] {
        // Set before the listener is told, so a Load made from its completion handler is accepted.
        initialized_ = true;
        Report("initialized", "");
        if (auto* l = listener.Get()) l->OnInitializationComplete();
    });
}

void TestModeAdNetwork::Load(const std::string& adUnitId, ListenerRef<AdsLoadListener> listener) {
    // Tests the state at the time of the call: a Load made while initialisation is still queued
    // fails and is not held back for later.
    if (!initialized_) {
        Queue(0, [listener, adUnitId] {
            if (auto* l = listener.Get())
                l->OnAdFailedToLoad(adUnitId, AdsLoadError::InitializeFailed,
                                    "the ad network is not initialised");
        });
        return;
    }
    if (adUnitId.empty()) {
        Queue(0, [listener] {
            if (auto* l = listener.Get())
                l->OnAdFailedToLoad("", AdsLoadError::InvalidArgument, "no ad unit id");
        });
        return;
    }
    // The advert is there for the next show even if the one who asked has gone meanwhile.
    Queue(settings_.loadFrames, [this, listener, adUnitId] {
        loaded_.insert(adUnitId);
        Report("loaded", adUnitId);
        if (auto* l = listener.Get()) l->OnAdLoaded(adUnitId);
    });
}

void TestModeAdNetwork::Show(const std::string& adUnitId, ListenerRef<AdsShowListener> listener) {
    // This helper runs before Show returns and may capture by reference, but the queued answer
    // outlives the call and so copies what it needs.
    auto fail = [&](AdsShowError error, std::string message) {
        Queue(0, [this, listener, adUnitId, error, message] {
            Report("show_failed", adUnitId);
            if (auto* l = listener.Get()) l->OnShowFailure(adUnitId, error, message);
        });
    };
    if (!initialized_)
        return fail(AdsShowError::NotInitialized, "the ad network is not initialised");
    if (adUnitId.empty()) return fail(AdsShowError::InvalidArgument, "no ad unit id");
    if (showing_) return fail(AdsShowError::AlreadyShowing, "another advert is on screen");
    // Comes last because the erase spends the advert: a show refused for one of the reasons above
    // leaves it loaded for another try.
    if (!loaded_.erase(adUnitId)) return fail(AdsShowError::NotReady, adUnitId + " is not loaded");
    // The screen is taken now, not when the start is delivered, so a second Show in the same frame
    // gets AlreadyShowing.
    showing_ = Showing{adUnitId, engine_.time().frameCount, engine_.time().realTime};
    showListener_ = listener;
    closeRequested_ = false;
    LogInfo("test adverts: showing ", adUnitId);
    Queue(0, [this, listener, adUnitId, frame = showing_->shownFrame] {
        // The frame number ties this start to its own show, so it cannot mark one begun in another
        // frame as started.
        if (showing_ && showing_->shownFrame == frame) showing_->started = true;
        Report("show_start", adUnitId);
        if (auto* l = listener.Get()) l->OnShowStart(adUnitId);
    });
}

double TestModeAdNetwork::SecondsUntilClosable() const {
    if (!showing_) return 0;
    // With closeAfterSeconds at 5, an advert shown at real time 10 has 3 seconds left at 12 and
    // can be closed from 15 on.
    double left = showing_->shownAt + settings_.closeAfterSeconds - engine_.time().realTime;
    return left > 0 ? left : 0;
}

bool TestModeAdNetwork::Close() {
    if (!showing_ || SecondsUntilClosable() > 0) return false;
    // Only records the request. The advert stays up until DeliverCompletions sees the flag, and
    // true means accepted, not closed.
    closeRequested_ = true;
    return true;
}

void TestModeAdNetwork::Click() {
    if (!showing_) return;
    // The listener and id are copied at the click, so the report does not depend on showing_ when
    // it is delivered.
    Queue(0, [this, listener = showListener_, id = showing_->adUnitId] {
        Report("click", id);
        if (auto* l = listener.Get()) l->OnShowClick(id);
    });
}

// Needs showing_ to be set, which DeliverCompletions checks before calling. The id and listener
// are taken out first because the reset and a new Show from the handler would both overwrite them.
void TestModeAdNetwork::Finish() {
    // The screen is the game's again before it hears of it, so the game may show the next
    // advert from its handler.
    std::string id = showing_->adUnitId;
    ListenerRef<AdsShowListener> listener = std::exchange(showListener_, nullptr);
    showing_.reset();
    closeRequested_ = false;
    Report("show_complete", id);
    if (auto* l = listener.Get()) l->OnShowComplete(id, AdsShowCompletionState::Completed);
    LogInfo("test adverts: closed ", id);
    Report("closed", id);
    engine_.Note("advert closed", id);
}

void TestModeAdNetwork::DeliverCompletions() {
    uint64_t now = engine_.time().frameCount;
    // What falls due now; answers to calls made while delivering wait for a later frame.
    auto end =
        std::find_if(pending_.begin(), pending_.end(), [now](auto& p) { return p.due > now; });
    // The due answers move to a list of their own because handlers may queue more, which would
    // invalidate iterators into pending_. An answer queued with 0 frames by a handler therefore
    // waits for the next call.
    std::vector<Pending> due(std::make_move_iterator(pending_.begin()),
                             std::make_move_iterator(end));
    pending_.erase(pending_.begin(), end);
    for (auto& p : due) p.deliver();

    // An advert does not end before its start has been delivered, so the listener hears
    // OnShowStart ahead of OnShowComplete.
    if (!showing_ || !showing_->started) return;
    // Shown in frame 100 with headlessShowFrames at 60, an advert ends by itself from frame 160.
    // When closedByPlayer_ is set the frame count is ignored and only an accepted Close ends it.
    bool byItself =
        !closedByPlayer_ && now >= showing_->shownFrame + uint64_t(settings_.headlessShowFrames);
    if (closeRequested_ || byItself) Finish();
}

}  // namespace hr
