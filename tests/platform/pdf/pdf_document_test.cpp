/*
 * Draws small documents and reads the finished bytes back through a probe, so the checks are made
 * on the PDF itself and not on the drawing calls. Pages are begun explicitly and finish() closes
 * the document, after which the probe can open it. Positions are in points from the top left, and
 * rendered coordinates are compared with a tolerance.
 */
#include "platform/pdf/pdf_document.h"

#include <gtest/gtest.h>

#include "support/pdf_probe.h"

using namespace kebro;
using kebro::test::PdfProbe;

TEST(PdfDocument, PlacesTextByAlignmentAndPageSize) {
    pdf::PdfDocument doc;
    doc.beginPage(pdf::mm(100), pdf::mm(50));
    const pdf::Size size = doc.drawText("Right", {.size = 12}, 10, 20, 200, pdf::Align::right);
    doc.drawText("Centre", {.size = 12, .weight = pdf::Weight::bold}, 10, 40, 200, pdf::Align::center);
    doc.pushClip({0, 0, 100, 100});
    // The page is about 283 by 142 points, so this text lies on the page and only the 100 by 100
    // clip hides it.
    doc.drawText("Clipped away", {.size = 12}, 150, 120);
    doc.popClip();
    doc.beginPage();  // a second page, US Letter
    doc.drawText("Courier", {.family = "Courier", .size = 8}, pdf::mm(10), pdf::mm(20));
    PdfProbe pdf(doc.finish());

    ASSERT_EQ(pdf.pageCount(), 2);
    EXPECT_NEAR(pdf.pageSize(0).first, pdf::mm(100), 0.01);
    EXPECT_NEAR(pdf.pageSize(1).second, 792, 0.01);
    const auto right = pdf.find(0, "Right");
    ASSERT_TRUE(right);
    // The box starts at 10 and is 200 wide, so its right edge is 210 and the text begins its own
    // measured width before that.
    EXPECT_NEAR(right->x, 210 - size.width, 0.5);
    EXPECT_NEAR(right->y, 20, 0.5);
    const auto centre = pdf.find(0, "Centre");
    ASSERT_TRUE(centre);
    // The middle of the same box is 10 + 200 / 2 = 110.
    EXPECT_NEAR((centre->x + centre->right) / 2, 110, 1.0);
    EXPECT_FALSE(pdf.contains(0, "Clipped"));
    const auto courier = pdf.find(1, "Courier");
    ASSERT_TRUE(courier);
    EXPECT_NEAR(courier->x, pdf::mm(10), 0.5);
    EXPECT_NEAR(courier->y, pdf::mm(20), 0.5);
    bool sans = false, mono = false;
    for (const auto& name : pdf.fontNames()) {
        // Embedded fonts make the document look the same on a machine that lacks them.
        EXPECT_EQ(name.find("not embedded"), std::string::npos) << name;
        sans = sans || name.find("NimbusSans-Bold") != std::string::npos;
        mono = mono || name.find("NimbusMonoPS") != std::string::npos;
    }
    EXPECT_TRUE(sans && mono);
}

TEST(PdfDocument, TableFlowsOntoNewPagesWithItsHeader) {
    pdf::PdfDocument doc;
    doc.beginPage();
    pdf::TableSpec table;
    table.columnWeights = {2, 1};
    table.header = {"Name", "Amount"};
    for (int i = 0; i < 60; ++i) table.rows.push_back({"Row " + std::to_string(i) + ";", std::to_string(i * 100)});
    int newPages = 0;
    // The callback runs when the next row no longer fits. It must begin the new page itself and
    // return the height at which the table goes on, here the top margin of 36.
    const double end = doc.drawTable(table, 36, 36, 540, 756, [&] {
        doc.beginPage();
        ++newPages;
        return 36.0;
    });
    PdfProbe pdf(doc.finish());

    ASSERT_EQ(pdf.pageCount(), 1 + newPages);
    ASSERT_GE(newPages, 1);
    for (int page = 0; page < pdf.pageCount(); ++page) {
        const auto header = pdf.find(page, "Name");
        ASSERT_TRUE(header) << page;
        // The table starts at 36 on each page, so a header above 60 is the first thing drawn
        // there.
        EXPECT_LT(header->y, 60);
    }
    EXPECT_TRUE(pdf.contains(newPages, "Row 59"));
    // The returned height is where the table ended on the last page, so it stays above the bottom
    // limit of 756.
    EXPECT_LT(end, 756);
    // Every row is drawn once, none cut at a page break.
    int rows = 0;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        // The semicolon in the row text keeps "Row 1;" from being found in "Row 10;". A row found
        // on two pages would push the sum over 60.
        for (int i = 0; i < 60; ++i) rows += pdf.find(page, "Row " + std::to_string(i) + ";") ? 1 : 0;
    }
    EXPECT_EQ(rows, 60);
}

TEST(PdfDocument, DocumentWithoutPagesIsValid) {
    pdf::PdfDocument doc;
    PdfProbe pdf(doc.finish());
    // The probe must be able to open the file even though nothing was drawn.
    EXPECT_TRUE(pdf.valid()) << pdf.error();
    EXPECT_EQ(pdf.pageCount(), 0);
}
