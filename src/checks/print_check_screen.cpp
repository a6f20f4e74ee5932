/*
 * Builds the print-check page out of GTK widgets and keeps it in step with a
 * PrintCheckScreenState, which holds the data. Input travels one way: a widget's signal handler
 * calls a setter on the state or starts one of its tasks. The way back is the state's changed
 * signal, which runs render() to copy the state into the widgets. Writing to a widget raises the
 * same signals as a user's edit, so the rendering_ flag tells the handlers to ignore them. The
 * state must exist before build() runs, and build() must have made the widgets before the first
 * render().
 */
#include "checks/print_check_screen.h"

#include <ctime>

#include "accounts/routing_number_lookup_service.h"
#include "platform/format.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "widgets/file_picker.h"
#include "widgets/modal_host.h"
#include "widgets/print_document.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::checks {
using namespace kebro::widgets;
using F = PrintCheckField;

namespace {

constexpr const char* kClass = "PrintCheckScreen";

// The card border is the one rule here that depends on the theme: it looks for the class "dark" on
// the page, which applyTheme() sets. The selected tab clears background-image because a theme may
// draw a button's face as an image, which would cover the background colour.
constexpr const char* kPrintCheckCss = R"css(
.kebro-pc-page { padding: 24px; }
.kebro-pc-muted { color: #64748B; }
.kebro-pc-card { border-radius: 12px; padding: 16px; border: 1px solid #E2E8F0; }
.kebro-pc-page.dark .kebro-pc-card { border-color: #334155; }
.kebro-pc-error { color: #EF4444; font-size: 0.85em; }
.kebro-pc-hint { color: #64748B; font-size: 0.85em; }
.kebro-pc-ok { color: #10B981; font-weight: bold; }
button.kebro-pc-tab-selected { background-image: none; background-color: #10B981; color: #FFFFFF; }
)css";

// A menu row is an index into this array, and the text at the same index in kPresetTexts is what
// the row shows, so both must keep the same order and length. Row 1, for example, is
// business3PerPage. The preset handler and render() write the length out as 4 and must change
// along with it.
constexpr CheckLayoutMode kPresets[] = {CheckLayoutMode::voucher, CheckLayoutMode::business3PerPage,
                                        CheckLayoutMode::singleCheckPage, CheckLayoutMode::prnFile};
constexpr const char* kPresetTexts[] = {"Standard Voucher (Top Check + 2 Stubs)", "3-per-Page Business Checks",
                                        "Single Check Per Page", "Print from .PRN File (Spool Batch)"};
// The same pairing as the presets, with 3 as the written-out length. prnFile is left out because
// it says where the checks come from, while a batch still needs a paper layout to be printed on.
constexpr CheckLayoutMode kTargets[] = {CheckLayoutMode::voucher, CheckLayoutMode::business3PerPage,
                                        CheckLayoutMode::singleCheckPage};
constexpr const char* kTargetTexts[] = {"Voucher Check (1 Check + 2 Stubs / Page)", "3-per-Page Business Checks",
                                        "Single Check Per Page"};

// The label is managed, so the container it is packed into owns it. halign places the widget at
// the start of its space, while xalign places the text inside the widget; a wrapped label can be
// wider than its text, so both are set.
Gtk::Label* label(const std::string& text, const char* cssClass = nullptr) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    l->set_halign(Gtk::ALIGN_START);
    l->set_xalign(0);
    l->set_line_wrap(true);
    if (cssClass != nullptr) l->get_style_context()->add_class(cssClass);
    return l;
}

// The text is escaped before it goes into markup. "Payer & Bank Details" contains a bare
// ampersand, which Pango would reject as invalid markup.
Gtk::Label* heading(const std::string& text) {
    auto* l = label("");
    l->set_markup("<b>" + Glib::Markup::escape_text(text) + "</b>");
    return l;
}

// Keeps an entry's text to what `allowed` accepts: an insertion that would break it is dropped.
void filterEntry(Gtk::Entry& entry, std::function<bool(const std::string&)> allowed) {
    // The last argument, false, connects this handler ahead of the entry's own, which does the
    // inserting. Stopping the signal there keeps the text out; a handler run afterwards would come
    // too late.
    entry.signal_insert_text().connect(
        [&entry, allowed](const Glib::ustring& text, int* position) {
            // Builds the text as it would stand after the insertion. GTK gives the position in
            // characters, which is also how ustring counts. With the amount rule, "12.5" plus "0"
            // at position 4 gives "12.50" and passes; one more "0" gives "12.500" and is dropped.
            // A paste is taken or dropped as a whole, deletions are not tested, and text written
            // by set_text() passes through here too.
            Glib::ustring next = entry.get_text();
            next.insert(std::size_t(*position), text);
            if (!allowed(next)) g_signal_stop_emission_by_name(entry.gobj(), "insert-text");
        },
        false);
}

std::optional<Rgb> colourOf(PrintCheckMessageKind kind) {
    // There is no default label, so a compiler can warn when a new kind is added without a colour.
    // The return after the switch covers a value outside the enumerators.
    switch (kind) {
        case PrintCheckMessageKind::error: return colours::red;
        case PrintCheckMessageKind::warning: return colours::orange;
        case PrintCheckMessageKind::success: return colours::green;
        case PrintCheckMessageKind::info: return Rgb{0x21, 0x96, 0xF3};
    }
    return std::nullopt;
}

// The services of the running program, bound to `screen`.
PrintCheckServices appServices(Gtk::Widget& screen, const Alive::Watch& watch) {
    // The functions made here keep a bare pointer to the screen and a reference to the application
    // scope. Copying them does not keep the screen alive, so they must not be called once it has
    // been destroyed.
    PrintCheckServices s;
    ProviderScope& scope = appScope();
    // The database is read from the scope at each call instead of being kept, so a call works on
    // the one the provider gives at that moment.
    s.database = [&scope]() -> store::BooksDatabase& { return scope.read(store::databaseProvider); };
    PrintRunner runner = printRunnerFor(screen);
    // The check is already drawn when it arrives here. The layout callback returns the same bytes
    // whatever page format it is given, so a paper choice in the print dialog does not make the
    // check be laid out again.
    s.print = [runner](std::string bytes) {
        PrintLayoutCallback layout = [bytes](const PrintPageFormat&) { return bytes; };
        return runner(std::move(layout));
    };
    Gtk::Widget* context = &screen;
    s.pickPrnFile = [context]() {
        std::vector<FileFilter> filters{{"PRN check spool (*.prn, *.txt)", {"*.prn", "*.PRN", "*.txt"}}};
        return pickFile(context, "Select .PRN File", std::move(filters));
    };
    s.lookupRouting = [&scope](const std::string& routing) {
        return accounts::RoutingNumberLookupService::lookupRoutingNumber(routing, scope.read(store::databaseProvider));
    };
    // The modal host and the dark setting are looked up when the question is asked, not when the
    // services are made; at that earlier time the screen is still being constructed and sits in no
    // window.
    s.lookupRoutingWithPrompt = [context, watch, &scope](std::string routing) {
        accounts::RoutingPromptScreen prompt{ModalHost::of(*context), watch, scope.read(darkModeProvider)};
        return accounts::RoutingNumberLookupService::lookupRoutingNumberWithPrompt(
            prompt, &scope.read(store::databaseProvider), std::move(routing));
    };
    // Without a modal host around the screen the message is dropped silently.
    s.message = [context](const std::string& text, PrintCheckMessageKind kind) {
        if (ModalHost* host = ModalHost::of(*context)) host->showMessage(text, colourOf(kind), 4000);
    };
    s.now = [] { return std::int64_t(std::time(nullptr)); };
    return s;
}

}  // namespace

PrintCheckScreen::PrintCheckScreen() {
    // The services need the screen itself (its window, its modal host), so they are made here.
    state_ = std::make_unique<PrintCheckScreenState>(appServices(*this, alive_.watch()));
    // Comes after the state is made, because build() connects to its changed signal, renders from
    // it and starts its loading.
    build();
}

// Takes finished services, so no modal host, file picker or print runner is looked up for the
// screen. build() still reads the dark setting from the application scope.
PrintCheckScreen::PrintCheckScreen(PrintCheckServices services)
    : state_(std::make_unique<PrintCheckScreenState>(std::move(services))) {
    build();
}

// Both handlers capture this, and the dark setting's watch hangs on the application scope, not on
// the screen. They are disconnected here, while the members they use still exist.
PrintCheckScreen::~PrintCheckScreen() {
    stateWatch_.disconnect();
    darkWatch_.disconnect();
}

// The order matters: widgets first, then theme and subscriptions, then one render, and loading
// last, so that a change announced by the loading finds a complete page.
void PrintCheckScreen::build() {
    installScreenStyle(kPrintCheckCss, kClass);
    nameWidget(*this, "page-print-check");
    get_accessible()->set_name("Print Check");
    set_hexpand(true);
    set_vexpand(true);

    spinner_.set_size_request(40, 40);
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_CENTER);
    spinner_.start();
    nameWidget(spinner_, "print-check-loading");
    // The child names "loading" and "content" are the ones render() passes to set_visible_child(),
    // so they must match. The state starts out loading, which makes the spinner the first thing
    // shown.
    add(spinner_, "loading");

    page_.get_style_context()->add_class("kebro-pc-page");
    auto* title = label("");
    title->set_markup("<span size=\"x-large\" weight=\"bold\">Print Check</span>");
    page_.pack_start(*title, false, false);
    page_.pack_start(*label("Select a bank account and select a check transaction written in your journal to print.",
                            "kebro-pc-muted"),
                     false, false);

    auto* tabs = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    preprintedTab_.set_label("Preprinted Forms");
    plainTab_.set_label("Plain Check Paper");
    nameWidget(preprintedTab_, "print-check-preprinted");
    nameWidget(plainTab_, "print-check-plain");
    // The click only tells the state. Which tab looks selected, the payer card's visibility and
    // the print button's text all follow in render().
    preprintedTab_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->setPlainPaper(false); }); });
    plainTab_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->setPlainPaper(true); }); });
    tabs->pack_start(preprintedTab_, false, false);
    tabs->pack_start(plainTab_, false, false);
    page_.pack_start(*tabs, false, false);

    page_.pack_start(buildJournalCard(), false, false);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    row->pack_start(buildDetailsCard(), true, true);
    row->pack_start(buildPayerCard(), true, true);
    page_.pack_start(*row, false, false);

    auto* printFace = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* printer = Gtk::manage(new Gtk::Image());
    printer->set_from_icon_name("printer-symbolic", Gtk::ICON_SIZE_BUTTON);
    printFace->pack_start(*printer, false, false);
    printFace->pack_start(printLabel_, false, false);
    printButton_.add(*printFace);
    printButton_.get_style_context()->add_class("kebro-raised");
    printButton_.set_halign(Gtk::ALIGN_END);
    nameWidget(printButton_, "print-check-print");
    printButton_.signal_clicked().connect([this] { guarded(kClass, [this] { start(state_->printChecks(), kClass); }); });
    page_.pack_start(printButton_, false, false);

    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(page_);
    add(scroller_, "content");
    // Must run before the first render(). Labels such as bankHint_ and prnCount_ are not marked
    // no_show_all, so showing the children afterwards would bring back what render() had just
    // hidden.
    show_all_children();

    applyTheme(appScope().read(darkModeProvider));
    darkWatch_ = appScope().watch(darkModeProvider, [this](const bool& dark) { applyTheme(dark); });
    stateWatch_ = state_->changed().connect([this] { render(); });
    render();
    // Loading and the saved payees start at once; the list of accounts is read on idle, after the
    // spinner has been drawn.
    state_->loadSavedPayeesForScreen();
    // track_obj ties the idle call to the screen's lifetime: if the screen is destroyed before the
    // main loop gets to it, the call is dropped instead of running on a dead object.
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] { guarded(kClass, [this] { start(state_->loadCheckBankAccounts(), kClass); }); }, *this));
}

