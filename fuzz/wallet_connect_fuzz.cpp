// The wallet service's return: any address through the app:// filter, and any text through the
// JSON result mapping. Nothing may crash or hang; a result that maps keeps its fields' kinds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wallet/connect_result.hpp"
#include "wallet/wallet_links.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    hr::BaseResponse<hr::ConnectionSuccessfulResponse> direct;
    hr::ParseConnectResult(input, direct);
    // The same bytes as the query of a return address, encoded and not.
    for (const std::string& url :
         {"app://hoserush/connect?result=" + input,
          "app://hoserush/connect?result=" + hr::PercentEncode(input), input}) {
        if (auto json = hr::ConnectResultOf(url, "hoserush")) {
            hr::BaseResponse<hr::ConnectionSuccessfulResponse> r;
            hr::ParseConnectResult(*json, r);
        }
    }
    // Encoding is undone exactly.
    auto back = hr::PercentDecode(hr::PercentEncode(input));
    if (!back || *back != input) __builtin_trap();
    return 0;
}
