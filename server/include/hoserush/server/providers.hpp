#pragma once
// Outside services behind small interfaces: the sandbox ones ship now, real ones slot in later.
// Every call may block on the network; the server never holds a store lock while calling them.
#include <cstdint>
#include <string>

namespace hoserush::server {

// What an outside service said about a transfer. Only its own word settles one: a timeout, a
// dropped connection or a server error means "Unknown", and the transfer is asked about again.
enum class TransferAnswer { Done, Refused, Unknown };

// Pays sats to a linked ZEBEDEE account.
class PayoutProvider {
public:
    struct Request {
        std::string player_id;
        std::string gamertag;
        std::int64_t amount_sats = 0;
        // Unique per payout. The provider must pay a reference at most once: a repeat answers
        // as the first request did, which is how a payout whose answer was lost is settled.
        std::string reference;
    };
    struct Result {
        TransferAnswer answer = TransferAnswer::Unknown;
        std::string provider_reference;
        std::string error;  // for the log and the player's message; never a secret
    };
    virtual ~PayoutProvider() = default;
    virtual Result Pay(const Request& request) = 0;
};

// Exchanges an OAuth authorization code (PKCE) for the account's e-mail and gamer tag.
class IdentityProvider {
public:
    struct Exchange {
        std::string client_id;
        std::string code_verifier;
        std::string grant_type;
        std::string redirect_uri;
        std::string code;
    };
    struct Result {
        bool ok = false;
        std::string email;
        std::string gamertag;
        std::string error;
    };
    virtual ~IdentityProvider() = default;
    virtual Result ExchangeCode(const Exchange& exchange) = 0;
};

// The maker's wallet service: checks a wallet token and deposits into the wallet behind it.
class WalletProvider {
public:
    struct Account {
        bool ok = false;
        std::string account_id;
        std::string error;
    };
    struct Deposit {
        TransferAnswer answer = TransferAnswer::Unknown;
        std::string provider_reference;
        std::string error;
    };
    virtual ~WalletProvider() = default;
    virtual Account CheckToken(const std::string& token) = 0;
    // Books `reference` at most once; a repeat answers as the first did.
    virtual Deposit MakeDeposit(const std::string& token, const std::string& symbol,
                                std::int64_t amount, const std::string& reference) = 0;
    // Whether a deposit with this reference was booked (Done) or not (Refused), with the app's
    // key alone: a deposit left open by a restart no longer has the player's wallet token.
    virtual Deposit FindDeposit(const std::string& reference) = 0;
};

}  // namespace hoserush::server