// Adds a heading, an entry and a hidden error label to the box, then records the entry and the
// label under the field. Those two maps are how render() finds them, so a field made here needs no
// render code of its own. The entry is returned so the caller can add limits to it.
Gtk::Entry& PrintCheckScreen::fieldEntry(F field, const std::string& name, Gtk::Box& into, const std::string& title) {
    into.pack_start(*heading(title), false, false);
    auto* entry = Gtk::manage(new Gtk::Entry());
    nameWidget(*entry, name, title);
    entry->signal_changed().connect([this, entry, field] {
        guarded(kClass, [this, entry, field] {
            // Without this test, text that render() writes would return to the state as if typed,
            // and for the routing number that would start a lookup.
            if (!rendering_) state_->setField(field, entry->get_text());
        });
    });
    into.pack_start(*entry, false, false);
    auto* error = label("", "kebro-pc-error");
    // Keeps show_all_children() from revealing an empty error line; render() decides when it
    // shows.
    error->set_no_show_all(true);
    nameWidget(*error, name + "-error");
    into.pack_start(*error, false, false);
    entries_[field] = entry;
    errors_[field] = error;
    return *entry;
}

Gtk::Widget& PrintCheckScreen::buildJournalCard() {
    journalCard_.get_style_context()->add_class("kebro-pc-card");
    journalCard_.pack_start(*heading("Select Journal Check Transaction"), false, false);

    journalCard_.pack_start(*label("Bank Account"), false, false);
    nameWidget(bankMenu_, "print-check-bank-account", "Bank Account");
    bankMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (rendering_) return;
            // render() appends the accounts in the state's order, so the row number is the index
            // into bankAccounts(). With no active row GTK gives -1, which the range test turns
            // away. The account is passed by value, so the state may replace its list during the
            // call.
            const int row = bankMenu_.get_active_row_number();
            const auto& accounts = state_->bankAccounts();
            if (row >= 0 && std::size_t(row) < accounts.size()) state_->selectCheckBankAccount(accounts[std::size_t(row)]);
        });
    });
    journalCard_.pack_start(bankMenu_, false, false);
    bankHint_.get_style_context()->add_class("kebro-pc-hint");
    bankHint_.set_halign(Gtk::ALIGN_START);
    journalCard_.pack_start(bankHint_, false, false);
    auto* bankError = label("", "kebro-pc-error");
    bankError->set_no_show_all(true);
    // This label is registered in errors_ without a partner in entries_, because the account is
    // chosen from a menu and has no text to copy back. The written check's error label further
    // down works the same way.
    errors_[F::bankAccount] = bankError;
    journalCard_.pack_start(*bankError, false, false);

    journalCard_.pack_start(*label("Written Check (From Journal)"), false, false);
    checkButtonLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    checkButtonLabel_.set_xalign(0);
    checkButton_.add(checkButtonLabel_);
    nameWidget(checkButton_, "print-check-written-check");
    checkButton_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // Clearing the search lets the filter accept all rows again, so the list does not open
            // narrowed by an earlier search.
            checkSearch_.set_text("");
            checkPopover_.popup();
            checkSearch_.grab_focus();
        });
    });
    journalCard_.pack_start(checkButton_, false, false);
    checkHint_.set_halign(Gtk::ALIGN_START);
    nameWidget(checkHint_, "print-check-written-check-hint");
    journalCard_.pack_start(checkHint_, false, false);
    auto* checkError = label("", "kebro-pc-error");
    checkError->set_no_show_all(true);
    errors_[F::writtenCheck] = checkError;
    journalCard_.pack_start(*checkError, false, false);

    // The searchable list of written checks: fixed-height rows, drawn only where in view.
    checkColumns_.add(checkText_);
    checkColumns_.add(checkIndex_);
    // The columns must be in the record before the store is created from it, since a store's
    // columns are fixed at creation.
    checkStore_ = Gtk::ListStore::create(checkColumns_);
    checkFilter_ = Gtk::TreeModelFilter::create(checkStore_);
    // Searches the row's visible label without regard to case. For "Check #1005 - Acme ($12.50)"
    // the queries "acme", "1005" and "12.5" all match, so payee, number and amount can be searched
    // in one box.
    checkFilter_->set_visible_func([this](const Gtk::TreeModel::const_iterator& it) {
        const std::string query = Glib::ustring(checkSearch_.get_text()).lowercase();
        if (query.empty()) return true;
        const Glib::ustring text = (*it)[checkText_];
        return text.lowercase().find(query) != Glib::ustring::npos;
    });
    checkList_.set_model(checkFilter_);
    auto* column = Gtk::manage(new Gtk::TreeViewColumn("Check"));
    auto* cell = Gtk::manage(new Gtk::CellRendererText());
    column->pack_start(*cell, true);
    column->add_attribute(cell->property_text(), checkText_);
    // Fixed-height mode, switched on below, requires columns of fixed sizing, so this has to be
    // set first. In that mode GTK need not measure each row of a long list.
    column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    checkList_.append_column(*column);
    checkList_.set_headers_visible(false);
    checkList_.set_fixed_height_mode(true);
    nameWidget(checkList_, "print-check-written-check-list");
    checkList_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn*) {
        guarded(kClass, [this, path] { chooseWrittenCheck(path); });
    });
    checkSearch_.signal_search_changed().connect([this] { checkFilter_->refilter(); });
    // Enter takes the first row the filter has left, since path "0" is counted in the filtered
    // list. When nothing matches it does nothing and the popover stays open.
    checkSearch_.signal_activate().connect([this] {
        guarded(kClass, [this] {
            if (checkFilter_->children().size() > 0) chooseWrittenCheck(Gtk::TreeModel::Path("0"));
        });
    });
    checkScroller_.set_size_request(520, 300);
    checkScroller_.add(checkList_);
    auto* popoverBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    popoverBox->set_border_width(8);
    popoverBox->pack_start(checkSearch_, false, false);
    popoverBox->pack_start(checkScroller_, true, true);
    // The popover is not packed into the page, so the page's show_all_children() does not reach
    // its contents.
    popoverBox->show_all();
    checkPopover_.add(*popoverBox);
    checkPopover_.set_relative_to(checkButton_);
    return journalCard_;
}

