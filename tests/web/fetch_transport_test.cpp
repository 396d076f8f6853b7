// The page's fetch transport under node (whose fetch is the browser's API) against a real
// hoserush-server, a port where nothing listens and a socket that never answers. The steps run
// one after the other, a frame every few milliseconds as in the page; each failure is one line
// on stderr and the status is 1.
// Usage: node fetch_transport_test.js SERVER_URL SILENT_PORT CLOSED_PORT ODD_PORT
#include <emscripten.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/web/fetch_transport.hpp"
#include "platform/component.hpp"
#include "platform/engine.hpp"
#include "platform/http.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// Counts failed checks over the whole run; Run::Frame turns it into the final line and the exit
// status.
int failures = 0;
// A failed check is only counted and printed. The calling step goes on, so code that relies on the
// checked condition must test it again itself.
void Expect(bool ok, const std::string& what) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "FAILED: %s\n", what.c_str());
}

// Records the frame of its last LateUpdate, so a handler can tell where in the frame it runs.
class FrameProbe : public Component {
    HR_COMPONENT(FrameProbe)
public:
    // Frame number at the probe's last LateUpdate. It equals the engine's frameCount only once
    // LateUpdate has run in the current frame; earlier in that frame it still holds an older
    // number.
    uint64_t lateFrame = 0;
    void LateUpdate() override { lateFrame = engine().time().frameCount; }
};

