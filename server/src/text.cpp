/*
 * Checks and converts text where it enters or leaves the server: UTF-8, percent-escapes, query
 * strings, log lines, HTML and integers. Functions that can meet malformed input report it through
 * nullopt or false, while FoldCase hands such text back as it came. Case folding goes through the
 * UTF-8 decoder and encoder, and query parsing rests on the percent decoder. The only state kept
 * between calls is the locale that FoldCase creates on first use.
 */
#include "text.hpp"

#include <locale.h>
#include <wctype.h>

#include <charconv>

namespace hoserush::server {

std::optional<std::u32string> DecodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        int extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return std::nullopt;
        }
        // The index of the sequence's last byte must lie inside the text: a lone C3 at the end has
        // i + extra equal to the size and is refused before the loop reads past it.
        if (i + extra >= s.size()) return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The smallest code point each length may carry, indexed by the number of continuation
        // bytes. C0 AF decodes to 0x2F, below 0x80, so this overlong form of "/" is refused, as
        // are surrogates.
        static const char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out += cp;
        i += extra + 1;
    }
    return out;
}

// Code points are not checked here; DecodeUtf8 yields only valid ones. U+20AC takes the three-byte
// branch and becomes E2 82 AC.
std::string EncodeUtf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string FoldCase(std::string_view utf8) {
    // C.UTF-8 carries the Unicode simple case mappings; without it only ASCII folds.
    static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    auto decoded = DecodeUtf8(utf8);
    if (!decoded) return std::string(utf8);
    for (char32_t& cp : *decoded) {
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
        } else if (utf8_locale) {
            cp = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8_locale));
        }
    }
    return EncodeUtf8(*decoded);
}

static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The result is raw bytes, not checked as UTF-8, and may hold a NUL from "%00".
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
    // Most paths and queries have nothing to decode; every request decodes its path.
    if (s.find_first_of(plus_is_space ? "%+" : "%") == std::string_view::npos)
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // Both digits must be present: "%4" has i + 2 equal to its size and fails, "%41"
            // passes.
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (s[i] == '+' && plus_is_space) {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string PercentEncode(std::string_view s) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte from 0x80 up gives a digit index of 8 to 15 and not a negative one.
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays part of its key or
// value.
std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        auto key = PercentDecode(pair.substr(0, eq), true);
        // A pair without "=" is a key with an empty value. The check is needed because npos + 1
        // wraps to 0, which would make the whole pair the value.
        auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
        if (!key || !value) return std::nullopt;
        out.emplace(std::move(*key), std::move(*value));
    }
    return out;
}

std::string LogLine(std::string_view line, std::size_t max_bytes) {
    const bool cut = line.size() > max_bytes;
    if (cut) {
        // line[end] is the first byte dropped; while it is a continuation byte, the cut would
        // split a character. With bytes 61 C3 A9 and a limit of 2, end steps from 2 to 1 and only
        // "a" remains.
        std::size_t end = max_bytes;
        while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
        line = line.substr(0, end);
    }
    std::string out(line);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (cut) out += " [cut]";
    return out;
}

// One pass over the input, so the "&" of an inserted entity is not escaped again. Both quote marks
// are replaced, which lets the result stand in a quoted attribute.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool ParseInt64(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes a minus but no plus, so a leading plus is stepped over.
    if (*begin == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, end, out);
    // Overflow sets ec, and trailing characters leave ptr short of end. "12x" returns false
    // although `out` already holds 12, so use `out` only after true.
    return ec == std::errc() && ptr == end;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

// Folds ASCII letters only and needs no locale; other bytes must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
        if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
        if (x != y) return false;
    }
    return true;
}

}  // namespace hoserush::server
