/*
 * Escapes text byte by byte for URLs and form data, and reverses it. The three encoders differ
 * only in the punctuation they let through and in how they write a space; a multi-byte UTF-8
 * character becomes one escape per byte. PercentDecode undoes all three, since it reads '+' as a
 * space and each encoder writes a real plus as %2B.
 */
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

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

// Unlike PercentEncode, this also escapes the dot, so ".." comes out as %2E%2E.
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

std::string PercentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (AsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += char(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must be present: "%4" has size 2, so the whole decode fails.
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += char(hi * 16 + lo);
            // Skipping both digits keeps decoding to one pass: %2541 gives %41, not A.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace hr