HttpRequest Request(HttpMethod method, std::string url, std::string body = {},
                    HttpHeaders headers = {}) {
    HttpRequest r;
    r.method = method;
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

// A step is called every frame until it says it is done; the engine steps a frame between
// calls unless the step steps it itself.
struct Step {
    // Printed when the step runs out of time, so it should tell the steps apart.
    std::string name;
    // Called once per Run::Frame until it returns true, so it must not block. What it has to
    // remember between calls lives behind the shared pointers its lambda captures.
    std::function<bool()> done;
    // When true, Run::Frame never steps the engine for this step, and the step must call
    // engine.Step itself if it needs a frame.
    bool stepsFrames = false;
};

// Holds the engine and the queue of steps. http and probe stay null until main sets them, which
// has to happen before the first Frame.
struct Run {
    Run(std::string base, std::string silent, std::string closed, std::string odd)
        : base(std::move(base)),
          silent(std::move(silent)),
          closed(std::move(closed)),
          odd("http://127.0.0.1:" + std::move(odd)) {}
    std::string base, silent, closed, odd;
    Engine engine;
    HttpClient* http = nullptr;
    Object owner;
    FrameProbe* probe = nullptr;
    std::deque<Step> steps;
    // Milliseconds from emscripten_get_now at the current step's first call; 0 means its clock has
    // not started.
    double stepStarted = 0;

    // Sends through the engine's client; `got` holds the answer once `calls` is above 0.
    struct Exchange {
        // A count rather than a flag, so that an answer handed over twice would show.
        int calls = 0;
        HttpResponse got;
    };
    // The handler and the waiting step share the Exchange, so an answer that comes after its step
    // was given up still has somewhere to be written. Without `from`, the request belongs to
    // `owner`, which lives as long as the Run.
    std::shared_ptr<Exchange> Send(HttpRequest request, const Object* from = nullptr) {
        auto e = std::make_shared<Exchange>();
        http->Send(from ? *from : owner, std::move(request), [e](const HttpResponse& r) {
            ++e->calls;
            e->got = r;
        });
        return e;
    }

    void Frame();
    void AddExchanges();
    void AddCompletionStep();
    void AddFailures();
};

void Run::AddExchanges() {
    const HttpHeaders jsonType{{"Content-Type", "application/json"}};
    // Starts as the plain JSON headers and gains the ticket in the login step. The later steps
    // read it through the shared pointer when they send, not when they are queued, so login has to
    // stay first in the queue.
    auto auth = std::make_shared<HttpHeaders>(jsonType);
    // The outer pointer is shared by every copy of the step's function; the inner one stays null
    // until the request is sent, which is how the step knows to send just once.
    auto login = std::make_shared<std::shared_ptr<Exchange>>();
    steps.push_back(
        {"login", [this, login, auth, jsonType] {
             if (!*login)
                 *login = Send(Request(HttpMethod::Post, base + "/v1/login/custom-id",
                                       R"({"custom_id": "device-fetch", "create_account": true})",
                                       jsonType));
             if ((*login)->calls == 0) return false;
             const HttpResponse& r = (*login)->got;
             Expect(r.status == 200,
                    "login: status " + std::to_string(r.status) + " " + r.error + " " + r.body);
             // Guarded because Expect does not stop the step: this parse throws on a body that is
             // not JSON. After a failed login the cases that need a ticket go out without one and
             // fail by their own status.
             if (r.status == 200)
                 auth->emplace_back(
                     "Authorization",
                     "Bearer " + json::parse(r.body)["session_ticket"].get<std::string>());
             return true;
         }});

    struct Case {
        HttpMethod method;
        std::string path, body;
        // Chooses between the shared headers with the ticket and the plain JSON ones.
        bool withTicket;
        int status;
        std::string field, value;  // a field of the answer and its value
        // An empty name skips the header check.
        std::string header, headerValue;
    };
    // Static because the queued steps keep references to these rows and run long after this
    // function has returned. The order matters too: the PUT sets the display name that the
    // following GET reads back.
    static const Case cases[] = {
        {HttpMethod::Get, "/api/ip", "", false, 200, "timezone", "Etc/UTC", "Content-Type",
         "application/json; charset=utf-8"},
        {HttpMethod::Put, "/v1/account/display-name", R"({"display_name": "Hosemaster"})", true,
         200, "display_name", "Hosemaster", "", ""},
        {HttpMethod::Get, "/v1/account", "", true, 200, "display_name", "Hosemaster", "", ""},
        {HttpMethod::Get, "/v1/account", "", false, 401, "error", "unauthorized", "", ""},
        {HttpMethod::Post, "/v1/account", "{}", true, 405, "error", "method_not_allowed", "allow",
         "GET"},
        {HttpMethod::Get, "/v1/no-such-thing", "", true, 404, "error", "not_found", "", ""},
    };
    for (const Case& c : cases) {
        auto sent = std::make_shared<std::shared_ptr<Exchange>>();
        const std::string name = std::string(HttpMethodName(c.method)) + " " + c.path;
        steps.push_back({name, [this, &c, sent, auth, jsonType, name] {
                             // The first call sends and later calls only poll. The headers are
                             // picked here, after login has finished.
                             if (!*sent)
                                 *sent = Send(Request(c.method, base + c.path, c.body,
                                                      c.withTicket ? *auth : jsonType));
                             if ((*sent)->calls == 0) return false;
                             const HttpResponse& r = (*sent)->got;
                             Expect(r.answered(), name + ": no answer: " + r.error);
                             Expect(r.status == c.status,
                                    name + ": status " + std::to_string(r.status) + " " + r.body);
                             // Parsing without exceptions gives a value that is no object when the
                             // body is not JSON. The is_object test then short-circuits, so
                             // value() is not called on it and the body is printed as a failure.
                             json body = json::parse(r.body, nullptr, false);
                             Expect(body.is_object() && body.value(c.field, "") == c.value,
                                    name + ": " + c.field + " in " + r.body);
                             if (!c.header.empty())
                                 Expect(
                                     r.Header(c.header) == c.headerValue,
                                     name + ": " + c.header + " is '" + r.Header(c.header) + "'");
                             return true;
                         }});
    }
}

// An answer that is in waits for the frame's completion step (after LateUpdate), and one whose
// owner went meanwhile is never handed over.
void Run::AddCompletionStep() {
    auto e = std::make_shared<std::shared_ptr<Exchange>>();
    auto goneCalls = std::make_shared<int>(0);
    auto handlerFrames = std::make_shared<std::pair<uint64_t, uint64_t>>();
    steps.push_back({"answers wait for the completion step",
                     [=, this] {
                         // Both requests go out in the first call, with no frame between them.
                         if (!*e) {
                             *e = std::make_shared<Exchange>();
                             // Sent directly rather than through Send, because this handler also
                             // has to note the frame it runs in.
                             http->Send(
                                 owner, Request(HttpMethod::Get, base + "/api/ip"),
                                 [=, this](const HttpResponse& r) {
                                     ++(*e)->calls;
                                     (*e)->got = r;
                                     *handlerFrames = {engine.time().frameCount, probe->lateFrame};
                                 });
                             // The owner is destroyed right after its request is sent, so the
                             // answer arrives for an object that no longer exists. Its handler
                             // must leave goneCalls at 0.
                             auto gone = std::make_unique<Object>();
                             http->Send(*gone, Request(HttpMethod::Get, base + "/api/ip"),
                                        [=](const HttpResponse&) { ++*goneCalls; });
                             gone.reset();
                         }
                         // No frame is stepped until both answers are in.
                         if (http->transport().Waiting() < 2) return false;
                         // Waiting counts answers the transport holds and nobody has collected.
                         // Had the engine stepped meanwhile, one answer could have been taken
                         // early and the count might never reach 2, which is why this step has
                         // stepsFrames set.
                         Expect((*e)->calls == 0, "an answer that is in waits for the frame");
                         engine.Step(1.0 / 60);
                         Expect((*e)->calls == 1, "the frame hands the answer over once");
                         // Both numbers were taken inside the handler. Had it run before
                         // LateUpdate, the probe would still show an earlier frame.
                         Expect(handlerFrames->first == handlerFrames->second,
                                "the handler runs after the frame's LateUpdate");
                         Expect((*e)->got.status == 200, "the answer is the server's");
                         Expect(*goneCalls == 0, "a handler whose owner is gone is never called");
                         Expect(http->inFlight() == 0, "nothing is left in flight");
                         return true;
                     },
                     true});
}

// What fails comes back as its kind, in arrival order, with a reason that names no address.
void Run::AddFailures() {
    // Two transports, each with one limit tightened: one gives up after 400 ms, the other takes at
    // most 16 bytes. Keeping them apart stops the size limit from spoiling the cases that expect
    // another outcome.
    HttpSettings quick;
    quick.totalTimeout = std::chrono::milliseconds(400);
    HttpSettings small;
    small.maxAnswerBytes = 16;
    struct Case {
        const char* what;
        bool small;  // on the transport that takes 16 bytes at most
        HttpMethod method;
        std::string url;
        HttpHeaders headers;
        HttpFailure failure;
    };
    // A row's index is also its request id, on whichever transport it runs. The silent socket must
    // stay at index 0, since the arrival order check looks for that id.
    auto cases = std::make_shared<std::vector<Case>>(std::vector<Case>{
        {"a socket that never answers",
         false,
         HttpMethod::Get,
         "http://127.0.0.1:" + silent + "/x",
         {},
         HttpFailure::Timeout},
        {"the server", false, HttpMethod::Get, base + "/api/ip", {}, HttpFailure::None},
        {"a port where nothing listens",
         false,
         HttpMethod::Post,
         "http://127.0.0.1:" + closed + "/x",
         {},
         HttpFailure::Unreachable},
        {"a header with a line break",
         false,
         HttpMethod::Get,
         base + "/api/ip",
         {{"X-Bad", "a\r\nInjected: yes"}},
         HttpFailure::Other},
        {"a connection closed before the status",
         false,
         HttpMethod::Get,
         odd + "/reset",
         {},
         HttpFailure::Dropped},
        {"a body broken off after the status",
         false,
         HttpMethod::Get,
         odd + "/broken",
         {},
         HttpFailure::Other},
        {"a length over the largest answer",
         true,
         HttpMethod::Get,
         base + "/api/ip",
         {},
         HttpFailure::TooLarge},
        {"chunks past the largest answer",
         true,
         HttpMethod::Get,
         odd + "/chunked",
         {},
         HttpFailure::TooLarge},
    });
    // Builds each transport in place from its own settings, so neither has to be copied or moved.
    auto transports = std::make_shared<std::pair<web::FetchTransport, web::FetchTransport>>(
        std::piecewise_construct, std::forward_as_tuple(quick), std::forward_as_tuple(small));
    auto started = std::make_shared<bool>(false);
    steps.push_back(
        {"failures", [=, this] {
             auto& [quickTransport, smallTransport] = *transports;
             if (!*started) {
                 *started = true;
                 // All cases start together and go straight to the transports, past HttpClient, so
                 // the raw failure kinds can be compared. Ids 0 to 5 go to the quick transport, 6
                 // and 7 to the small one.
                 for (std::size_t i = 0; i < cases->size(); ++i) {
                     const Case& c = (*cases)[i];
                     (c.small ? smallTransport : quickTransport)
                         .Start(i, Request(c.method, c.url, c.method == HttpMethod::Get ? "" : "{}",
                                           c.headers));
                 }
             }
             // Done when the two add up to every case, here 6 + 2 = 8. Nothing is collected before
             // that, so the count cannot drop back.
             if (quickTransport.Waiting() + smallTransport.Waiting() < cases->size()) return false;
             auto answers = quickTransport.Collect();
             Expect(quickTransport.Waiting() == 0, "Collect takes every answer");
             // Only the 400 ms limit ends the silent request, while the others settle sooner. This
             // has to be checked before the small transport's answers are appended, which would
             // put another id at the back.
             Expect(answers.back().first == 0, "the silent socket's answer comes last");
             for (auto& answer : smallTransport.Collect()) answers.push_back(std::move(answer));
             for (auto& [id, r] : answers) {
                 const Case& c = (*cases)[id];
                 const std::string what = std::string(c.what) + ": ";
                 Expect(r.failure == c.failure, what + HttpFailureName(r.failure) + ", not " +
                                                    HttpFailureName(c.failure) + ": " + r.error);
                 // The conditional splits the check: an answer must be a 200, and a failure must
                 // carry neither status nor body. So a body broken off after its status has to
                 // come back with status 0 and no bytes, not as a partial answer.
                 Expect(r.answered() ? r.status == 200 : r.status == 0 && r.body.empty(),
                        what + "status " + std::to_string(r.status) + " with " +
                            std::to_string(r.body.size()) + " bytes");
                 Expect(r.answered() || !r.error.empty(), what + "no reason");
                 Expect(r.error.find("127.0.0.1") == std::string::npos &&
                            r.error.find(closed) == std::string::npos &&
                            r.error.find(silent) == std::string::npos,
                        what + "the reason names the address: " + r.error);
                 // The lower bound matches the 400 ms limit: a timeout reported sooner did not
                 // wait its time.
                 if (c.failure == HttpFailure::Timeout)
                     Expect(r.seconds >= 0.4, what + "after " + std::to_string(r.seconds) + " s");
             }
             return true;
         }});
}

// One turn of the main loop: runs the front step once, then either drops it or steps the engine.
// It reports and exits once the queue is empty.
void Run::Frame() {
    if (steps.empty()) {
        std::printf("%s\n", failures ? "fetch transport: FAILED" : "fetch transport: ok");
        // The main loop keeps the runtime alive, so the program has to be ended explicitly for
        // node to get a status.
        emscripten_force_exit(failures ? 1 : 0);
        return;
    }
    const double now = emscripten_get_now();
    if (stepStarted == 0) stepStarted = now;
    // A reference into the queue, valid only until pop_front; the name and stepsFrames are read
    // before that or on the branch that does not pop.
    Step& step = steps.front();
    bool done = step.done();
    // Only turns a hang into a failure; no step takes more than a second when it works.
    if (!done && now - stepStarted > 20000) {
        // A step that hangs is counted as failed and dropped, and the steps after it still run.
        Expect(false, step.name + ": no answer came");
        done = true;
    }
    if (done) {
        steps.pop_front();
        // Restarts the clock for the next step, which gets its first call on the next turn.
        stepStarted = 0;
    } else if (!step.stepsFrames) {
        engine.Step(1.0 / 60);
    }
}

// Global because the main loop callback is a plain function pointer and can capture nothing.
Run* run = nullptr;

}  // namespace

int main(int argc, char** argv) {
    // The program name and four arguments. Status 2 keeps wrong usage apart from failed checks,
    // which give 1.
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: node fetch_transport_test.js SERVER_URL SILENT_PORT CLOSED_PORT "
                     "ODD_PORT\n");
        return 2;
    }
    // Allocated on the heap and never deleted, since the main loop goes on using it after main's
    // own code is done.
    run = new Run(argv[1], argv[2], argv[3], argv[4]);
    run->http = &HttpClient::Install(run->engine, std::make_unique<web::FetchTransport>());
    run->probe = run->engine.CreateObject("probe")->AddComponent<FrameProbe>();
    // The queue runs in this order. The exchanges come first because they open with the login.
    run->AddExchanges();
    run->AddCompletionStep();
    run->AddFailures();
    // A rate of 0 leaves the pace to the environment's frame callback. The last argument makes the
    // call not return, so nothing placed after it would run.
    emscripten_set_main_loop([] { run->Frame(); }, 0, 1);
}
