#include "api/operator_endpoints.hpp"

#include <limits>

#include "timeutil.hpp"

namespace hoserush::server {
namespace {

// The verifiers on the page: those that claimed within the hour, the latest first, so that the
// page stays short however many names a key holder makes up.
constexpr std::int64_t kVerifiersShownFor = 3600 * 1000;
constexpr std::int64_t kMostVerifiersShown = 100;

HttpResponse Text(int status, std::string body, const char* type = "text/plain; charset=utf-8") {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", type);
    r.headers.emplace_back("Cache-Control", "no-store");
    r.body = std::move(body);
    return r;
}

// A load balancer takes an instance out on anything but 200; the reason is for the operator.
HttpResponse Ready(Core& core) {
    if (core.draining.load()) return Text(503, "draining");
    try {
        core.store->Read([](Tx& tx) { tx.FindPlayer(""); });
    } catch (const std::exception&) {
        return Text(503, "store not answering");
    }
    // Reads pass on a full disk; a write that failed since commits were last seen to hold keeps
    // the instance out until one holds again.
    if (!core.store->CommitsProven() && !core.store->ProveCommits(ToMillis(core.Now())))
        return Text(503, "store cannot commit");
    return Text(200, "ready");
}

HttpResponse MetricsPage(Core& core, const RequestView& request) {
    RequireOperator(core, request);
    std::optional<std::int64_t> pending, waiting;
    std::vector<VerifierGauge> verifiers;
    const std::int64_t now_ms = ToMillis(core.Now());
    try {
        core.store->Read([&](Tx& tx) {
            pending = tx.PendingPayouts();
            waiting = tx.RunsAwaitingVerdict(0, std::numeric_limits<std::int64_t>::max());
            verifiers.clear();
            for (const VerifierRecord& v :
                 tx.Verifiers(now_ms - kVerifiersShownFor, now_ms, kMostVerifiersShown))
                verifiers.push_back({v.name, v.leases, v.lapses});
        });
    } catch (const std::exception&) {
        // Counted as a store error; the rest of the page still tells the operator something.
    }
    return Text(200, core.metrics.Render(pending, waiting, verifiers),
                "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace

std::optional<HttpResponse> RouteOperatorEndpoints(Core& core, const RequestView& request) {
    const auto& s = request.segments;
    if (s.size() != 1 || (s[0] != "health" && s[0] != "ready" && s[0] != "metrics"))
        return std::nullopt;
    const std::string& method = request.raw.method;
    if (method != "GET" && method != "HEAD") {
        HttpResponse r = ErrorResponse(405, "method_not_allowed", "Use GET here.");
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (s[0] == "health") return Text(200, "ok");
    if (s[0] == "ready") return Ready(core);
    return MetricsPage(core, request);
}

}  // namespace hoserush::server
