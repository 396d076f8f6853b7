/*
 * Runs a small HTTP or HTTPS server on a free loopback port and hands each parsed request to a
 * test's handler. One thread polls for connections and gives each its own thread, which reads
 * requests in turn, calls the handler and writes either a whole response or a chunked one. Threads
 * share the stop flag and the mutex-guarded connection list. Teardown must release held handlers
 * first, then stop accepting, then wake and join the connection threads.
 */
#include "fake_http.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <thread>

namespace hrtest {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::beast::error_code;

namespace {

// A self-signed certificate for localhost and 127.0.0.1, made fresh: no file of keys in the tree.
std::pair<X509*, EVP_PKEY*> SelfSigned() {
    // The caller owns both returned pointers and must free them.
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extension added below.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago to an hour ahead; the past hour tolerates small clock differences,
    // and a run longer than the hour ahead would outlive the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // X509_add_ext stores a copy, so the original extension is still ours to free.
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers every field set above.
    X509_sign(cert, key, EVP_sha256());
    return {cert, key};
}

std::unique_ptr<net::ssl::context> SelfSignedContext() {
    auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    auto [cert, key] = SelfSigned();
    bool ok = SSL_CTX_use_certificate(context->native_handle(), cert) == 1 &&
              SSL_CTX_use_PrivateKey(context->native_handle(), key) == 1;
    // The context holds its own references after the calls above, so ours are dropped here, before
    // the throw, on success and failure alike.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("the fake could not take its certificate");
    return context;
}

FakeRequest ToFake(const http::request<http::string_body>& req) {
    FakeRequest in;
    in.method = std::string(req.method_string());
    in.target = std::string(req.target());
    // "/a?b=1" gives "/a"; without a '?' find returns npos and substr keeps the whole target.
    in.path = in.target.substr(0, in.target.find('?'));
    for (const auto& field : req)
        in.headers.emplace(std::string(field.name_string()), std::string(field.value()));
    in.body = req.body();
    return in;
}

}  // namespace

void WriteSelfSignedCertificate(const std::string& certificate_path, const std::string& key_path) {
    auto [cert, key] = SelfSigned();
    FILE* c = std::fopen(certificate_path.c_str(), "w");
    FILE* k = std::fopen(key_path.c_str(), "w");
    // The null cipher writes the key unencrypted, so it loads without a passphrase.
    const bool ok = c && k && PEM_write_X509(c, cert) == 1 &&
                    PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("cannot write the certificate to " + certificate_path);
}

// A missing header and an empty one both come back as an empty string.
std::string FakeRequest::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void FakeResponse::SetContent(std::string content, const std::string& content_type) {
    body = std::move(content);
    // emplace does not overwrite an existing entry, so an earlier Content-Type has to go first.
    headers.erase("Content-Type");
    headers.emplace("Content-Type", content_type);
}

// Blocking sockets, a thread per connection: the loop stays as plain as the fakes' handlers.
struct FakeHttp::Loop {
    struct Connection {
        explicit Connection(net::io_context& io) : socket(io) {}
        tcp::socket socket;  // open until the connection is joined, so its number stays its own
        std::thread thread;
        // Set by the connection's thread as its last act, telling Accept that a join will not wait
        // long.
        std::atomic<bool> done{false};
    };

    Loop(FakeHttp& owner, Handler handler, bool tls)
        : owner(owner), handler(std::move(handler)), acceptor(io) {
        if (tls) ssl = SelfSignedContext();
        // Port 0 lets the system pick a free one. The real number is read back after the bind, and
        // the socket already listens when the constructor returns, so clients can connect at once.
        tcp::endpoint loopback(net::ip::make_address("127.0.0.1"), 0);
        acceptor.open(loopback.protocol());
        acceptor.bind(loopback);
        acceptor.listen(64);
        // A connection may vanish between poll and accept; a blocking accept would then wait with
        // the mutex held.
        acceptor.non_blocking(true);
        port = acceptor.local_endpoint().port();
        accepting = std::thread([this] { Accept(); });
    }

    ~Loop() {
        stop = true;
        // Joined before the list is walked, so no connection can be added after the shutdowns
        // below.
        accepting.join();
        std::lock_guard lock(mutex);
        // Shutdown wakes threads blocked in a read or write while keeping the descriptor open, so
        // its number cannot be reused under them.
        for (auto& c : connections) ::shutdown(c.socket.native_handle(), SHUT_RDWR);
        for (auto& c : connections) c.thread.join();
    }

