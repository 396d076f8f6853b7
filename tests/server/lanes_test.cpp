// Where requests over HTTP are handled: nothing that waits (a commit, an outside service) holds
// a serving thread, so reads stay fast while writes queue and providers stall.
#include <gtest/gtest.h>

#include "api.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using hoserush::server::HttpRequest;
using hoserush::server::Lane;
using hoserush::server::LaneOf;

TEST(Lanes, ReadsServeInPlaceWhileWritesAndOutsideCallsGoToTheirPools) {
    struct Case {
        const char* method;
        const char* target;
        Lane lane;
    };
    const Case cases[] = {
        {"POST", "/v1/functions/GetBalance", Lane::Serving},
        {"POST", "/v1/functions/getPoints", Lane::Serving},
        {"POST", "/v1/functions/no-such-function", Lane::Serving},
        {"GET", "/v1/leaderboards/PlayerScore?count=50", Lane::Serving},
        {"GET", "/v1/payouts", Lane::Serving},
        {"GET", "/rtdb/firefan.json", Lane::Serving},
        {"POST", "/v1/functions/UpdateBalance", Lane::Writes},
        {"POST", "/v1/functions/with%64raw", Lane::Writes},
        {"POST", "/v1/login/custom-id", Lane::Writes},
        {"POST", "/v1/statistics", Lane::Writes},
        {"PUT", "/rtdb/firefan.json", Lane::Writes},
        {"GET", "/dev/wallet/login?apiKey=k", Lane::Writes},
        {"POST", "/v1/functions/getUserData", Lane::Outside},
        {"POST", "/v1/functions/UserWithdraw?x=1", Lane::Outside},
    };
    for (const Case& c : cases) {
        HttpRequest request{c.method, c.target, {}, ""};
        EXPECT_EQ(LaneOf(request), c.lane) << c.method << " " << c.target;
    }
}

}  // namespace
}  // namespace hrtest
