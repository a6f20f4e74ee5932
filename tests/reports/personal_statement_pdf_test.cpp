/*
 * Builds statement PDFs from small hand-made books and reads the bytes back through a probe,
 * checking totals, text order, paging and margins. The first three tests construct the document
 * class directly. The last one runs the print action over stub services, lambdas that capture the
 * test's local variables by reference, so changing a flag between runs changes what the next run
 * meets. Dates are fixed, which keeps the printed date line the same on every run.
 */
#include "reports/personal_statement_pdf.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "reports/report_fixtures.h"
#include "support/pdf_probe.h"
#include "support/test_env.h"

namespace kebro::reports {
namespace {

using test::account;
using test::category;
using test::local;
using test::PdfProbe;

// The account fixture marks ids 1 to 5 as roots, so the id passed here decides whether the row is
// a root: entry(1, ...) is one, entry(10, ...) is not.
store::AccountWithBalance entry(std::int64_t id, std::string type, std::string name, std::int64_t cents,
                                bool hidden = false) {
    store::AccountWithBalance a{account(id, std::move(type), std::move(name), hidden), cents};
    a.account.currency = "USD";
    return a;
}

// Roots with balances of their own, an overdrawn asset and a liability paid beyond zero.
AccountBalances smallBooks() {
    // Balances are in cents: -2500 is printed as -$25.00 and 999900 as $9,999.00.
    return {entry(1, "asset", "Assets", 20000),      entry(2, "liability", "Liabilities", 5000),
            entry(3, "equity", "Equity", 999900),    entry(4, "income", "Income", 123400),
            entry(5, "expense", "Expenses", 4500),   entry(10, "asset", "Checking", 150000),
            entry(11, "asset", "Overdrawn", -2500),  entry(12, "liability", "Visa", -1000)};
}

// Wages stands first although Rent comes first by id, name and type, so the order check on the
// page tells the given order from a sorted one. One deductible category and one that is not put
// both YES and NO in the table.
std::vector<store::Category> someCategories() {
    auto rent = category(1, "Rent", "expense");
    rent.isTaxDeductible = true;
    return {category(2, "Wages", "income"), rent};
}

// Saves a document when KEBRO_SCREENSHOT_DIR is set, for looking at it by eye (pdftoppm).
const std::string& keep(const std::string& bytes, const std::string& name) {
    // The argument itself is returned, so when it is a temporary the result is valid only until
    // the end of the calling expression. The callers hand it straight to the probe's constructor.
    if (const char* dir = std::getenv("KEBRO_SCREENSHOT_DIR")) test::writeFile(std::string(dir) + "/" + name + ".pdf", bytes);
    return bytes;
}

// Distance from the top of the page, growing downwards. A missing text records a failure and
// yields -1 instead of reading an empty optional; EXPECT is used because ASSERT cannot return from
// a function with a value.
double top(const PdfProbe& pdf, int page, const std::string& text) {
    const auto box = pdf.find(page, text);
    EXPECT_TRUE(box) << text;
    return box ? box->y : -1;
}

TEST(PersonalStatementPdf, OnePageStatementInOrderOnLetter) {
    const PersonalStatementPdf statement(smallBooks(), someCategories(), local(2024, 5, 7, 15));
    // Assets: 200 + 1500 - 25; liabilities: 50 - 10; equity, income and expense roots enter nothing.
    EXPECT_EQ(statement.totals().assetsCents, 167500);
    EXPECT_EQ(statement.totals().liabilitiesCents, 4000);
    // Net worth is assets less liabilities: 167500 - 4000 = 163500.
    EXPECT_EQ(statement.totals().netWorthCents, 163500);

    const PdfProbe pdf(keep(statement.buildStatementDocument(), "statement-one-page"));
    ASSERT_TRUE(pdf.valid()) << pdf.error();
    ASSERT_EQ(pdf.pageCount(), 1);
    // US Letter in points: 8.5 by 11 inches at 72 points to the inch.
    EXPECT_EQ(pdf.pageSize(0), (std::pair<double, double>{612, 792}));

    const std::vector<std::string> order{"HALVENOR", "Personal Financial Statement & Balance Summary", "TOTAL ASSETS",
                                         "$1,675.00", "Accounts Register Overview", "Account Name", "Assets",
                                         "Checking", "Overdrawn", "Visa", "Categories Summary", "Category Name",
                                         "Wages", "Rent"};
    double previous = 0;
    // Equal heights pass, so texts may share a row. A missing text gives -1, which fails here and
    // also resets the mark, so the next text is judged afresh.
    for (const auto& text : order) {
        const double y = top(pdf, 0, text);
        EXPECT_GE(y, previous) << text;
        previous = y;
    }
    // Checked for presence only. $9,999.00 is the equity root, which has its row in the table
    // though it enters no total.
    for (const char* text : {"As of May 07, 2024", "TOTAL LIABILITIES", "$40.00", "NET WORTH", "$1,635.00", "Type",
                             "Currency", "Net Double-Entry Balance", "ASSET", "LIABILITY", "EQUITY", "INCOME",
                             "EXPENSE", "USD", "-$25.00", "-$10.00", "$9,999.00", "Tax Deductible", "YES", "NO"}) {
        EXPECT_TRUE(pdf.contains(0, text)) << text;
    }
    // The header's date stands right, in the header row; everything keeps the 32-point margins.
    EXPECT_LT(top(pdf, 0, "As of"), top(pdf, 0, "Personal Financial"));
    EXPECT_GT(pdf.find(0, "As of")->x, 400);
    EXPECT_NEAR(pdf.find(0, "HALVENOR")->x, 32, 2);
    // Tiles spread evenly over the box.
    EXPECT_LT(pdf.find(0, "TOTAL ASSETS")->x, pdf.find(0, "TOTAL LIABILITIES")->x);
    EXPECT_LT(pdf.find(0, "TOTAL LIABILITIES")->x, pdf.find(0, "NET WORTH")->x);
    // The probe's font string is taken as embedded when it lacks the words "not embedded".
    for (const auto& font : pdf.fontNames()) {
        EXPECT_NE(font.find("NimbusSans"), std::string::npos) << font;
        EXPECT_EQ(font.find("not embedded"), std::string::npos) << font;
    }
}

TEST(PersonalStatementPdf, TablesFlowOverPagesWithTheirHeaders) {
    AccountBalances many;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Three digits keep one name from being the start of another. Unpadded, "Account 1" would
        // also be found inside "Account 10", and the search for exactly one occurrence below would
        // fail.
        std::snprintf(name, sizeof name, "Account %03d", i);
        many.push_back(entry(100 + i, "asset", name, 100 * i));
    }
    std::vector<store::Category> categories;
    for (int i = 0; i < 120; ++i) categories.push_back(category(i + 1, "Category " + std::to_string(i), "expense"));
    const PdfProbe pdf(keep(PersonalStatementPdf(many, categories, local(2024, 5, 7)).buildStatementDocument(),
                            "statement-many-pages"));
    ASSERT_TRUE(pdf.valid());
    ASSERT_GT(pdf.pageCount(), 2);