Gtk::Widget& PrintCheckScreen::buildDetailsCard() {
    detailsCard_.get_style_context()->add_class("kebro-pc-card");
    detailsCard_.pack_start(*heading("Check Details (Preview)"), false, false);

    savedPayeeRow_.pack_start(*label("Saved Payee (Quick Select)"), false, false);
    nameWidget(savedPayeeMenu_, "print-check-saved-payee", "Saved Payee (Quick Select)");
    savedPayeeMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (rendering_) return;
            const int row = savedPayeeMenu_.get_active_row_number();
            const auto& payees = state_->savedPayees();
            if (row >= 0 && std::size_t(row) < payees.size()) state_->selectSavedPayee(payees[std::size_t(row)]);
        });
    });
    savedPayeeRow_.pack_start(savedPayeeMenu_, false, false);
    // With no_show_all set, a show_all from above stops at this row and does not reach its
    // children. They are shown by hand on the next line; otherwise the row would be empty when
    // render() makes it visible. The PRN box and the payer card use the same pair of calls.
    savedPayeeRow_.set_no_show_all(true);
    savedPayeeRow_.show_all_children();
    detailsCard_.pack_start(savedPayeeRow_, false, false);

    auto* payeeRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* payeeColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    fieldEntry(F::payee, "print-check-payee", *payeeColumn, "Payee Name");
    payeeRow->pack_start(*payeeColumn, true, true);
    savePayee_.set_image_from_icon_name("bookmark-new-symbolic", Gtk::ICON_SIZE_BUTTON);
    savePayee_.set_tooltip_text("Save Payee for quick selection");
    nameWidget(savePayee_, "print-check-save-payee");
    savePayee_.set_valign(Gtk::ALIGN_CENTER);
    // Failures of the store are not the screen's to show: they are only logged.
    savePayee_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->saveCurrentPayee(true); }); });
    payeeRow->pack_start(savePayee_, false, false);
    removePayee_.set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    removePayee_.set_tooltip_text("Remove selected saved payee");
    nameWidget(removePayee_, "print-check-remove-payee");
    removePayee_.set_valign(Gtk::ALIGN_CENTER);
    removePayee_.set_no_show_all(true);
    removePayee_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->removeSelectedSavedPayee(); }); });
    payeeRow->pack_start(removePayee_, false, false);
    detailsCard_.pack_start(*payeeRow, false, false);

    auto* amountRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* amountColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    Gtk::Entry& amount = fieldEntry(F::amount, "print-check-amount", *amountColumn, "Amount (USD)");
    // The input purpose is just a hint for on-screen keyboards and input methods; the filter on
    // the next line is what restricts the text.
    amount.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    filterEntry(amount, isAllowedAmountText);
    auto* numberColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    fieldEntry(F::checkNumber, "print-check-number", *numberColumn, "Check Number");
    amountRow->pack_start(*amountColumn, true, true);
    amountRow->pack_start(*numberColumn, true, true);
    detailsCard_.pack_start(*amountRow, false, false);

    auto* dateRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    nameWidget(dateLabel_, "print-check-date");
    dateRow->pack_start(dateLabel_, false, false);
    dateButton_.set_image_from_icon_name("x-office-calendar-symbolic", Gtk::ICON_SIZE_BUTTON);
    dateButton_.set_tooltip_text("Pick Date");
    nameWidget(dateButton_, "print-check-pick-date");
    datePopover_ = std::make_unique<DatePopover>(dateButton_, "print-check-calendar", [this](int y, int m, int d) {
        state_->setCheckDate(format::localUnixSeconds(y, m, d));
    });
    dateButton_.signal_clicked().connect([this] { guarded(kClass, [this] { datePopover_->open(state_->checkDate()); }); });
    dateRow->pack_start(dateButton_, false, false);
    detailsCard_.pack_start(*dateRow, false, false);

    auto* memoColumn = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    fieldEntry(F::memo, "print-check-memo", *memoColumn, "Memo");
    detailsCard_.pack_start(*memoColumn, false, false);

    detailsCard_.pack_start(*heading("Check Format Preset"), false, false);
    for (const char* text : kPresetTexts) presetMenu_.append(text);
    nameWidget(presetMenu_, "print-check-preset", "Check Format Preset");
    presetMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            const int row = presetMenu_.get_active_row_number();
            // Row 3 is prnFile, which turns the page to batch printing: render() then shows the
            // PRN box and marks the written check as optional.
            if (!rendering_ && row >= 0 && row < 4) state_->selectCheckLayout(kPresets[row]);
        });
    });
    detailsCard_.pack_start(presetMenu_, false, false);

    prnBox_.pack_start(*heading("Target Paper Style for .PRN"), false, false);
    for (const char* text : kTargetTexts) targetMenu_.append(text);
    nameWidget(targetMenu_, "print-check-prn-target", "Target Paper Style for .PRN");
    targetMenu_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            const int row = targetMenu_.get_active_row_number();
            if (!rendering_ && row >= 0 && row < 3) state_->selectPrnTargetMode(kTargets[row]);
        });
    });
    prnBox_.pack_start(targetMenu_, false, false);
    auto* loadRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    nameWidget(loadPrn_, "print-check-load-prn");
    loadPrn_.signal_clicked().connect([this] { guarded(kClass, [this] { start(state_->loadPrnFile(), kClass); }); });
    loadRow->pack_start(loadPrn_, false, false);
    prnCount_.get_style_context()->add_class("kebro-pc-ok");
    nameWidget(prnCount_, "print-check-prn-count");
    loadRow->pack_start(prnCount_, false, false);
    prnBox_.pack_start(*loadRow, false, false);
    prnColumns_.add(prnMarkup_);
    prnStore_ = Gtk::ListStore::create(prnColumns_);
    prnView_.set_model(prnStore_);
    auto* prnColumn = Gtk::manage(new Gtk::TreeViewColumn("Check"));
    auto* prnCell = Gtk::manage(new Gtk::CellRendererText());
    prnColumn->pack_start(*prnCell, true);
    prnColumn->add_attribute(prnCell->property_markup(), prnMarkup_);
    prnView_.append_column(*prnColumn);
    prnView_.set_headers_visible(false);
    prnView_.set_grid_lines(Gtk::TREE_VIEW_GRID_LINES_HORIZONTAL);
    // The list is a preview of the parsed batch, so its rows cannot be selected.
    prnView_.get_selection()->set_mode(Gtk::SELECTION_NONE);
    nameWidget(prnView_, "print-check-prn-list");
    prnScroller_.add(prnView_);
    prnScroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Together with the natural height passed on below, the list is as tall as its rows up to 130
    // pixels and scrolls beyond that.
    prnScroller_.set_max_content_height(130);
    prnScroller_.set_propagate_natural_height(true);
    prnBox_.pack_start(prnScroller_, false, false);
    prnBox_.set_no_show_all(true);
    prnBox_.show_all_children();
    detailsCard_.pack_start(prnBox_, false, false);
    return detailsCard_;
}

