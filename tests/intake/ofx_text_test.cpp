// The OFX text functions: tag reading, entity decoding, SGML normalisation and the block split, each
// checked on hand-made cases and against the regular expression it stands in for.
#include "intake/ofx_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "intake/ofx_fixtures.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace kebro::intake {
namespace {

// ---- the patterns the scanners replace, applied with the program's regular expressions

std::string referenceNormalize(std::string text) {
    // Text before the opening tag, such as the "HEADER:1" line, is dropped; without such a tag the
    // whole text goes on. A tag with attributes, such as <ofx a=1>, counts too.
    if (auto m = Regex("<OFX.*?>", {.caseInsensitive = true}).find(text)) text = text.substr(m->start());
    // Added before leaves are closed, so an open leaf at the very end still has a tag after it:
    // "<NAME>X" ends as "<NAME>X</NAME>\n</OFX>".
    if (!Regex("</OFX>", {.caseInsensitive = true}).test(text)) text += "\n</OFX>";
    text = Regex("&(?!(amp|lt|gt|quot|apos);)").replaceAll(text, "&amp;");
    // A tag closed by the text itself, or followed by blanks only (an aggregate), stays as it is.
    return Regex("<([A-Za-z0-9_]+)>([^<]+?)(?=\\s*<|\\s*$)").replaceAllMapped(text, [&text](const RegexMatch& m) {
        const std::string name = *m.group(1);
        // The match stops short of trailing blanks, which the lookahead sees but does not take, so
        // the search from its end passes them and finds the next tag. Those blanks stay outside
        // the closed leaf: "DEBIT\n" becomes "DEBIT</TRNTYPE>\n".
        const std::size_t next = text.find('<', m.end());
        const bool blank = m.group(2)->find_first_not_of(" \t\n\r\f\v") == std::string::npos;  // "\\s" only
        // The 3 counts "</" and ">", so for NAME seven characters are compared, with case. If no
        // further '<' is found, nothing closes the leaf and the return below does.
        if (blank || (next != std::string::npos && text.compare(next, name.size() + 3, "</" + name + ">") == 0))
            return m.text();
        return "<" + name + ">" + text::trimWhitespace(*m.group(2)) + "</" + name + ">";
    });
}

// The first matching tag decides: if it is empty the answer is nullopt, even when a later tag of
// the same name has a value. The tag goes into the pattern unescaped, so it has to be a plain
// word.
std::optional<std::string> referenceTagValue(const std::string& text, const std::string& tag) {
    auto m = Regex("<" + tag + ">(.*?)(?:</" + tag + ">|[\r\n]|$)", {.caseInsensitive = true}).find(text);
    if (!m) return std::nullopt;
    std::string v = text::trimWhitespace(m->group(1).value_or(""));
    // An unclosed leaf runs on to the end of its line, so "ACME<MEMO>rent" is cut to "ACME".
    // Entities are decoded after this cut, so a "<" that comes from &lt; does not shorten the
    // value.
    if (auto lt = v.find('<'); lt != std::string::npos) v = text::trimWhitespace(v.substr(0, lt));
    if (v.empty()) return std::nullopt;
    return decodeXmlEntities(v);
}

std::vector<std::string> referenceBlocks(const std::string& text) {
    const std::string names = "(?:STMTTRN|TRANSACTION|TXN|RECORD|BANKTRAN|ENTRY)";
    // The end is a lookahead and is not consumed, so an opening tag that ends one block can start
    // the next. A name must be followed at once by ">", which keeps <TXNDATA> from counting as
    // <TXN>.
    Regex block("<" + names + ">(.*?)(?=(?:</" + names + ">|<" + names + ">|</BANKTRANLIST>|</POSTRANLIST>|$))",
                {.caseInsensitive = true, .dotAll = true});
    std::vector<std::string> out;
    for (const auto& m : block.findAll(text)) out.push_back(m.group(1).value_or(""));
    return out;
}

std::vector<std::string> scannerBlocks(const std::string& text) {
    std::vector<std::string> out;
    for (auto b : findOfxTransactionBlocks(text)) out.emplace_back(b);
    return out;
}

void expectScannersMatchReference(const std::string& text, const std::string& what) {
    EXPECT_EQ(normalizeOfxSgmlToXml(text), referenceNormalize(text)) << what;
    // Made in small pieces, as the XML reader takes it, the text is the same.
    std::string pieces;
    // The work is done in the condition: appendNext adds to pieces and its result tells whether to
    // go on, so the body stays empty.
    for (OfxXmlNormalizer normalizer(text); normalizer.appendNext(pieces, 5);) {
    }
    EXPECT_EQ(pieces, referenceNormalize(text)) << what << " (in pieces)";
    EXPECT_EQ(scannerBlocks(text), referenceBlocks(text)) << what;
    // ID is also the tail of FITID, so a reader that accepts part of a name would give a different
    // value here.
    for (const char* tag : {"TRNAMT", "FITID", "NAME", "MEMO", "DTPOSTED", "ID", "NUM"})
        EXPECT_EQ(readOfxTagValue(text, tag), referenceTagValue(text, tag)) << what << " tag " << tag;
}

TEST(OfxTextTest, TagValuesOfTheDemoStatementAndTheirEdges) {
    const std::string demo = test::demoStatement();
    EXPECT_EQ(readOfxTagValue(demo, "TRNAMT"), "-84.50");
    EXPECT_EQ(readOfxTagValue(demo, "fitid"), "FITID-20260720-001");
    EXPECT_EQ(readOfxTagValue(demo, "NAME"), "WHOLE FOODS MARKET");

    struct Case {
        const char* text;
        const char* tag;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases{
        {"<NAME>ACME<MEMO>rent", "NAME", "ACME"},
        {"<NAME>ACME<MEMO>rent", "MEMO", "rent"},
        {"<name>  AT&amp;T  </name>", "NAME", "AT&T"},
        {"<NAME>\nnext line", "NAME", std::nullopt},
        {"<NAME></NAME><NAME>second", "NAME", std::nullopt},  // the first tag decides
        {"no tags at all", "NAME", std::nullopt},
        {"<A.B>dotted", "A.B", "dotted"},  // a name with pattern syntax still reads
    };
    for (const auto& c : cases) EXPECT_EQ(readOfxTagValue(c.text, c.tag), c.value) << c.text;
}

TEST(OfxTextTest, EntitiesDecodeInOrderAndOnlyInLowerCase) {
    // &amp; is decoded first, and the &lt; that this leaves is then decoded as well.
    EXPECT_EQ(decodeXmlEntities("&amp;lt;"), "<");
    EXPECT_EQ(decodeXmlEntities("&lt;a&gt; &quot;b&quot; &apos;c&apos;"), "<a> \"b\" 'c'");
    EXPECT_EQ(decodeXmlEntities("&AMP; &Lt;"), "&AMP; &Lt;");
}

TEST(OfxTextTest, NormalisationClosesLeavesAndEscapesStrayAmpersands) {
    struct Case {
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases{
        {"HEADER:1\n<OFX><TRNAMT>-1.00<FITID>9</OFX>", "<OFX><TRNAMT>-1.00</TRNAMT><FITID>9</FITID></OFX>"},
        // Aggregates over many lines and tags the text closes itself stay as they are.
        {"<OFX>\n<STMTTRN>\n<TRNTYPE>DEBIT\n</STMTTRN>\n</OFX>",
         "<OFX>\n<STMTTRN>\n<TRNTYPE>DEBIT</TRNTYPE>\n</STMTTRN>\n</OFX>"},
        {"<NAME>X</NAME>", "<NAME>X</NAME>\n</OFX>"},
        {"<OFX><NAME> X </NAME><MEMO>Y</OFX>", "<OFX><NAME> X </NAME><MEMO>Y</MEMO></OFX>"},
        {"plain", "plain\n</OFX>"},
        {"<OFX>a & b &amp; &AMP;</OFX>", "<OFX>a &amp; b &amp; &amp;AMP;</OFX>"},
        // Comments, instructions and character data pass unchanged.
        {"<OFX><!-- <NAME>x --><?pi <A>b?><MEMO><![CDATA[<c>d]]></MEMO></OFX>",
         "<OFX><!-- <NAME>x --><?pi <A>b?><MEMO><![CDATA[<c>d]]></MEMO></OFX>"},
    };
    // These cases go to the scanner alone: the reference patterns do not know comments and would
    // close the <NAME> inside "<!-- <NAME>x -->".
    for (const auto& c : cases) EXPECT_EQ(normalizeOfxSgmlToXml(c.in), c.out) << c.in;
}

TEST(OfxTextTest, BlocksEndAtTheNextBlockTagOrListEnd) {
    // <STMTTRN> ends at its closing tag in another case, <txn> runs past <TXNDATA> to the list
    // end, <ENTRY a=1> opens nothing because of its attribute, and the last block ends with the
    // text.
    const std::string text = "<STMTTRN><A>1</stmttrn><txn>two<TXNDATA>x</BANKTRANLIST><ENTRY a=1><ENTRY>last";
    EXPECT_EQ(scannerBlocks(text), (std::vector<std::string>{"<A>1", "two<TXNDATA>x", "last"}));
}

TEST(OfxTextTest, ScannersGiveWhatThePatternsGiveOnRealStatements) {
    const std::string dir = test::corpusDirectory() + "/ofx";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no statement corpus beside the project";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".ofx") continue;
        expectScannersMatchReference(test::readFileText(entry.path().string()), entry.path().filename().string());
        ++files;
    }
    // Guards against a corpus folder that exists but holds few statements, where the loop would
    // pass having checked little.
    EXPECT_GT(files, 10);
}

TEST(OfxTextTest, ScannersGiveWhatThePatternsGiveOnRandomTagSoup) {
    const std::vector<std::string> pieces{
        "<OFX>", "</OFX>", "<ofx a=1>", "<STMTTRN>", "</STMTTRN>", "<stmttrn>", "<TXN>", "</txn>", "<TXNDATA>",
        "</BANKTRANLIST>", "</POSTRANLIST>", "<ENTRY>", "<RECORD x>", "<NAME>", "</NAME>", "<name>", "<MEMO>",
        "<TRNAMT>", "<FITID>", "<ID>", "<NUM>", "<DTPOSTED>", "<_9>", "<", ">", "&", "&amp;", "&lt;", "&AMP;",
        "-12.50", "ACME", " ", "  ", "\n", "\r", "\t", "\r\n", "\v", "x y", "Caf\xC3\xA9"};
    // The seed is fixed and the engine's output is set by the C++ standard, so a failing round can
    // be repeated by its number.
    std::mt19937 random(20260720);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int n = static_cast<int>(random() % 40);
        for (int i = 0; i < n; ++i) text += pieces[random() % pieces.size()];
        expectScannersMatchReference(text, "soup " + std::to_string(round));
        if (HasFailure()) break;
    }
}

TEST(OfxTextTest, NewRowsAreTickedUnlessDuplicateAndUnlinked) {
    StatementTransaction fresh("id", {}, "p", std::nullopt, std::nullopt, 100, false, std::nullopt);
    StatementTransaction duplicate("id", {}, "p", std::nullopt, std::nullopt, 100, true, 7);
    EXPECT_TRUE(fresh.isSelected);
    EXPECT_FALSE(duplicate.isSelected);
    // Tests whether either optional holds a value, so even a linked account with id 0 would fail.
    EXPECT_FALSE(fresh.linkedAccountId || duplicate.linkedAccountId);
}

}  // namespace
}  // namespace kebro::intake
