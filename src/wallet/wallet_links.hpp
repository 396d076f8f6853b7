#pragma once
// The addresses of the maker's wallet: the hand-off to the wallet app on the phone, the wallet
// web service's login page and the address it returns to (app://, or a web page's own address).
#include <optional>
#include <string>
#include <string_view>

#include "platform/percent_encoding.hpp"

namespace hr {

inline constexpr const char* kWalletPackage = "com.mavrelsoft.zelnarwallet";
inline constexpr const char* kWalletWithdrawAction = "com.mavrelsoft.zelnarwallet.WITHDRAW";
inline constexpr const char* kWalletStoreId = "com.quilvex.crypto.wallet";
inline constexpr const char* kWalletLauncherClass =
    "com.mavrelsoft.dialog.withdraw.WithdrawLauncherActivityLame";

// android-app://com.mavrelsoft.zelnarwallet/withdraw?amount=...&symbol=...&clientId=led. The
// typed amount is encoded: a "&" in it would otherwise add a key of its own choosing. The
// currency is the dropdown's own option text.
std::string WalletAppDeepLink(std::string_view amountText, std::string_view currency);

// Where the wallet service sends the player back: app://<appName>/connect, or, given the page's
// own address (DeepLinks::pageAddress), that page with a marker apart from the login's.
std::string WalletReturnAddress(std::string_view appName, std::string_view pageAddress = {});

// The wallet web service's login page: `base` is the service's address ("https://host"). The
// key and the name are deployment values and go in as they are; a page's return address is
// percent-encoded, since it has a query of its own.
std::string WalletLoginAddress(std::string_view base, std::string_view apiKey,
                               std::string_view appName, std::string_view pageAddress = {});

// The JSON text the wallet service returned with, when `url` is the return address (of
// `appName`, or the page's) with a "result" in its query; nothing for any other address.
std::optional<std::string> ConnectResultOf(std::string_view url, std::string_view appName,
                                           std::string_view pageAddress = {});

}  // namespace hr
