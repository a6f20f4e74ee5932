/*
 * Turns sample checks into PDF bytes, reads those bytes back through PdfProbe and compares the
 * text and its position in points, so a layout is judged by the finished document. Expected
 * positions are built from a face or stub corner in millimetres plus a fixed inner margin in
 * points. Pages and repeated matches are counted from zero throughout. Most tests pass the font in
 * explicitly or leave it null; the last one restarts this program in a temporary folder to
 * exercise the lookup beside the executable.
 */
#include "checks/check_pdf_renderer.h"

#include <gtest/gtest.h>

#include "checks/check_calibration_model.h"

#include <glib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/async/task.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "support/pdf_probe.h"
#include "support/test_env.h"

using namespace kebro;
using namespace kebro::checks;
using kebro::test::PdfProbe;

namespace {

// Has to be installed at this path: one test loads it directly as the MICR font, another copies it
// into a bundle under the name Micr.TTF.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Number 1004, $1,485.50, the bank and the payer come from the calibration sample, and the
// literals in the tests below depend on them. Tests with several checks pass distinct payees so
// that a text search finds the right face.
CheckPrintData sampleCheck(std::string payee = "Acme Supply Co.") {
    CheckPrintData c = calibrationSampleCheck(1700000000);
    c.payee = std::move(payee);
    c.memo = "Invoice #94812";
    return c;
}

// Where the payee of a preprinted face whose corner is at (leftMm, topMm) is drawn.
void expectFaceAt(const PdfProbe& pdf, int page, const std::string& payee, double leftMm, double topMm) {
    auto box = pdf.find(page, payee);
    // ASSERT leaves this helper only; the calling test carries on with its next line.
    ASSERT_TRUE(box) << payee << " on page " << page;
    EXPECT_NEAR(box->x, pdf::mm(leftMm) + 12, 0.5) << payee;
    // The payee row lies 28 mm below the face's 12 point margin. For a face top at 12 mm that is
    // 34.0 + 12 + 79.4, about 125.4 points from the page top.
    EXPECT_NEAR(box->y, pdf::mm(topMm) + 12 + pdf::mm(28), 0.5) << payee;
}

void expectStubAt(const PdfProbe& pdf, int page, const std::string& title, double leftMm, double topMm) {
    auto box = pdf.find(page, title);
    ASSERT_TRUE(box) << title;
    // Stubs have a margin of 10 points, not the face's 12, and the title sits right in that
    // corner, so nothing more is added to y.
    EXPECT_NEAR(box->x, pdf::mm(leftMm) + 10, 0.5) << title;
    EXPECT_NEAR(box->y, pdf::mm(topMm) + 10, 0.5) << title;
}

// The offsets are in millimetres. A null font makes a plain-paper check write its MICR line with
// the letters o and d in place of the font's A and C.
std::string render(std::vector<CheckPrintData> checks, CheckLayoutMode mode, bool plain,
                   CheckLayoutMode target = CheckLayoutMode::voucher, double dx = 0, double dy = 0,
                   MicrFont font = nullptr) {
    return renderCheckPdf(checks, mode, plain, target, dx, dy, font);
}

}  // namespace

