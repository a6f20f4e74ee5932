/*
 * Checks the Regex wrapper from the outside: patterns go in as UTF-8 text, and what comes back is
 * a yes or no, match objects with captures and byte offsets, or rewritten text. The first test
 * runs a table of pattern, options and subject through test(). The second follows matches through
 * groups, findAll and the two replace calls, where empty matches need the most care. The last
 * feeds in broken patterns, broken UTF-8 and a pattern that backtracks without end, and expects an
 * Error or a plain result instead of a hang.
 */
#include "platform/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/error.h"

namespace kebro {
namespace {

// Empty matches stay in the list as "", so one comparison checks both the number and the order of
// matches.
std::vector<std::string> texts(const std::vector<RegexMatch>& matches) {
    std::vector<std::string> out;
    for (const auto& m : matches) out.push_back(m.text());
    return out;
}

TEST(Regex, JavaScriptSemantics) {
    struct Case {
        const char* pattern;
        RegexOptions options;
        const char* subject;
        bool matches;
    };
    const Case cases[] = {
        {"abc$", {}, "abc\n", false},                      // "$" only at the very end
        {"abc$", {}, "abc", true},
        {"abc$", {.multiLine = true}, "abc\nxyz", true},
        {"^xyz", {}, "abc\nxyz", false},
        {"^xyz", {.multiLine = true}, "abc\r\nxyz", true},
        {"^\\d+$", {}, "٣٤", false},                      // Arabic-Indic digits are not \d
        {"^\\d+$", {}, "0123456789", true},
        {"^\\w$", {}, "é", false},
        {"a.c", {}, "a\nc", false},
        {"a.c", {}, "a\rc", false},
        {"a.c", {.dotAll = true}, "a\nc", true},
        {"^.$", {}, "é", true},                            // one character, two bytes
        {"straße", {.caseInsensitive = true}, "STRAẞE", true},
        {"café", {.caseInsensitive = true}, "CAFÉ", true},
        {"café", {}, "CAFÉ", false},
        {"\\u00e9", {}, "é", true},
        {"(?<=\\$)\\d+", {}, "cost $42", true},
        {"&(?!(amp|lt|gt|quot|apos);)", {}, "a &amp; b", false},
        {"&(?!(amp|lt|gt|quot|apos);)", {}, "a & b", true},
    };
    // Pattern and subject are printed because every case fails on this same line.
    for (const Case& c : cases) EXPECT_EQ(Regex(c.pattern, c.options).test(c.subject), c.matches) << c.pattern << " on " << c.subject;
}

TEST(Regex, CapturesFindAllAndReplace) {
    // The lazy group grows until a closing tag, a line break or the end of the text follows, so an
    // unclosed tag still gives its value.
    Regex tag("<TRNAMT>(.*?)(?:</TRNAMT>|[\r\n]|$)", {.caseInsensitive = true});
    auto m = tag.find("<STMTTRN>\n<trnamt>-12.50\n<NAME>Shop");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->group(1), "-12.50");
    EXPECT_EQ(tag.find("<TRNAMT>7.00")->group(1), "7.00");  // ends at the end of the text

    // A quoted cell fills group 1 and a bare one group 2; the group that took no part is nullopt,
    // not "".
    Regex csv("\"([^\"]*)\"|([^,]+)");
    auto cells = csv.findAll("\"Smith, J\",12.5,x");
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].group(1), "Smith, J");
    EXPECT_EQ(cells[0].group(2), std::nullopt);
    EXPECT_EQ(cells[1].group(2), "12.5");
    EXPECT_EQ(cells[2].start(), 16u);
    EXPECT_EQ(cells[0].group(9), std::nullopt);

    auto named = Regex("(?<year>\\d{4})-(?<month>\\d\\d)").find("on 2024-03");
    EXPECT_EQ(named->namedGroup("month"), "03");
    EXPECT_EQ(named->namedGroup("day"), std::nullopt);

    EXPECT_EQ(texts(Regex("\\d+").findAll("a1b22c333")), (std::vector<std::string>{"1", "22", "333"}));
    // Empty matches move on one character, not one byte, and end after the last position.
    EXPECT_EQ(texts(Regex("a*").findAll("baé")), (std::vector<std::string>{"", "a", "", ""}));
    // For "é" the empty matches lie at bytes 0 and 2, so a dash goes in before and after it.
    EXPECT_EQ(Regex("x*").replaceAll("é", "-"), "-é-");
    EXPECT_EQ(Regex("\\s+").replaceAll("  a \t b ", " "), " a b ");
    EXPECT_EQ(Regex("(\\d)").replaceAll("a1", "$1"), "a$1");  // literal replacement
    EXPECT_EQ(Regex("(\\w)(\\w)").replaceAllMapped("abcd", [](const RegexMatch& m) { return *m.group(2) + *m.group(1); }),
              "badc");
    // A search from offset 4, past the three bytes of "abc", finds nothing and does not throw.
    EXPECT_FALSE(Regex("x").find("abc", 4));
}

TEST(Regex, InvalidInputAndRunawayPatternsFailCleanly) {
    try {
        Regex("(unclosed");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(e.message().find("Invalid regular expression: "), std::string::npos);
    }
    // A subject with invalid UTF-8 (a Latin-1 statement) is still searched; the stray byte matches
    // nothing, not even ".".
    EXPECT_FALSE(Regex("Caf.").test("Caf\xe9 Paris"));
    ASSERT_TRUE(Regex("Paris").test("Caf\xe9 Paris"));
    // Offsets count bytes: "Caf" is 3, the stray byte 1 and the space 1, which puts "Paris" at 5.
    EXPECT_EQ(Regex("Paris").find("Caf\xe9 Paris")->start(), 5u);
    EXPECT_EQ(Regex("x*").findAll("\xe9\xe9").size(), 3u);

    // Catastrophic backtracking fails with an error, quickly, instead of hanging.
    const std::string subject = std::string(40, 'a') + "!";
    auto started = std::chrono::steady_clock::now();
    // Forty letters can be split among the repeated groups in 2^39 ways, and the "!" defeats every
    // one.
    EXPECT_THROW(Regex("^(a+)+$").test(subject), Error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    EXPECT_EQ(Regex(Regex::escape("a.b*(c)$")).find("xa.b*(c)$")->start(), 1u);
    EXPECT_FALSE(Regex(Regex::escape("a.b")).test("axb"));
}

}  // namespace
}  // namespace kebro
