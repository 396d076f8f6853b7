// JSON from outside: refused past the nesting bound before anything walks it, numbers past a
// double refused, and no reason quotes the text.
#include <gtest/gtest.h>

#include <string>

#include "hoserush/json_bounds.hpp"

namespace {

using hoserush::kMaxJsonDepth;
using hoserush::ReadBoundedJson;

// Wraps inner in depth arrays: Nested(2) gives "[[1]]". A plain number inside adds no level of its
// own.
std::string Nested(std::size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(BoundedJson, RefusesOnlyWhatIsNestedPastTheBound) {
    struct Case {
        const char* what;
        std::string text;
        bool read;
    };
    const std::string at_bound = Nested(kMaxJsonDepth);
    // Depth is what is open at one time, not the brackets in total: the siblings make 1 + 63 = 64
    // levels and are read. Brackets inside a string do not count, and an escaped quote does not
    // end the string. After an escaped backslash the next quote does end it, so the arrays there
    // count, and with the outer one they reach 65.
    const Case cases[] = {
        {"arrays at the bound", at_bound, true},
        {"arrays one past it", Nested(kMaxJsonDepth + 1), false},
        {"objects one past it",
         [] {
             std::string s;
             // Counting with <= gives one object more than the bound, and the closing loop must
             // match it.
             for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) s += "{\"a\":";
             s += "1";
             for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) s += "}";
             return s;
         }(),
         false},
        {"siblings each at the bound", "[" + Nested(kMaxJsonDepth - 1) + "," +
                                           Nested(kMaxJsonDepth - 1) + "]",
         true},
        {"brackets inside a text", "{\"a\":\"" + std::string(1000, '[') + "\"}", true},
        {"brackets after an escaped quote", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"brackets after an escaped backslash",
         "[\"\\\\\"," + Nested(kMaxJsonDepth) + "]", false},
        // What killed a server: 75 000 levels in a run's upload.
        {"a body 75 000 deep",
         "{\"score\":1,\"recipe\":{\"build\":\"b1\",\"seed\":7,\"x\":" + Nested(75'000) + "}}",
         false},
    };
    for (const Case& c : cases) {
        std::string reason;
        auto value = ReadBoundedJson(c.text, reason);
        EXPECT_EQ(value.has_value(), c.read) << c.what << ": " << reason;
        if (!c.read) {
            // The bound is spelled out in this text, so a change of kMaxJsonDepth has to change it
            // too.
            EXPECT_EQ(reason, "is nested deeper than 64 levels") << c.what;
        } else if (value) {
            // What is read is safe to walk: written out and copied.
            EXPECT_EQ(nlohmann::json::parse(value->dump()), nlohmann::json(*value));
        }
    }
    std::string reason;
    // 200 levels pass only because the third argument replaces the default bound.
    EXPECT_TRUE(ReadBoundedJson(Nested(200), reason, 200)) << "the bound is the caller's";
    EXPECT_TRUE(ReadBoundedJson<nlohmann::ordered_json>(at_bound, reason));
    EXPECT_FALSE(ReadBoundedJson<nlohmann::ordered_json>(Nested(kMaxJsonDepth + 1), reason));
}

TEST(BoundedJson, NumbersPastADoubleAndBrokenTextAreRefusedWithoutQuotingThem) {
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // The long runs of 7, 9 and t are there to be searched for in the reason below. Whole numbers
    // are held to a double's range as well, so 5 000 digits are refused and not rounded.
    const Case cases[] = {
        {"1e309", "{\"value\":1e309}", "has a number out of range"},
        {"-1e309", "[-1e309]", "has a number out of range"},
        {"a 5 000-digit whole number", "{\"amount\":" + std::string(5000, '7') + "}",
         "has a number out of range"},
        {"a 400-digit negative", "{\"amount\":-" + std::string(400, '9') + "}",
         "has a number out of range"},
        {"cut short", "{\"amount\":77777", "is not well-formed JSON (UTF-8) at byte"},
        {"a long literal that is none", "[" + std::string(5000, 't') + "]",
         "is not well-formed JSON (UTF-8) at byte"},
        {"bad UTF-8", "[\"\xff\"]", "is not well-formed JSON (UTF-8) at byte"},
        {"empty", "", "is not well-formed JSON (UTF-8) at byte"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_FALSE(ReadBoundedJson(c.text, reason)) << c.what;
        // rfind from position 0 is a starts-with check; the malformed reasons go on with a byte
        // position after the listed text.
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << c.what << ": " << reason;
        // The longest listed reason has 39 characters, which leaves room for the position but not
        // for a long piece of the input.
        EXPECT_LT(reason.size(), 64u) << c.what << ": " << reason;
        EXPECT_EQ(reason.find("777"), std::string::npos) << c.what << ": " << reason;
        EXPECT_EQ(reason.find("999"), std::string::npos) << c.what << ": " << reason;
        EXPECT_EQ(reason.find("ttt"), std::string::npos) << c.what << ": " << reason;
    }
    // The largest numbers a double holds still read.
    std::string reason;
    // 1.7e308 lies just under a double's maximum of about 1.8e308, and the whole number is 2^64 -
    // 1, the largest unsigned 64-bit value. 1e-400 is too small for a double, yet it reads: only
    // overflow is refused, not underflow.
    EXPECT_TRUE(ReadBoundedJson("[1.7e308, -1.7e308, 18446744073709551615, 1e-400]", reason))
        << reason;
}

}  // namespace