    void Accept() {
        while (!stop) {
            pollfd p{acceptor.native_handle(), POLLIN, 0};
            // The 20 ms timeout is how soon the loop notices `stop` when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            std::lock_guard lock(mutex);
            connections.remove_if([](Connection& c) {
                const bool done = c.done;  // read once: it may turn true meanwhile
                if (done) c.thread.join();
                return done;
            });
            // List elements keep their address as others come and go, so the thread may hold a
            // reference to its own.
            Connection& c = connections.emplace_back(io);
            error_code ec;
            acceptor.accept(c.socket, ec);
            if (ec) {
                connections.pop_back();
                continue;
            }
            c.socket.set_option(tcp::no_delay(true), ec);
            const int peer = c.socket.remote_endpoint(ec).port();
            c.thread = std::thread([this, &c, peer] {
                if (ssl) {
                    // The TLS stream only borrows the socket, so the shutdown after it works alike
                    // for both kinds of connection.
                    net::ssl::stream<tcp::socket&> stream(c.socket, *ssl);
                    error_code ec;
                    stream.handshake(net::ssl::stream_base::server, ec);
                    if (!ec) Serve(stream, peer);
                } else {
                    Serve(c.socket, peer);
                }
                error_code ignored;
                c.socket.shutdown(tcp::socket::shutdown_both, ignored);
                c.done = true;
            });
        }
    }

    template <class Stream>
    void Serve(Stream& stream, int peer) {
        // Kept across requests, because a read may already have taken in the start of the next
        // one.
        boost::beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each request gets a new one.
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec) return;
            const auto& req = parser.get();
            FakeRequest in = ToFake(req);
            in.peer_port = peer;
            FakeResponse out;
            try {
                handler(owner, in, out);
            } catch (const std::exception& e) {
                // Drops whatever the handler had set before it threw, so the 500 carries only the
                // exception's text.
                out = {};
                out.status = 500;
                out.SetContent(e.what(), "text/plain");
            }
            if (out.chunks) return Trickle(stream, req.version(), out);
            http::response<http::string_body> res;
            res.version(req.version());
            res.result(unsigned(out.status));
            for (const auto& [name, value] : out.headers) res.insert(name, value);
            res.body() = std::move(out.body);
            res.keep_alive(req.keep_alive() && !stop);
            // Sets Content-Length from the body, so it must follow the body's assignment.
            res.prepare_payload();
            http::write(stream, res, ec);
            if (ec || !res.keep_alive()) return;
        }
    }

    // The status and headers at once, then the body in chunks as the handler gives them.
    template <class Stream>
    void Trickle(Stream& stream, unsigned version, FakeResponse& out) {
        http::response<http::empty_body> head;
        head.version(version);
        head.result(unsigned(out.status));
        for (const auto& [name, value] : out.headers) head.insert(name, value);
        head.chunked(true);
        // Serve returns after a chunked answer, so the client is told that the connection will
        // close.
        head.keep_alive(false);
        http::response_serializer<http::empty_body> serializer(head);
        error_code ec;
        http::write_header(stream, serializer, ec);
        std::string piece;
        while (!ec && !stop && out.chunks(piece)) {
            // A chunk of size zero marks the end of the body, so an empty piece is skipped rather
            // than sent. A piece filled by the call that returns false is not sent either.
            if (!piece.empty()) net::write(stream, http::make_chunk(net::buffer(piece)), ec);
            piece.clear();
        }
        if (!ec) net::write(stream, http::make_chunk_last(), ec);
    }

    FakeHttp& owner;
    Handler handler;
    net::io_context io;  // never run: every call on these sockets blocks
    tcp::acceptor acceptor;
    // Null for plain HTTP; Url and the connection threads choose the scheme by it.
    std::unique_ptr<net::ssl::context> ssl;
    int port = 0;
    std::atomic<bool> stop{false};
    std::thread accepting;
    std::mutex mutex;
    std::list<Connection> connections;
};

FakeHttp::FakeHttp(Handler handler, bool tls)
    : loop_(std::make_unique<Loop>(*this, std::move(handler), tls)) {}

FakeHttp::~FakeHttp() {
    // A handler waiting in Hold would otherwise keep its thread, and so the join in ~Loop, until
    // its time ran out.
    Release();
    loop_.reset();
}

int FakeHttp::port() const {
    return loop_->port;
}

std::string FakeHttp::Url(const std::string& path) const {
    return std::string(loop_->ssl ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) +
           path;
}

void FakeHttp::Hold(std::chrono::milliseconds most) {
    std::unique_lock lock(mutex_);
    // Ends at the release or after `most`, whichever comes first. `released_` is not reset here,
    // so holds after a release return at once.
    cv_.wait_for(lock, most, [this] { return released_.load(); });
}

void FakeHttp::Release() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a waiter cannot check the flag, miss the notification and then
        // sleep.
        released_ = true;
    }
    cv_.notify_all();
}

}  // namespace hrtest