Gtk::Widget& PrintCheckScreen::buildPayerCard() {
    payerCard_.get_style_context()->add_class("kebro-pc-card");
    payerCard_.pack_start(*heading("Payer & Bank Details"), false, false);
    fieldEntry(F::payerName, "print-check-payer-name", payerCard_, "Payer / Company Name");
    fieldEntry(F::bankName, "print-check-bank-name", payerCard_, "Bank Name");
    Gtk::Entry& routing = fieldEntry(F::routingNumber, "print-check-routing", payerCard_, "Routing Number (9 Digits)");
    // The length limit and the filter work at different moments: the filter sees the whole
    // insertion first and drops it if it holds a non-digit, so pasting "12-34" adds nothing, while
    // a paste of digits alone is cut at nine. Empty and shorter texts are accepted here and left
    // to the state's validation.
    routing.set_max_length(9);
    routing.set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
    filterEntry(routing, [](const std::string& t) { return t.find_first_not_of("0123456789") == std::string::npos; });
    Gtk::Entry& account = fieldEntry(F::accountNumber, "print-check-account-number", payerCard_, "Account Number (IBAN)");
    account.set_max_length(38);
    fieldEntry(F::payerAddress, "print-check-payer-address", payerCard_, "Payer Address (Optional)");
    fieldEntry(F::bankAddress, "print-check-bank-address", payerCard_, "Bank Address (Optional)");
    fieldEntry(F::fractionalCode, "print-check-fractional-code", payerCard_, "Bank Fractional Code (Optional)");
    auto* switchRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    switchRow->pack_start(*label("Require 2 Signature Lines"), true, true);
    nameWidget(twoSignatures_, "print-check-two-signatures", "Require 2 Signature Lines");
    // A Gtk::Switch has no clicked signal to use here, so its active property is watched. That
    // also fires when render() sets the switch, hence the test inside.
    twoSignatures_.property_active().signal_changed().connect([this] {
        guarded(kClass, [this] {
            if (!rendering_) state_->setRequireTwoSignatures(twoSignatures_.get_active());
        });
    });
    switchRow->pack_end(twoSignatures_, false, false);
    payerCard_.pack_start(*switchRow, false, false);
    payerCard_.set_no_show_all(true);
    payerCard_.show_all_children();
    return payerCard_;
}