    std::string all;
    for (int page = 0; page < pdf.pageCount(); ++page) {
        EXPECT_EQ(pdf.pageSize(page), (std::pair<double, double>{612, 792}));
        const std::string text = pdf.text(page);
        all += text;
        // Every page of a table carries its header row.
        if (text.find("Account 1") != std::string::npos || text.find("Account 2") != std::string::npos) {
            // The two probes match the rows from Account 100 to Account 299. The title "Accounts
            // Register Overview" and the header "Account Name" match neither, so they cannot
            // trigger the check by themselves.
            EXPECT_NE(text.find("Net Double-Entry Balance"), std::string::npos) << "page " << page;
        }
        // Nothing is drawn into the bottom margin: a row that would pass it goes to the next page.
        for (const char* probe : {"Account 299", "Category 119", "Account 150"}) {
            if (auto box = pdf.find(page, probe)) {
                // The box's bottom is measured from the top edge, so the lower limit is 792 - 32 =
                // 760.
                EXPECT_LT(box->bottom, 792 - 32) << probe;
            }
        }
    }
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Account %03d", i);
        // First and last occurrence agree when the name stands once in all pages together, so no
        // row is repeated at a page break. They also agree when both are npos, hence the second
        // check.
        EXPECT_EQ(all.find(name), all.rfind(name)) << name;
        EXPECT_NE(all.find(name), std::string::npos) << name;
    }
    EXPECT_NE(all.find("Category 119"), std::string::npos);
    EXPECT_NE(pdf.text(pdf.pageCount() - 1).find("Category Name"), std::string::npos);
}

