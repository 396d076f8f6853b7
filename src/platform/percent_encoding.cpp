#include "platform/percent_encoding.hpp"

namespace hr {

namespace {

bool AsciiAlnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void AppendEscaped(std::string& out, unsigned char c) {
    static const char* kHex = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

std::string FormEncode(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (AsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '*')
            out += char(c);
        else if (c == ' ')
            out += '+';
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string EncodePathSegment(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (AsciiAlnum(c) || c == '-' || c == '_' || c == '~')
            out += char(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

}  // namespace hr