// The path counts filtered rows, so it cannot index writtenChecks() directly. If a search leaves
// only checks 2 and 4, the second visible row has path "1" but carries 4 in checkIndex_, and check
// 4 is chosen. A path that no longer leads to a row leaves the choice and the popover as they are.
void PrintCheckScreen::chooseWrittenCheck(const Gtk::TreeModel::Path& path) {
    const auto it = checkFilter_->get_iter(path);
    if (!it) return;
    const int index = (*it)[checkIndex_];
    const auto& checks = state_->writtenChecks();
    if (index >= 0 && std::size_t(index) < checks.size()) state_->selectWrittenCheck(checks[std::size_t(index)]);
    checkPopover_.popdown();
}

void PrintCheckScreen::renderWrittenChecks() {
    // render() runs on every change of the state, typing included, so the list is refilled only
    // when the version has moved. A version also tells apart two accounts' lists that happen to
    // have the same length.
    if (shownChecksVersion_ == state_->writtenChecksVersion()) return;
    shownChecksVersion_ = state_->writtenChecksVersion();
    // Detached while it is filled, so the view does not follow each of thousands of rows.
    checkList_.unset_model();
    checkStore_->clear();
    int index = 0;
    for (const store::Transaction& t : state_->writtenChecks()) {
        auto row = *checkStore_->append();
        row[checkText_] = writtenCheckLabel(t);
        row[checkIndex_] = index++;
    }
    checkList_.set_model(checkFilter_);
}

