/*
 * Turns a list of accounts with balances and a list of categories into the bytes of a PDF and
 * sends them through a print dialog. The constructor sums the totals once; the const drawing
 * methods then work from the stored members, passing a running y coordinate down from the header
 * to the totals box and the two tables. printStatementAction gathers its inputs through
 * replaceable services, builds the whole document before the dialog opens, and turns an exception
 * into one message. printStatementFrom binds those services to the running program and to a
 * widget, whose life decides whether that message may still appear.
 */
#include "reports/personal_statement_pdf.h"

#include <algorithm>
#include <memory>

#include "platform/error.h"
#include "platform/format.h"
#include "store/books_providers.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"

namespace kebro::reports {
using pdf::Colour;
using pdf::TextStyle;
using pdf::Weight;

namespace {

constexpr double kMargin = 32;
constexpr double kContentWidth = pdf::kLetterWidth - 2 * kMargin;
// The y coordinate grows downwards from the top of the page, so this is the lowest point that
// headings and tables may reach.
constexpr double kBottom = pdf::kLetterHeight - kMargin;

constexpr Colour kNavy = Colour::hex(0x1a237e);
constexpr Colour kGrey = Colour::hex(0x616161);
constexpr Colour kRule = Colour::hex(0xbdbdbd);
constexpr Colour kBoxFill = Colour::hex(0xe8eaf6);
constexpr Colour kBoxBorder = Colour::hex(0x9fa8da);
constexpr Colour kAssetsGreen = Colour::hex(0x2e7d32);
constexpr Colour kLiabilitiesRed = Colour::hex(0xc62828);
constexpr Colour kAccountsHeader = Colour::hex(0x283593);
constexpr Colour kCategoriesHeader = Colour::hex(0x424242);
constexpr Colour kWhite = Colour::hex(0xffffff);

TextStyle style(double size, Weight weight = Weight::regular, Colour colour = pdf::kBlack) {
    TextStyle s;
    s.size = size;
    s.weight = weight;
    s.colour = colour;
    return s;
}

// Every column gets the same weight, so the tables split their width evenly. The weights are set
// before the header is moved from, since its size can't be relied on afterwards.
pdf::TableSpec plainTable(std::vector<std::string> header, Colour headerColour) {
    pdf::TableSpec table;
    table.columnWeights.assign(header.size(), 1.0);
    table.header = std::move(header);
    table.headerStyle = style(9, Weight::bold, kWhite);
    table.cellStyle = style(9);
    table.headerBackground = headerColour;
    return table;
}

// Goes through Glib::ustring because names of types are UTF-8 text, and changing case byte by byte
// would miss letters outside ASCII.
std::string upperCase(const std::string& text) { return Glib::ustring(text).uppercase(); }

}  // namespace

PersonalStatementPdf::PersonalStatementPdf(AccountBalances accounts, std::vector<store::Category> categories,
                                           std::int64_t now)
    : accounts_(std::move(accounts)), categories_(std::move(categories)), now_(now) {
    // Reads the member, not the parameter, which has been moved from by now. Types are matched
    // exactly; an account of any other type is still listed in the table but changes no total.
    for (const auto& a : accounts_) {
        if (a.account.accountType == "asset") totals_.assetsCents = format::addCents(totals_.assetsCents, a.balance);
        if (a.account.accountType == "liability")
            totals_.liabilitiesCents = format::addCents(totals_.liabilitiesCents, a.balance);
    }
    // The smallest 64-bit value has no positive counterpart, so negating it below would overflow.
    // Otherwise assets of 500000 cents and liabilities of 120000 give a net worth of 380000.
    if (totals_.liabilitiesCents == INT64_MIN) throw Error("Amount out of range");
    totals_.netWorthCents = format::addCents(totals_.assetsCents, -totals_.liabilitiesCents);
}

// The cells follow the order of the column headings given in buildStatementPage; change both
// together.
std::vector<std::string> PersonalStatementPdf::accountStatementRow(const store::AccountWithBalance& entry) {
    return {entry.account.name, upperCase(entry.account.accountType), entry.account.currency,
            format::formatCents(entry.balance)};
}

std::vector<std::string> PersonalStatementPdf::categoryStatementRow(const store::Category& category) {
    return {category.name, upperCase(category.type), category.isTaxDeductible ? "YES" : "NO"};
}

std::string PersonalStatementPdf::buildStatementDocument() const {
    pdf::PdfDocument doc;
    buildStatementPage(doc);
    return doc.finish();
}

// Places the value 4 below the measured height of the title, both centred across the tile. The
// text sizes 8 and 14 must match those buildStatementPage measures with, or the tiles no longer
// fit their box.
void PersonalStatementPdf::buildStatementTotalTile(pdf::PdfDocument& doc, const pdf::Rect& tile,
                                                   const std::string& title, const std::string& value,
                                                   Colour colour) const {
    const pdf::Size titleSize = doc.drawText(title, style(8, Weight::regular, kGrey), tile.x, tile.y, tile.width,
                                             pdf::Align::center);
    doc.drawText(value, style(14, Weight::bold, colour), tile.x, tile.y + titleSize.height + 4, tile.width,
                 pdf::Align::center);
}

void PersonalStatementPdf::buildStatementPage(pdf::PdfDocument& doc) const {
    doc.beginPage(pdf::kLetterWidth, pdf::kLetterHeight);
    // Returns the y at which drawing goes on after the break. The tables call it too, whenever
    // they run past kBottom.
    auto newPage = [&doc] {
        doc.beginPage(pdf::kLetterWidth, pdf::kLetterHeight);
        return kMargin;
    };
    double y = kMargin;

    // 1. Header row: the name and subtitle on the left, the date on the right, centred on them.
    const TextStyle brand = style(22, Weight::bold, kNavy);
    const TextStyle subtitle = style(10, Weight::regular, kGrey);
    const pdf::Size brandSize = doc.drawText("HALVENOR", brand, kMargin, y);
    const pdf::Size subtitleSize =
        doc.drawText("Personal Financial Statement & Balance Summary", subtitle, kMargin, y + brandSize.height);
    const double headerHeight = brandSize.height + subtitleSize.height;
    const std::string asOf = "As of " + format::formatDateTime(now_, "MMMM dd, yyyy");
    const TextStyle dateStyle = style(9, Weight::regular, kGrey);
    const pdf::Size dateSize = doc.measureText(asOf, dateStyle);
    // Half of the spare height goes above the date: with a header 40 high and a date 12 high it
    // starts 14 below y.
    doc.drawText(asOf, dateStyle, kMargin, y + (headerHeight - dateSize.height) / 2, kContentWidth, pdf::Align::right);
    y += headerHeight + 16;

    // 3. Rule.
    doc.drawLine(kMargin, y, kMargin + kContentWidth, y, 1, kRule);
    y += 1 + 16;

    // 5. Totals box with three tiles spread evenly.
    const TextStyle tileTitle = style(8);
    const TextStyle tileValue = style(14, Weight::bold);
    // Measured from sample texts, as the height of one line depends on the style alone. The box
    // adds 32 to it, which is the padding of 16 above and below the tiles.
    const double tileHeight = doc.measureText("TOTAL ASSETS", tileTitle).height + 4 + doc.measureText("$0.00", tileValue).height;
    const pdf::Rect box{kMargin, y, kContentWidth, tileHeight + 32};
    doc.fillRect(box, kBoxFill);
    doc.strokeRect(box, 1, kBoxBorder, 6);
    const double tileWidth = (kContentWidth - 32) / 3;
    const struct {
        const char* title;
        std::int64_t cents;
        Colour colour;
    } tiles[] = {{"TOTAL ASSETS", totals_.assetsCents, kAssetsGreen},
                 {"TOTAL LIABILITIES", totals_.liabilitiesCents, kLiabilitiesRed},
                 {"NET WORTH", totals_.netWorthCents, kNavy}};
    for (int i = 0; i < 3; ++i) {
        const pdf::Rect tile{kMargin + 16 + i * tileWidth, y + 16, tileWidth, tileHeight};
        buildStatementTotalTile(doc, tile, tiles[i].title, format::formatCents(tiles[i].cents), tiles[i].colour);
    }
    y = box.bottom() + 24;

    // A heading stays with its table's header row and first row: move both to a new page when
    // they would not fit.
    const TextStyle heading = style(14, Weight::bold);
    auto drawHeading = [&](const std::string& text) {
        // The 8 is the gap under the heading, and 2 * 40 allows for two table rows of 40 each. A
        // heading 16 high thus needs 104 free above kBottom.
        const double needed = doc.measureText(text, heading).height + 8 + 2 * 40;
        if (y + needed > kBottom) y = newPage();
        y += doc.drawText(text, heading, kMargin, y).height + 8;
    };

    // 7-9. Accounts.
    drawHeading("Accounts Register Overview");
    pdf::TableSpec accounts = plainTable({"Account Name", "Type", "Currency", "Net Double-Entry Balance"}, kAccountsHeader);
    for (const auto& a : accounts_) accounts.rows.push_back(accountStatementRow(a));
    // drawTable returns the y below its last row, on whichever page that landed, so the next
    // section continues from there.
    y = doc.drawTable(accounts, kMargin, y, kContentWidth, kBottom, newPage) + 24;

    // 11-13. Categories.
    drawHeading("Categories Summary");
    pdf::TableSpec categories = plainTable({"Category Name", "Type", "Tax Deductible"}, kCategoriesHeader);
    for (const auto& c : categories_) categories.rows.push_back(categoryStatementRow(c));
    doc.drawTable(categories, kMargin, y, kContentWidth, kBottom, newPage);
}

// The services are taken by value so that they live in the coroutine's frame while it waits for
// the dialog.
Task<void> printStatementAction(StatementPrintServices services) {
    std::string failure;
    try {
        // A missing accounts function means an empty list. Calling an empty readCategories or
        // print throws std::bad_function_call instead, which ends up in the message below.
        AccountBalances kept = services.accounts ? services.accounts() : AccountBalances{};
        // Hidden accounts must go before the document is built, because its constructor sums
        // whatever it is given.
        std::erase_if(kept, [](const store::AccountWithBalance& a) { return a.account.isHidden; });
        std::vector<store::Category> categories = services.readCategories();
        const std::int64_t now = services.clock ? services.clock() : systemReportClock()();
        const std::string bytes = PersonalStatementPdf(std::move(kept), std::move(categories), now).buildStatementDocument();
        // The dialog gets the finished bytes for whatever paper it asks for; its answer is not used.
        widgets::PrintLayoutCallback layout = [bytes](const widgets::PrintPageFormat&) { return bytes; };
        Task<bool> printing = services.print(std::move(layout));
        co_await std::move(printing);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // Asked only after the wait, since the page may have been closed while the dialog was open.
    if (!failure.empty() && services.shown && services.showError) services.showError(kPrintStatementFailed + failure);
}

namespace {

// A watch that ends when `widget` is disposed.
Alive::Watch watchWidget(Gtk::Widget& widget) {
    // The token belongs to the weak reference: GObject calls the lambda when the widget is
    // disposed, and deleting the token there ends the watch.
    auto* token = new Alive();
    const Alive::Watch watch = token->watch();
    g_object_weak_ref(G_OBJECT(widget.gobj()), [](gpointer data, GObject*) { delete static_cast<Alive*>(data); }, token);
    return watch;
}

}  // namespace

void printStatementFrom(Gtk::Widget& context) {
    StatementPrintServices s;
    ProviderScope& scope = appScope();
    s.accounts = [&scope] {
        // There is no value while the provider has none to give, and the statement then lists no
        // accounts.
        const auto* list = scope.read(store::accountsWithBalancesProvider).valueOrNull();
        return list ? *list : AccountBalances{};
    };
    s.readCategories = [&scope] { return scope.read(store::databaseProvider).allCategories(); };
    s.print = widgets::printRunnerFor(context);
    s.shown = watchWidget(context);
    Gtk::Widget* where = &context;
    // Copied out before the services are moved into the task. The raw pointer beside it may be
    // followed only while this watch holds.
    const Alive::Watch shown = s.shown;
    s.showError = [where, shown](const std::string& text) {
        if (!shown) return;
        if (auto* host = widgets::ModalHost::of(*where)) host->showMessage(text, widgets::colours::red);
    };
    start(printStatementAction(std::move(s)), "PersonalStatementPdf");
}

}  // namespace kebro::reports