TEST(PersonalStatementPdf, EmptyCategoryTablePrintsItsHeaderOnly) {
    const PdfProbe pdf(PersonalStatementPdf(smallBooks(), {}, local(2024, 5, 7)).buildStatementDocument());
    const std::string text = pdf.text(0);
    // "Tax Deductible" is the last header cell, so with no rows only blanks and newlines may
    // follow it in the page's text.
    const auto header = text.find("Tax Deductible");
    ASSERT_NE(header, std::string::npos);
    EXPECT_EQ(text.find_first_not_of(" \n", header + std::string("Tax Deductible").size()), std::string::npos);
}

// A print dialog that records the document it was given and answers as told.
Task<bool> fakePrint(std::string* printed, bool fail, widgets::PrintLayoutCallback layout) {
    // The layout gives the same bytes whatever paper is asked for.
    *printed = layout(widgets::PrintPageFormat{595, 842});
    // A differing second layout would surface as an error message in the test. The bytes are
    // stored before either throw, and the final false stands for a cancelled dialog.
    if (layout(widgets::PrintPageFormat{612, 792}) != *printed) throw Error("laid out again");
    if (fail) throw Error("No printer");
    co_return false;
}

TEST(PrintStatementAction, PrintsVisibleAccountsAndReportsFailures) {
    Alive alive;
    std::string printed;
    int categoryReads = 0;
    std::vector<std::string> errors;
    bool failPrint = false;
    bool failRead = false;
    StatementPrintServices services;
    AccountBalances books = smallBooks();
    // Were this hidden account counted, total assets would be $79,452.00 instead of $1,675.00.
    books.push_back(entry(20, "asset", "Secret Stash", 7777700, true));
    services.accounts = [&] { return books; };
    services.readCategories = [&] {
        // Counted before the throw, so a failed read counts too.
        ++categoryReads;
        if (failRead) throw Error("database is locked");
        return someCategories();
    };
    services.print = [&](widgets::PrintLayoutCallback layout) { return fakePrint(&printed, failPrint, std::move(layout)); };
    services.showError = [&](const std::string& text) { errors.push_back(text); };
    services.clock = [] { return local(2024, 5, 7, 9); };
    services.shown = alive.watch();

    runSync(printStatementAction(services));
    EXPECT_EQ(categoryReads, 1);
    EXPECT_TRUE(errors.empty());  // a cancelled dialog says nothing
    const PdfProbe pdf(printed);
    ASSERT_TRUE(pdf.valid());
    EXPECT_TRUE(pdf.contains(0, "Checking"));
    EXPECT_TRUE(pdf.contains(0, "$1,675.00"));
    EXPECT_FALSE(pdf.contains(0, "Secret Stash"));

    failPrint = true;
    runSync(printStatementAction(services));
    failPrint = false;
    // The print failure is switched off first, so the second message can come only from the
    // category read.
    failRead = true;
    runSync(printStatementAction(services));
    EXPECT_EQ(errors, (std::vector<std::string>{"Failed to print statement: No printer",
                                                "Failed to print statement: database is locked"}));

    // Nothing is said once the page is gone.
    alive.revoke();
    // The read still fails in this run, so there is an error to report, and the count staying at 2
    // shows it was held back.
    runSync(printStatementAction(services));
    EXPECT_EQ(errors.size(), 2u);
}

}  // namespace
}  // namespace kebro::reports
