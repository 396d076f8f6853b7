/*
 * Turns bytes into SHA-256 digests, random tokens and their hex or base64url text. The SHA-256
 * functions all go through Digest, and hex output goes through HexInto, so the raw, array and
 * string forms of one input agree. A failure in OpenSSL's hashing or random source is thrown as a
 * runtime_error, so no caller receives a half-made digest or unfilled random bytes.
 */
#include "crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace hoserush::server {

namespace {

void Digest(std::string_view data, unsigned char (&out)[SHA256_DIGEST_LENGTH]) {
    // Fetched once: looking the digest up on every call takes a lock inside OpenSSL, and every
    // request hashes its ticket.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // One context per thread, used again: a context made and freed per call cost as much as
    // the hash of a ticket.
    struct Context {
        // Null when the allocation fails, which every call tests below; the destructor runs when
        // the thread ends, and freeing null does nothing.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    thread_local Context context;
    unsigned int size = 0;
    // The null tests come first so that no OpenSSL call is given a null digest or context. The
    // init starts the reused context afresh, so a call that threw halfway leaves nothing behind
    // for the next one on this thread.
    if (!sha256 || !context.ctx || EVP_DigestInit_ex2(context.ctx, sha256, nullptr) != 1 ||
        EVP_DigestUpdate(context.ctx, data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.ctx, out, &size) != 1 || size != SHA256_DIGEST_LENGTH)
        throw std::runtime_error("SHA-256 failed");
}

// Two digits for each byte of `raw` at `out`.
void HexInto(std::string_view raw, char* out, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // char may be signed: without the cast, 0xE3 would be negative and index before the table.
        // As it is, 0xE3 gives 14 and 3, "e3".
        const auto c = static_cast<unsigned char>(raw[i]);
        out[2 * i] = digits[c >> 4];
        out[2 * i + 1] = digits[c & 15];
    }
}

}  // namespace

std::string Sha256(std::string_view data) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    Digest(data, out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

HexDigest Sha256HexDigest(std::string_view data) {
    unsigned char raw[SHA256_DIGEST_LENGTH];
    Digest(data, raw);
    HexDigest out;
    HexInto(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw), out.data(), false);
    return out;
}

std::string Sha256Hex(std::string_view data) {
    const HexDigest hex = Sha256HexDigest(data);
    return std::string(hex.data(), hex.size());
}

std::string RandomBytes(std::size_t n) {
    std::string out(n, '\0');
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("secure random source failed");
    return out;
}

std::string RandomToken(std::size_t bytes) {
    return Base64Url(RandomBytes(bytes));
}

std::string Base64Url(std::string_view raw) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The unpadded length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
    out.reserve((raw.size() * 4 + 2) / 3);
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(raw[k]); };
    // Written as an addition because size() - 2 would wrap around for inputs of less than two
    // bytes.
    for (; i + 2 < raw.size(); i += 3) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over fills two characters and two bytes fill three, the missing low bits being
    // zero: a lone 0xFF gives indexes 63 and 48, "_w".
    if (raw.size() - i == 1) {
        unsigned v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (raw.size() - i == 2) {
        unsigned v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string Hex(std::string_view raw, bool upper) {
    std::string out(raw.size() * 2, '\0');
    HexInto(raw, out.data(), upper);
    return out;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    // The sizes must be compared first: CRYPTO_memcmp reads a.size() bytes from both sides and
    // would run past the end of a shorter b.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace hoserush::server
