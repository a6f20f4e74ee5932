#pragma once
// The printable personal financial statement: every visible account with its current balance, the
// totals of assets, liabilities and net worth, and the list of categories, as a Letter PDF whose
// tables flow over as many pages as they need. The report page's "Print Statement" hands it to the
// print dialog.
//
// Totals are summed in whole cents; only asset and liability accounts enter them. The statement
// shows balances as they stand when it is printed, whatever the report page shows.
#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "platform/pdf/pdf_document.h"
#include "reports/financial_statements_model.h"
#include "reports/period_engine.h"
#include "widgets/print_document.h"

namespace kebro::reports {

struct PersonalStatementTotals {
    std::int64_t assetsCents = 0;
    std::int64_t liabilitiesCents = 0;
    std::int64_t netWorthCents = 0;
};

class PersonalStatementPdf {
public:
    // `accounts`: the accounts to list, in order (the caller leaves hidden ones out); `now`: the
    // instant of the "As of" date. Throws kebro::Error("Amount out of range") when a total does.
    PersonalStatementPdf(AccountBalances accounts, std::vector<store::Category> categories, std::int64_t now);

    const PersonalStatementTotals& totals() const { return totals_; }
    // The finished PDF file.
    std::string buildStatementDocument() const;

    // The cells of one table row.
    static std::vector<std::string> accountStatementRow(const store::AccountWithBalance& entry);
    static std::vector<std::string> categoryStatementRow(const store::Category& category);

private:
    void buildStatementPage(pdf::PdfDocument& doc) const;
    void buildStatementTotalTile(pdf::PdfDocument& doc, const pdf::Rect& tile, const std::string& title,
                                 const std::string& value, pdf::Colour colour) const;

    AccountBalances accounts_;
    std::vector<store::Category> categories_;
    std::int64_t now_;
    PersonalStatementTotals totals_;
};

inline constexpr const char* kPrintStatementFailed = "Failed to print statement: ";

// What printing the statement uses, replaceable for tests.
struct StatementPrintServices {
    // The accounts with balances as the screen last received them.
    std::function<AccountBalances()> accounts;
    // One read of the categories table.
    std::function<std::vector<store::Category>()> readCategories;
    widgets::PrintRunner print;
    // A failure, already prefixed, shown in red.
    std::function<void(const std::string&)> showError;
    ReportClock clock;
    Alive::Watch shown;
};

// Lists the visible accounts, reads the categories once, builds the document and hands it to the
// print dialog; completes when the dialog is done, whatever the user chose there. A failure on the
// way is shown as "Failed to print statement: " and the error.
Task<void> printStatementAction(StatementPrintServices services);

// The same over the running program's books and print dialog, with messages on the modal host
// around `context`: the report page's "Print Statement".
void printStatementFrom(Gtk::Widget& context);

}  // namespace kebro::reports
