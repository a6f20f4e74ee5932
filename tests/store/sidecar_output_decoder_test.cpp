/*
 * Runs a fresh decoder over each list of byte pieces and checks that a UTF-8 character split
 * between pieces comes out whole with its last byte, while bytes that can't form one become
 * U+FFFD.
 */
#include "store/sidecar_output_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kebro {
namespace {

TEST(SidecarOutputDecoder, KeepsCharactersWholeAcrossPieces) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;
        std::vector<std::string> expected;  // one text per piece, then what finish() gives
    };
    const std::vector<Case> cases{
        {"ascii", {"ready\n", "ok"}, {"ready\n", "ok", ""}},
        {"two-byte split", {"caf\xc3", "\xa9!"}, {"caf", "\xc3\xa9!", ""}},
        {"four-byte split thrice", {"\xf0", "\x9f", "\x92", "\xb0x"}, {"", "", "", "\xf0\x9f\x92\xb0x", ""}},
        {"invalid byte replaced", {"a\xff" "b"}, {"a\xef\xbf\xbd" "b", ""}},
        {"unfinished at the end", {"z\xe2\x82"}, {"z", "\xef\xbf\xbd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SidecarOutputDecoder d;
        std::vector<std::string> got;
        for (const std::string& p : c.pieces) got.push_back(d.feed(p));
        // An incomplete character shows up only here: for "z\xe2\x82", feed() returns "z" and
        // finish() gives one U+FFFD for both held bytes.
        got.push_back(d.finish());
        EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace kebro
