// The wallet's formats on their own: the wallet app's deep link, the wallet service's return
// address and its JSON result, and the amount checks with the texts the player sees.
#include <gtest/gtest.h>

#include "wallet/amount_check.hpp"
#include "wallet/connect_result.hpp"
#include "wallet/wallet_links.hpp"

using namespace hr;

namespace {

// The amount goes into the link as typed text, percent-encoded but not checked for being a number;
// a space becomes %20, and an empty amount keeps its key.
TEST(WalletLinks, TheDeepLinkCarriesTheAmountEncodedAndTheFixedClientId) {
    struct Case {
        const char* amount;
        const char* currency;
        const char* link;
    } cases[] = {
        {"2500", "SATS",
         "android-app://com.mavrelsoft.zelnarwallet/withdraw?amount=2500&symbol=SATS&clientId=led"},
        {"1.5", "SAT",
         "android-app://com.mavrelsoft.zelnarwallet/withdraw?amount=1.5&symbol=SAT&clientId=led"},
        {"", "ZLR",
         "android-app://com.mavrelsoft.zelnarwallet/withdraw?amount=&symbol=ZLR&clientId=led"},
        // A typed "&" cannot add a key: the wallet app reads one amount and the fixed client id.
        {"5&clientId=evil", "SAT",
         "android-app://com.mavrelsoft.zelnarwallet/withdraw?amount=5%26clientId%3Devil&symbol=SAT"
         "&clientId=led"},
        {"1 000", "SAT",
         "android-app://com.mavrelsoft.zelnarwallet/"
         "withdraw?amount=1%20000&symbol=SAT&clientId=led"},
    };
    for (const Case& c : cases) EXPECT_EQ(WalletAppDeepLink(c.amount, c.currency), c.link);
}

// The base address may end in a slash or not: "/dev/wallet/" still gives "/dev/wallet/login", with
// a single slash before "login".
TEST(WalletLinks, TheLoginAddressNamesTheKeyAndTheReturnAddress) {
    EXPECT_EQ(WalletLoginAddress("https://wallet.example", "k3y", "hoserush"),
              "https://wallet.example/login?apiKey=k3y&redirectUrl=app://hoserush/connect");
    EXPECT_EQ(WalletLoginAddress("http://127.0.0.1:8080/dev/wallet/", "k", "hr"),
              "http://127.0.0.1:8080/dev/wallet/login?apiKey=k&redirectUrl=app://hr/connect");
}

TEST(WalletLinks, InAPageTheWalletComesBackToThePageApartFromTheLogin) {
    const std::string page = "https://play.example/";
    // With a page given, the return address is itself an address with a query, so it is encoded
    // whole: its "?" becomes %3F and its "=" %3D, and the login address keeps just its own two
    // keys.
    EXPECT_EQ(WalletLoginAddress("https://wallet.example", "k3y", "hoserush", page),
              "https://wallet.example/login?apiKey=k3y&redirectUrl="
              "https%3A%2F%2Fplay.example%2F%3Ffrom%3Dwallet");
    const std::string json = R"({"success":true,"data":{"email":"a@b.c","token":"t"}})";
    const std::string encoded = PercentEncode(json);
    EXPECT_EQ(ConnectResultOf(page + "?from=wallet&result=" + encoded, "hoserush", page), json);
    // Refused in turn: the return of another login, another host, the app's own link although a
    // page is in use, and a wallet return that brings no result.
    for (std::string other : {page + "?from=zbd&code=1&state=2&result=" + encoded,
                              "https://other.example/?from=wallet&result=" + encoded,
                              "app://hoserush/connect?result=" + encoded, page + "?from=wallet"})
        EXPECT_FALSE(ConnectResultOf(other, "hoserush", page).has_value()) << other;
}

TEST(WalletLinks, OnlyTheConnectReturnOfThisAppGivesAResult) {
    const std::string json =
        R"({"success":true,"message":"Connected","data":{"email":"a@b.c","token":"t"}})";
    const std::string encoded = PercentEncode(json);
    EXPECT_EQ(ConnectResultOf("app://hoserush/connect?result=" + encoded, "hoserush"), json);
    // The result may stand behind other keys, and a fragment after it is cut off before decoding;
    // otherwise "#top" would end up in the JSON.
    EXPECT_EQ(ConnectResultOf("app://hoserush/connect?x=1&result=" + encoded + "#top", "hoserush"),
              json);
    // The near misses: another app's name, a path that merely begins with "connect", another
    // scheme, an escape that is not hex, an escape cut short, and no query at all.
    for (std::string other :
         {"app://other/connect?result=" + encoded, "app://hoserush/connectx?result=" + encoded,
          std::string("hoserush://zbd/callback?code=1&state=2"),
          std::string("app://hoserush/connect?result=%zz"),
          std::string("app://hoserush/connect?result=%4"), std::string("app://hoserush/connect")})
        EXPECT_FALSE(ConnectResultOf(other, "hoserush").has_value()) << other;
    EXPECT_FALSE(ConnectResultOf("app:///connect?result=" + encoded, "").has_value())
        << "no app name, no return";
}

// The return value and the success field say different things: the first that the text could be
// read as a record, the second what the wallet answered. A refusal is therefore read with true,
// and its null data leaves the token empty.
TEST(WalletLinks, TheConnectResultIsReadByFieldName) {
    BaseResponse<ConnectionSuccessfulResponse> ok;
    ASSERT_TRUE(ParseConnectResult(
        R"({"success":true,"message":"Connected","data":{"email":"hose@example.com","token":"tok"}})",
        ok));
    EXPECT_TRUE(ok.success);
    EXPECT_EQ(ok.data.email, "hose@example.com");
    EXPECT_EQ(ok.data.token, "tok");

    BaseResponse<ConnectionSuccessfulResponse> refused;
    ASSERT_TRUE(ParseConnectResult(
        R"({"success":false,"message":"This app is not known to the wallet.","data":null})",
        refused));
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "This app is not known to the wallet.");
    EXPECT_EQ(refused.data.token, "");

