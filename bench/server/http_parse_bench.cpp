// What reading one request costs: the serving core's parser against Boost.Beast's
// `request_parser`, from the bytes a client sent to the `HttpRequest` the router gets. Two
// requests: the game's usual call (a function with its ticket and a small JSON body) and a
// browser-like head of about 2 KB (the development login's pages), argument `browser_page` 0 and 1.
#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>

#include "hoserush/server/server.hpp"
#include "http/http_message.hpp"

namespace {

namespace http = boost::beast::http;
using hoserush::server::HttpRequest;

constexpr std::size_t kMaxHead = 16 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024;

std::string GameCall() {
    const std::string body = R"({"args": {"symbol": "BTC"}})";
    return "POST /v1/functions/GetBalance HTTP/1.1\r\nHost: api.hoserush.example\r\n"
           "User-Agent: hoserush/0.1 libcurl/7.88.1\r\nAccept: */*\r\n"
           "Authorization: Bearer 3q2+7w3q2+7w3q2+7w3q2+7w3q2+7w3q2+7w3q2+7w3q\r\n"
           "Content-Type: application/json\r\nIdempotency-Key: 5f0c6a52-6b1e-4d7e-9d38-2c8f\r\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string BrowserPage() {
    std::string head =
        "GET /dev/zbd/oauth2/authorize?client_id=hoserush-dev&response_type=code&"
        "redirect_uri=hoserush%3A%2F%2Flogin&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSs"
        "tw-cM&code_challenge_method=S256&state=af0ifjsldkj HTTP/1.1\r\n"
        "Host: 127.0.0.1:8080\r\nConnection: keep-alive\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;"
        "q=0.8\r\nAccept-Encoding: gzip, deflate, br\r\nAccept-Language: en-GB,en;q=0.9\r\n"
        "Sec-Fetch-Dest: document\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Site: none\r\n"
        "Sec-Fetch-User: ?1\r\nUpgrade-Insecure-Requests: 1\r\n";
    head += "Cookie: " + std::string(900, 'c') + "\r\n";
    for (int i = 0; i < 8; ++i) head += "X-Forwarded-Hop-" + std::to_string(i) + ": 10.0.0.1\r\n";
    return head + "\r\n";
}

const std::string& Input(const benchmark::State& state) {
    static const std::string inputs[] = {GameCall(), BrowserPage()};
    return inputs[state.range(0)];
}

// As the listener does it: the head read in place, then copied into the request.
void BM_ParseOurs(benchmark::State& state) {
    const std::string& bytes = Input(state);
    for (auto _ : state) {
        std::string_view data = bytes;
        hoserush::server::RequestHead head;
        if (!hoserush::server::ParseRequestHead(data, kMaxHead, kMaxBody, head))
            state.SkipWithError("not whole");
        HttpRequest request;
        request.method = head.method;
        request.target = head.target;
        request.headers.reserve(head.headers.size());
        for (const auto& [k, v] : head.headers) request.headers.emplace_back(k, v);
        request.body = data.substr(head.head_bytes, head.content_length);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseOurs)->ArgName("browser_page")->Arg(0)->Arg(1);

// One parser per request (a Beast parser reads one message), the message copied the same way.
void BM_ParseBeast(benchmark::State& state) {
    const std::string& bytes = Input(state);
    for (auto _ : state) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxHead);
        parser.body_limit(kMaxBody);
        parser.eager(true);
        boost::beast::error_code ec;
        parser.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
        if (ec || !parser.is_done()) state.SkipWithError("not whole");
        auto& message = parser.get();
        HttpRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message)
            request.headers.emplace_back(field.name_string(), field.value());
        request.body = std::move(message.body());
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBeast)->ArgName("browser_page")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
