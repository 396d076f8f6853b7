// The page's way to the wallet app on Chrome for Android: the withdraw's deep link turned into
// Chrome's intent address, and which browsers take one, by their real user agents.
#include <gtest/gtest.h>

#include "app/web/android_intent.hpp"
#include "wallet/wallet_links.hpp"

using namespace hr;
using hr::web::ChromeIntentAddress;
using hr::web::IsChromeOnAndroid;

namespace {

// The tail is the same for each case, since amount and currency appear only in the query. It is
// spelled out here instead of being built from kWalletPackage and kWalletWithdrawAction, so a
// change to either constant fails the test.
const std::string kIntentEnd =
    "#Intent;scheme=android-app;package=com.mavrelsoft.zelnarwallet;"
    "action=com.mavrelsoft.zelnarwallet.WITHDRAW;end";

// Two steps are checked in turn: WalletAppDeepLink encodes the typed amount, then
// ChromeIntentAddress swaps the scheme for "intent", names the old one in the fragment and leaves
// the query alone. Encoding a second time would turn "1%20000" into "1%2520000".
TEST(AndroidIntent, TheWithdrawsDeepLinkGoesIntoTheIntentAddressAsItIs) {
    struct Case {
        const char* amount;
        const char* currency;
        const char* query;  // of the intent address, as the deep link has it
    };
    // The last two rows guard the address's structure. A raw "&" in "5&symbol=BTC" would add a
    // second symbol parameter, and a raw "#" in "#7" would start the fragment early and cut off
    // the currency and clientId.
    const Case cases[] = {
        {"2500", "SATS", "amount=2500&symbol=SATS&clientId=led"},
        {"1.5", "SATS", "amount=1.5&symbol=SATS&clientId=led"},
        {"20", "ZLR", "amount=20&symbol=ZLR&clientId=led"},
        {"", "SATS", "amount=&symbol=SATS&clientId=led"},
        // Typed spaces and an "&" stay inside the amount: the deep link encodes them.
        {"1 000", "SATS", "amount=1%20000&symbol=SATS&clientId=led"},
        {"5&symbol=BTC", "ZLR", "amount=5%26symbol%3DBTC&symbol=ZLR&clientId=led"},
        {"#7", "SATS", "amount=%237&symbol=SATS&clientId=led"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("amount \"") + c.amount + "\" in " + c.currency);
        const std::string link = WalletAppDeepLink(c.amount, c.currency);
        // The link is the input of the next check, so a wrong one ends the test here, along with
        // the cases still to come.
        ASSERT_EQ(link,
                  std::string("android-app://com.mavrelsoft.zelnarwallet/withdraw?") + c.query);
        EXPECT_EQ(
            ChromeIntentAddress(link, kWalletPackage, kWalletWithdrawAction),
            std::string("intent://com.mavrelsoft.zelnarwallet/withdraw?") + c.query + kIntentEnd);
    }
}

// An intent address carries its own parameters in the fragment, after "#Intent;", so a link that
// already has a fragment leaves no room for them. The answer is then nullopt, not a partly built
// address.
TEST(AndroidIntent, AnAddressWithoutSchemeAndHostOrWithAFragmentHasNoIntent) {
    // In order: nothing at all, no scheme, an empty scheme, three forms of an empty host, and a
    // link that is whole except for its fragment.
    for (const char* link : {"", "com.mavrelsoft.zelnarwallet/withdraw", "://host/path",
                             "android-app://", "android-app:///withdraw", "android-app://?a=1",
                             "android-app://host/withdraw?amount=1#part"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(ChromeIntentAddress(link, kWalletPackage, kWalletWithdrawAction), std::nullopt);
    }
}

// Finding "Android" and "Chrome/" is not enough: web views, Samsung Internet, Opera and Edge send
// both.
TEST(AndroidIntent, OnlyChromeOnAndroidTakesAnIntentAddress) {
    struct Case {
        const char* browser;
        const char* agent;
        bool chrome;
    };
    // The old web view has no "wv" mark, only "Version/4.0", while Opera and Edge name themselves
    // at the very end. The tablet row lacks "Mobile", so that word can't be required.
    const Case cases[] = {
        {"Chrome on a phone",
         "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/124.0.0.0 Mobile Safari/537.36",
         true},
        {"Chrome on a tablet",
         "Mozilla/5.0 (Linux; Android 13; SM-X700) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/120.0.6099.230 Safari/537.36",
         true},
        {"a web view inside an app",
         "Mozilla/5.0 (Linux; Android 10; K; wv) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Version/4.0 Chrome/124.0.6367.82 Mobile Safari/537.36",
         false},
        {"an old web view",
         "Mozilla/5.0 (Linux; Android 4.4.2; Nexus 5 Build/KOT49H) AppleWebKit/537.36 (KHTML, "
         "like Gecko) Version/4.0 Chrome/30.0.0.0 Mobile Safari/537.36",
         false},
        {"Firefox on Android",
         "Mozilla/5.0 (Android 14; Mobile; rv:125.0) Gecko/125.0 Firefox/125.0", false},
        {"Samsung Internet",
         "Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-S918B) AppleWebKit/537.36 (KHTML, like "
         "Gecko) SamsungBrowser/24.0 Chrome/117.0.0.0 Mobile Safari/537.36",
         false},
        {"Opera on Android",
         "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/124.0.0.0 Mobile Safari/537.36 OPR/81.1.4292.78446",
         false},
        {"Edge on Android",
         "Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/124.0.0.0 Mobile Safari/537.36 EdgA/124.0.2478.64",
         false},
        {"Chrome on Linux",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/124.0.0.0 Safari/537.36",
         false},
        {"headless Chromium",
         "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "HeadlessChrome/124.0.0.0 Safari/537.36",
         false},
        {"Chrome on an iPhone",
         "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) CriOS/124.0.6367.88 Mobile/15E148 Safari/604.1",
         false},
        {"Safari on an iPhone",
         "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
         false},
        {"no user agent", "", false},
    };
    // A mismatch prints the browser's name and the loop goes on, so one run shows every row that
    // fails.
    for (const Case& c : cases) EXPECT_EQ(IsChromeOnAndroid(c.agent), c.chrome) << c.browser;
}

}  // namespace