void PrintCheckScreen::render() {
    // A change announced while the widgets are being written would call render() again from inside
    // itself; that nested call ends here.
    if (rendering_) return;
    rendering_ = true;
    const PrintCheckScreenState& s = *state_;
    set_visible_child(s.loading() ? "loading" : "content");
    const bool batch = s.layoutMode() == CheckLayoutMode::prnFile;

    auto tab = [](Gtk::Button& b, bool selected) {
        if (selected) {
            b.get_style_context()->add_class("kebro-pc-tab-selected");
        } else {
            b.get_style_context()->remove_class("kebro-pc-tab-selected");
        }
    };
    tab(preprintedTab_, !s.plainPaper());
    tab(plainTab_, s.plainPaper());

    if (shownBankCount_ != s.bankAccounts().size()) {
        shownBankCount_ = s.bankAccounts().size();
        bankMenu_.remove_all();
        for (const store::Account& a : s.bankAccounts()) bankMenu_.append(a.name + " (" + a.currency + ")");
    }
    int activeBank = -1;
    for (std::size_t i = 0; i < s.bankAccounts().size(); ++i) {
        // Compared by id, because the chosen account may have been read again from the books and
        // then differ from the list's copy, for example in its next check number. With no match
        // activeBank stays -1, which clears the menu.
        if (s.bankAccount() && s.bankAccounts()[i].id == s.bankAccount()->id) activeBank = int(i);
    }
    if (bankMenu_.get_active_row_number() != activeBank) bankMenu_.set_active(activeBank);
    bankHint_.set_text(s.bankAccount() ? "Next Check #: " + std::to_string(s.bankAccount()->nextCheckNumber) : "");
    bankHint_.set_visible(s.bankAccount().has_value());

    renderWrittenChecks();
    checkButtonLabel_.set_text(s.selectedCheck() ? writtenCheckLabel(*s.selectedCheck()) : "Choose a written check...");
    std::string hint;
    // The batch case is tested first since it needs no written check. The missing account comes
    // before the empty list, because without an account the list is empty too and the later hint
    // would mislead.
    if (batch) {
        hint = "Optional when printing from .PRN file";
    } else if (!s.bankAccount()) {
        hint = "Select a bank account first";
    } else if (s.writtenChecks().empty()) {
        hint = "No written check transactions found";
    }
    checkHint_.set_text(hint);
    checkHint_.set_visible(!hint.empty());
    auto hintStyle = checkHint_.get_style_context();
    // The label is reused, so the error class may remain from an earlier render and is removed
    // before the choice is made again. Outside a batch, an empty list puts the hint in the error
    // colour, and this includes "Select a bank account first".
    hintStyle->remove_class("kebro-pc-error");
    hintStyle->add_class("kebro-pc-hint");
    if (!batch && s.writtenChecks().empty()) {
        hintStyle->remove_class("kebro-pc-hint");
        hintStyle->add_class("kebro-pc-error");
    }

    // The menu is refilled on each render, which loses its active row, so the row is found again
    // by the payee's name. A payee with a default of 125000 cents reads "Acme ($1250.00)"; without
    // a default amount the name stands alone.
    savedPayeeMenu_.remove_all();
    int activePayee = -1;
    for (std::size_t i = 0; i < s.savedPayees().size(); ++i) {
        const SavedPayee& p = s.savedPayees()[i];
        savedPayeeMenu_.append(p.name + (p.defaultAmountInCents ? " ($" + plainAmount(*p.defaultAmountInCents) + ")" : ""));
        if (s.selectedSavedPayee() && p.name == s.selectedSavedPayee()->name) activePayee = int(i);
    }
    savedPayeeMenu_.set_active(activePayee);
    savedPayeeRow_.set_visible(!s.savedPayees().empty());
    removePayee_.set_visible(s.selectedSavedPayee().has_value());

    for (auto& [field, entry] : entries_) {
        // Written only when the text differs. Each keystroke comes back here through the state,
        // and setting the same text again would disturb the cursor and selection of the entry
        // being typed in.
        if (entry->get_text() != s.field(field)) entry->set_text(s.field(field));
    }
    for (auto& [field, error] : errors_) {
        const auto e = s.fieldError(field);
        error->set_text(e.value_or(""));
        error->set_visible(e.has_value());
    }
    dateLabel_.set_text("Date: " + format::formatIsoDate(s.checkDate()));

    for (int i = 0; i < 4; ++i) {
        if (kPresets[i] == s.layoutMode() && presetMenu_.get_active_row_number() != i) presetMenu_.set_active(i);
    }
    prnBox_.set_visible(batch);
    for (int i = 0; i < 3; ++i) {
        if (kTargets[i] == s.prnTargetMode() && targetMenu_.get_active_row_number() != i) targetMenu_.set_active(i);
    }
    loadPrn_.set_label(s.prnFileName() ? "Reload: " + *s.prnFileName() : "Load .PRN File");
    prnCount_.set_text(std::to_string(s.prnChecks().size()) + " check(s) parsed");
    prnCount_.set_visible(!s.prnChecks().empty());
    prnScroller_.set_visible(!s.prnChecks().empty());
    if (shownPrn_ != &s.prnChecks() || shownPrnCount_ != s.prnChecks().size()) {
        shownPrn_ = &s.prnChecks();
        shownPrnCount_ = s.prnChecks().size();
        prnView_.unset_model();
        prnStore_->clear();
        for (const PrnCheckRecord& r : s.prnChecks()) {
            // A record numbered 1005 is titled "#1005 - Acme"; one without a number shows just the
            // payee. Both lines are escaped when they are joined, because the column is drawn as
            // markup and a payee's "&" or "<" would break it.
            const std::string title = (r.checkNumber ? "#" + *r.checkNumber + " - " : "") + r.payee;
            const std::string subtitle = format::formatIsoDate(r.date) + " • $" + plainAmount(r.amountCents);
            (*prnStore_->append())[prnMarkup_] = "<b>" + Glib::Markup::escape_text(title) + "</b>\n<small>" +
                                                 Glib::Markup::escape_text(subtitle) + "</small>";
        }
        prnView_.set_model(prnStore_);
    }

    payerCard_.set_visible(s.plainPaper());
    if (twoSignatures_.get_active() != s.requireTwoSignatures()) twoSignatures_.set_active(s.requireTwoSignatures());
    printLabel_.set_text(s.plainPaper() ? "Print on Plain Check Paper" : "Print on Preprinted Form");
    // The button is disabled while a print is running, so a second click cannot start another one.
    printButton_.set_sensitive(!s.printing());
    rendering_ = false;
}

// The opposite class is removed before the new one is added, so after a switch the page does not
// carry both and the dark border rule stops applying in the light theme.
void PrintCheckScreen::applyTheme(bool dark) {
    auto css = page_.get_style_context();
    css->remove_class(dark ? "light" : "dark");
    css->add_class(dark ? "dark" : "light");
}

}  // namespace kebro::checks