TEST(CheckPdfRenderer, LayoutsPlaceFacesAndStubsOnLetterPages) {
    struct Case {
        const char* name;
        CheckLayoutMode mode;
        CheckLayoutMode target;
        double faceTopMm;
        bool stubs;
    };
    // The target counts when the mode is prnFile: the batch is drawn in the target's layout, and a
    // target that is itself prnFile falls back to voucher. The second row shows that a
    // single-check page ignores a voucher target.
    const Case cases[] = {
        {"voucher", CheckLayoutMode::voucher, CheckLayoutMode::voucher, 12, true},
        {"single", CheckLayoutMode::singleCheckPage, CheckLayoutMode::voucher, 95, false},
        {"prn to prn is voucher", CheckLayoutMode::prnFile, CheckLayoutMode::prnFile, 12, true},
        {"prn to single", CheckLayoutMode::prnFile, CheckLayoutMode::singleCheckPage, 95, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfProbe pdf(render({sampleCheck("First"), sampleCheck("Second")}, c.mode, false, c.target));
        ASSERT_EQ(pdf.pageCount(), 2);
        // US Letter, 8.5 by 11 inches at 72 points to the inch.
        EXPECT_NEAR(pdf.pageSize(1).first, 612, 0.01);
        EXPECT_NEAR(pdf.pageSize(1).second, 792, 0.01);
        expectFaceAt(pdf, 0, "First", 15, c.faceTopMm);
        expectFaceAt(pdf, 1, "Second", 15, c.faceTopMm);
        EXPECT_EQ(pdf.contains(0, kRemittanceStubTitle), c.stubs);
        if (c.stubs) {
            expectStubAt(pdf, 0, kRemittanceStubTitle, 15, 105);
            expectStubAt(pdf, 0, kPayeeRecordStubTitle, 15, 195);
        }
    }
}

TEST(CheckPdfRenderer, BusinessLayoutPutsThreeFacesOnAPage) {
    // Four checks on pages of three: the fourth has to open a second page.
    PdfProbe pdf(render({sampleCheck("Alpha"), sampleCheck("Bravo"), sampleCheck("Charlie"), sampleCheck("Delta")},
                        CheckLayoutMode::business3PerPage, true));
    ASSERT_EQ(pdf.pageCount(), 2);
    // On plain paper the payee follows its label: compare the faces' "Date:" lines instead.
    const auto first = pdf.find(0, "Date:");
    ASSERT_TRUE(first);
    // The third argument picks a later match, so 1 is the second face. Faces repeat every 88 mm,
    // which puts the third 176 mm below the first.
    EXPECT_NEAR(pdf.find(0, "Date:", 1)->y - first->y, pdf::mm(88), 0.5);
    EXPECT_NEAR(pdf.find(0, "Date:", 2)->y - first->y, pdf::mm(176), 0.5);
    // Delta starts again in the top slot, and the missing second "Date:" shows that the two unused
    // slots stay empty.
    EXPECT_NEAR(pdf.find(1, "Date:")->y, first->y, 0.5);
    EXPECT_TRUE(pdf.contains(1, "Delta"));
    EXPECT_FALSE(pdf.find(1, "Date:", 1));
    EXPECT_FALSE(pdf.contains(0, kRemittanceStubTitle));
}

TEST(CheckPdfRenderer, OffsetsMoveWholeFacesAndStubs) {
    // Positive dx moves right and negative dy moves up: the face corner goes from (15, 12) to
    // (17.5, 11), the stubs from 105 and 195 to 104 and 194.
    PdfProbe pdf(render({sampleCheck()}, CheckLayoutMode::voucher, false, CheckLayoutMode::voucher, 2.5, -1.0));
    expectFaceAt(pdf, 0, "Acme Supply Co.", 17.5, 11);
    expectStubAt(pdf, 0, kRemittanceStubTitle, 17.5, 104);
    expectStubAt(pdf, 0, kPayeeRecordStubTitle, 17.5, 194);

    // The single-check entry point renders a PRN layout as a voucher.
    PdfProbe single(runSync(generateSingleCheckPdf(sampleCheck(), CheckLayoutMode::prnFile, false, 0, 0)));
    ASSERT_EQ(single.pageCount(), 1);
    expectFaceAt(single, 0, "Acme Supply Co.", 15, 12);
    EXPECT_TRUE(single.contains(0, kPayeeRecordStubTitle));
}

TEST(CheckPdfRenderer, PreprintedFormsCarryOnlyTheVariableData) {
    PdfProbe pdf(render({sampleCheck()}, CheckLayoutMode::singleCheckPage, false));
    const std::string text = pdf.text(0);
    // The three stars after the words are added when the page is drawn; checkAmountInWords returns
    // the text without them.
    for (const char* present : {"Date: 11/14/2023", "Acme Supply Co.", "$1,485.50",
                                "One Thousand Four Hundred Eighty Five and 50/100 ***", "Invoice #94812"}) {
        EXPECT_NE(text.find(present), std::string::npos) << present;
    }
    // Labels, check number, payer and bank details belong to the preprinted form, so drawing them
    // again would print over what is already there.
    for (const char* absent : {"#1004", "PAY TO THE ORDER OF", "MEMO:", "AUTHORIZED SIGNATURE", "123456789",
                               "Halvenor Test Business"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // The memo sits at the bottom of the inner area (face top 95 mm, 80 mm high, 12 pt margin).
    const auto memo = pdf.find(0, "Invoice #94812");
    ASSERT_TRUE(memo);
    EXPECT_NEAR(memo->bottom, pdf::mm(95 + 80) - 12, 2.5);
}

TEST(CheckPdfRenderer, PlainPaperDrawsTheWholeCheck) {
    // The second check differs in its signature count and fractional code, so one document shows
    // both variants: page 0 has one signature line, page 1 has two.
    CheckPrintData two = sampleCheck();
    two.requireTwoSignatures = true;
    two.fractionalCode = "12-3456/7890";
    PdfProbe pdf(render({sampleCheck(), two}, CheckLayoutMode::singleCheckPage, true));
    const std::string one = pdf.text(0);
    for (const char* present : {"#1004", "PAY TO THE ORDER OF:", "MEMO:", "Halvenor Test Business",
                                "First National Bank of Debian",
                                "o123456789o 987654321d 1004"}) {  // extracted text shows runs of blanks as one
        EXPECT_NE(one.find(present), std::string::npos) << present;
    }
    EXPECT_TRUE(pdf.find(0, "AUTHORIZED SIGNATURE"));
    EXPECT_FALSE(pdf.find(0, "AUTHORIZED SIGNATURE", 1));
    EXPECT_TRUE(pdf.find(1, "AUTHORIZED SIGNATURE", 1));
    EXPECT_TRUE(pdf.contains(1, "12-3456/7890"));
    // The number column is aligned to the inner area's right edge.
    EXPECT_NEAR(pdf.find(0, "#1004")->right, pdf::mm(15 + 180) - 12, 1.0);
}

TEST(CheckPdfRenderer, StubsShowNumberOrNaAndAtMostTwelveAddressLines) {
    CheckPrintData check = sampleCheck();
    check.checkNumber.reset();
    check.memo.reset();
    PdfProbe plain(render({check}, CheckLayoutMode::voucher, true));
    // A match at index 1 means the text occurs at least twice, as it does when both stubs carry
    // it.
    EXPECT_TRUE(plain.find(0, "Check #: N/A", 1));
    EXPECT_FALSE(plain.contains(0, "#1004"));
    EXPECT_TRUE(plain.find(0, "General Payment", 1));

    std::vector<std::string> lines;
    // Fifteen lines against a limit of twelve: 12 is the last that may appear and 13 the first
    // that may not.
    for (int i = 1; i <= 15; ++i) lines.push_back("   LINE " + std::to_string(i) + " ");
    check.payeeAddressLines = lines;
    PdfProbe withAddress(render({check}, CheckLayoutMode::voucher, false));
    EXPECT_TRUE(withAddress.find(0, "LINE 12", 1));
    EXPECT_FALSE(withAddress.contains(0, "LINE 13"));
    // The memo is still empty, yet the default text must not appear beside address lines.
    EXPECT_FALSE(withAddress.contains(0, "General Payment"));
    bool courier = false;
    // Matched as a substring because an embedded subset may carry a prefix before its font name.
    // NimbusMono is the usual substitute for Courier on Linux, so the result depends on the
    // installed fonts.
    for (const auto& name : withAddress.fontNames()) courier = courier || name.find("NimbusMono") != std::string::npos;
    EXPECT_TRUE(courier);
}

TEST(CheckPdfRenderer, AmountInWordsFromCents) {
    // Words reach up to $999,999.99; from one million dollars the whole part is written in digits.
    // Cents are padded to two places, so 7 gives 07/100.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "Zero and 00/100"},
        {8500, "Eighty Five and 00/100"},
        {148550, "One Thousand Four Hundred Eighty Five and 50/100"},
        {7, "Zero and 07/100"},
        {99999999, "Nine Hundred Ninety Nine Thousand Nine Hundred Ninety Nine and 99/100"},
        {100000000, "1000000 and 00/100"},
        {125000000, "1250000 and 00/100"},
        {1011500, "Ten Thousand One Hundred Fifteen and 00/100"},
    };
    for (const auto& [cents, words] : cases) {
        CheckPrintData c;
        c.amountCents = cents;
        EXPECT_EQ(checkAmountInWords(c), words) << cents;
    }
    CheckPrintData negative;
    negative.amountCents = -1;
    EXPECT_THROW(checkAmountInWords(negative), Error);
    // The same refusal has to come out of the renderer, so a negative amount yields an error and
    // no document.
    EXPECT_THROW(render({negative}, CheckLayoutMode::voucher, false), Error);
}

TEST(CheckPdfRenderer, MicrLineWithAndWithoutTheFont) {
    CheckPrintData full = sampleCheck();
    EXPECT_EQ(composeMicrLine(full, true), "A123456789A   987654321C   1004");
    EXPECT_EQ(composeMicrLine(full, false), "o123456789o   987654321d   1004");
    CheckPrintData noRouting = full;
    noRouting.routingNumber = "  ";
    // A routing number of blanks counts as missing. With the font its whole group is dropped,
    // marks included; without it the empty marks "oo" stay, and a check with no data still gives
    // the bare frame "oo   d   ".
    EXPECT_EQ(composeMicrLine(noRouting, true), "987654321C   1004");
    EXPECT_EQ(composeMicrLine(noRouting, false), "oo   987654321d   1004");
    CheckPrintData none;
    EXPECT_EQ(composeMicrLine(none, true), "");
    EXPECT_EQ(composeMicrLine(none, false), "oo   d   ");
}

TEST(CheckPdfRenderer, EmptyListGivesAValidDocumentWithoutPages) {
    PdfProbe pdf(runSync(generateCheckPdf({}, CheckLayoutMode::business3PerPage, true, CheckLayoutMode::voucher, 0, 0)));
    // Checked apart from the page count, since zero pages alone would not show that the bytes form
    // a readable PDF.
    EXPECT_TRUE(pdf.valid()) << pdf.error();
    EXPECT_EQ(pdf.pageCount(), 0);
}

TEST(CheckPdfRenderer, MicrFontIsEmbeddedAndUsedForTheLine) {
    const MicrFont font = loadMicrFontFrom(kDejaVu);
    ASSERT_TRUE(font);
    PdfProbe pdf(render({sampleCheck()}, CheckLayoutMode::voucher, true, CheckLayoutMode::voucher, 0, 0, font));
    // Text extraction shows the line's runs of blanks as one.
    EXPECT_TRUE(pdf.contains(0, "A123456789A 987654321C 1004"));
    bool dejaVu = false;
    for (const auto& name : pdf.fontNames()) {
        // Applies to every font in the document, not just the MICR one.
        EXPECT_EQ(name.find("not embedded"), std::string::npos) << name;
        dejaVu = dejaVu || name.find("DejaVuSans") != std::string::npos;
    }
    EXPECT_TRUE(dejaVu);
    // Preprinted forms never use it.
    PdfProbe preprinted(render({sampleCheck()}, CheckLayoutMode::voucher, false, CheckLayoutMode::voucher, 0, 0, font));
    EXPECT_FALSE(preprinted.contains(0, "A123456789A"));
    // A missing file gives an empty font instead of an exception.
    EXPECT_FALSE(loadMicrFontFrom("/nonexistent/Micr.TTF"));
}

TEST(CheckPdfRenderer, ALongPayeeStaysClearOfTheAmountBox) {
    const std::string longName = "The Extraordinarily Long Name of a Payee Incorporated Holdings International Limited";
    for (bool plain : {false, true}) {
        for (const std::string& payee : {std::string("Acme Supply Co."), std::string("Northwind Traders and Sons Wholesale"), longName}) {
            SCOPED_TRACE(payee + (plain ? " on plain paper" : " on a preprinted form"));
            CheckPrintData c = sampleCheck(payee);
            c.amountCents = 123456789;
            PdfProbe pdf(render({c}, CheckLayoutMode::singleCheckPage, plain));
            const auto amount = pdf.find(0, "$1,234,567.89");
            ASSERT_TRUE(amount);
            // Shrunk to fit, or cut where even the smallest type is too wide.
            const bool cut = !pdf.contains(0, payee);
            // Only the long name on plain paper is cut, where the label before the payee takes
            // part of the row; on a preprinted form the same name fits once shrunk.
            EXPECT_EQ(cut, plain && payee == longName);
            const auto end = pdf.find(0, cut ? "…" : payee);
            ASSERT_TRUE(end) << pdf.text(0);
            // The amount box reaches 8 points left of its text; the payee ends before it.
            EXPECT_LT(end->right, amount->x - 8);
            // Has an effect for the long name alone: even when cut it must keep its beginning.
            EXPECT_TRUE(pdf.contains(0, "The Extraordinarily") || payee != longName);
        }
    }
}

// The font is looked for beside the executable. Other tests render plain-paper checks from the
// same build folder at the same time, so the font is never put there: this test runs a copy of
// itself in a temporary bundle of its own that holds the font.
constexpr const char* kOwnBundle = "KEBRO_TEST_IN_OWN_BUNDLE";

TEST(CheckPdfRenderer, LoadsTheMicrFontFromTheBundleAsset) {
    const std::string asset = micrFontAssetPath();
    ASSERT_FALSE(asset.empty());
    if (std::getenv(kOwnBundle) != nullptr) {
        // A prefix test: rfind from position 0 gives 0 only if the path starts with the bundle
        // folder.
        ASSERT_EQ(asset.rfind(std::getenv(kOwnBundle), 0), 0u) << asset;
        const MicrFont font = runSync(loadMicrFont());
        ASSERT_TRUE(font);
        EXPECT_EQ(runSync(loadMicrFont()), font) << "cached";
        // No font is passed in here, so the A marks show that this call loads it by itself.
        PdfProbe pdf(runSync(generateSingleCheckPdf(sampleCheck(), CheckLayoutMode::voucher, true, 0, 0)));
        EXPECT_TRUE(pdf.contains(0, "A123456789A"));
        // Without this return the copy would go on to build a bundle and start a further copy.
        return;
    }
    EXPECT_FALSE(runSync(loadMicrFont())) << "no font is shipped";

    const std::string bundle = test::makeTempDir("bundle");
    const std::string exe = bundle + "/renderer_test";
    // Copying follows the link and makes a real file. A symbolic link would resolve back to the
    // build folder, and the font would be looked for there.
    std::filesystem::copy_file("/proc/self/exe", exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    const std::filesystem::path font = bundle + "/data/kebro_assets/assets/fonts/Micr.TTF";
    std::filesystem::create_directories(font.parent_path());
    std::filesystem::copy_file(kDejaVu, font);

    const std::string filter = "--gtest_filter=CheckPdfRenderer.LoadsTheMicrFontFromTheBundleAsset";
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    // Takes over the list from g_get_environ and returns the changed one, freed below. The
    // variable reaches the child alone, so this process never takes itself for the copy.
    char** env = g_environ_setenv(g_get_environ(), kOwnBundle, bundle.c_str(), TRUE);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv, env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, &error);
    g_strfreev(env);
    const std::string output = out ? out : "";
    g_free(out);
    ASSERT_TRUE(ran) << (error ? error->message : "");
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
    // A run whose filter matches no test also exits with success, so the output has to show that
    // one test really passed.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_FALSE(runSync(loadMicrFont())) << "the build folder never saw the font";
}