    // Valid JSON is not enough: the array and the bare string parse but are no record, and the
    // last text breaks off after its key.
    for (const char* broken : {"", "not json", "[1,2]", "\"text\"", "{\"success\":"}) {
        BaseResponse<ConnectionSuccessfulResponse> r;
        EXPECT_FALSE(ParseConnectResult(broken, r)) << broken;
    }
}

TEST(AmountCheck, TextsAndLimitsOfBothCurrencies) {
    // An empty error means the amount is accepted. In the rows with kInvalidInput the amount is a
    // filler that is not compared.
    struct Case {
        const char* text;
        // Chooses the rule and the limit: true checks against the token limit of 50 and allows
        // fractions, false against the balance of 100 in whole sats.
        bool tokens;
        const char* error;
        float amount;
    } cases[] = {
        {"20", false, "", 20},
        {"100", false, "", 100},  // the whole balance passes
        {"101", false, kInsufficientBalance, 101},
        // Sats are whole: a fraction of one is no amount, whatever the balance.
        {"100.5", false, kInvalidInput, 0},
        {"1.5", false, kInvalidInput, 0},
        {".5", false, kInvalidInput, 0},
        {"20.00", false, "", 20},
        {"20.", false, "", 20},
        {"1e2", false, kInvalidInput, 0},
        {"20.50", false, kInvalidInput, 0},
        {"0.5", false, kInvalidInput, 0},  // starts with "0"
        {"0", false, kInvalidInput, 0},
        {".0", false, kInvalidInput, 0},  // past the leading-zero rule, yet nothing to send
        {".00001", false, kInvalidInput, 0},
        {"", false, kInvalidInput, 0},
        {"-5", false, kInvalidInput, 0},
        {"5-", false, kInvalidInput, 0},
        {"led", false, kInvalidInput, 0},
        {"12abc", false, kInvalidInput, 0},
        {"inf", false, kInvalidInput, 0},
        {"nan", false, kInvalidInput, 0},   // would pass every limit
        {"1e40", false, kInvalidInput, 0},  // past a float
        {"50", true, "", 50},               // the token limit, exactly
        {"50.01", true, kInsufficientBalance, 50.01f},
        {".5", true, "", 0.5f},  // tokens keep the float rule
        {"1.5", true, "", 1.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The form is judged before the limit: "100.5" in sats is invalid input, not an
        // insufficient balance, while "101" is well formed and fails on the balance of 100. Zeros
        // after the point add nothing, so "20.00" passes and "20.50" does not.
        AmountCheck check = ValidateWithdrawAmount(c.text, c.tokens, 50.0, 100);
        EXPECT_EQ(check.error, c.error);
        // An amount over the limit is still reported, 101 for "101", so it is compared here as
        // well. The std::string makes this a comparison of the texts and not of two pointers.
        if (*c.error == 0 || std::string(c.error) == kInsufficientBalance) {
            EXPECT_FLOAT_EQ(check.amount, c.amount);
        }
    }
}

TEST(AmountCheck, NumbersAsTheDiagnosticReadsThem) {
    EXPECT_EQ(ParseWholeInt("42"), 42);
    EXPECT_EQ(ParseWholeInt("-7"), -7);
    // One more than the largest 32-bit int, 2147483647: the result is empty and not a wrapped
    // negative number.
    EXPECT_FALSE(ParseWholeInt("2147483648").has_value()) << "past 32 bits";
    EXPECT_FALSE(ParseWholeInt("1.5").has_value());
    EXPECT_EQ(ParseFloatText("1.5"), 1.5f);
    EXPECT_EQ(FloatText(1.5f), "1.5");
    // 0.1f is not exactly 0.1, yet the text is the short form, without the digits a wider print
    // would show; a whole value such as 20 gets no point.
    EXPECT_EQ(FloatText(0.1f), "0.1");
    EXPECT_EQ(FloatText(20.0f), "20");
}

}  // namespace
