/*
 * Builds the control row and the totals cards at the top of the reports page and keeps both in
 * step with the state. Data comes down through the two update methods, which copy the state into
 * widgets; the user's choices go up through the callbacks in ReportHeaderActions. Filling a
 * selector can raise the same changed signal as a user's choice, so updating_ marks the span in
 * which the handlers must stay quiet. The two fitWidth methods pick a layout and leave the change
 * itself to an idle handler, which the destructors disconnect because it captures this.
 */
#include "reports/periodic_report_header.h"

#include "platform/log.h"
#include "widgets/widget_names.h"

namespace kebro::reports {
using widgets::nameWidget;

namespace {

// The box and its children are managed, so the button that takes the box ends up owning the whole
// tree.
Gtk::Box* buttonContent(const std::string& iconName, const std::string& text) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    box->pack_start(*iconImage(iconName, 16), false, false);
    box->pack_start(*Gtk::manage(new Gtk::Label(text)), false, false);
    return box;
}

constexpr int kCardGap = 14;

}  // namespace

PeriodicReportHeader::PeriodicReportHeader(ReportHeaderActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), actions_(std::move(actions)) {
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* title = markupLabel("<span size=\"x-large\" weight=\"bold\">Analytics &amp; Periodic Reports</span>");
    auto* subtitle = styledLabel("Weekly, monthly, quarterly, semiannual, and seasonal financial reports per ledger.",
                                 "kebro-prp-muted");
    subtitle->set_line_wrap(true);
    titles->pack_start(*title, false, false);
    titles->pack_start(*subtitle, false, false);
    pack_start(*titles, false, false);

    // The controls stand on one line below the title, right-aligned; on a narrow page the
    // selectors and the two buttons take a line each.
    controls_.set_halign(Gtk::ALIGN_END);
    nameWidget(ledger_, "Ledger", "Ledger");
    nameWidget(interval_, "Interval", "Interval");
    nameWidget(year_, "Year", "Year");
    sizeSelectorByCharacters(ledger_);
    // The kinds of interval are fixed, so they are added once here, before the changed signal is
    // connected. The item id is toString(mode), the text onIntervalChanged compares to find the
    // mode again.
    for (ReportIntervalMode mode : kIntervalModes) {
        interval_.append(toString(mode), std::string(intervalModeText(mode)));
    }
    export_.add(*buttonContent("x-office-spreadsheet-symbolic", "Export CSV"));
    export_.get_style_context()->add_class("kebro-prp-outlined");
    nameWidget(export_, "Export CSV");
    print_.add(*buttonContent("x-office-document-symbolic", "Print Statement"));
    print_.get_style_context()->add_class("kebro-prp-primary");
    nameWidget(print_, "Print Statement");
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&ledger_, &interval_, &year_}) {
        w->set_valign(Gtk::ALIGN_CENTER);
        selectors_.pack_start(*w, false, false);
    }
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&export_, &print_}) {
        w->set_valign(Gtk::ALIGN_CENTER);
        buttons_.pack_start(*w, false, false);
    }
    buttons_.set_halign(Gtk::ALIGN_END);
    controls_.pack_start(selectors_, false, false);
    controls_.pack_start(buttons_, false, false);
    pack_start(controls_, false, false);

    ledger_.signal_changed().connect([this] { guarded("PeriodicReportsScreen", [this] { onLedgerChanged(); }); });
    interval_.signal_changed().connect([this] { guarded("PeriodicReportsScreen", [this] { onIntervalChanged(); }); });
    year_.signal_changed().connect([this] { guarded("PeriodicReportsScreen", [this] { onYearChanged(); }); });
    export_.signal_clicked().connect([this] {
        // The callback is tested at the click, since calling an empty std::function would throw.
        if (actions_.exportCsv) guarded("PeriodicReportsScreen", actions_.exportCsv);
    });
    print_.signal_clicked().connect([this] {
        if (actions_.printStatement) guarded("PeriodicReportsScreen", actions_.printStatement);
    });
    show_all_children();
}

// Lays the controls out in a row from a width of 1000, and in a column at 999. At most one change
// is pending: while the idle handler is connected, further calls return at once.
void PeriodicReportHeader::fitWidth(int width) {
    const auto wanted = width >= 1000 ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL;
    if (controls_.get_orientation() == wanted || layoutIdle_.connected()) return;
    // Not while GTK is allocating the header.
    layoutIdle_ = Glib::signal_idle().connect([this, wanted] {
        controls_.set_orientation(wanted);
        // Returning false removes the handler after one run, so layoutIdle_ is no longer connected
        // and a later change can be scheduled.
        return false;
    });
}

void PeriodicReportHeader::update(const PeriodicReportsScreenState& state) {
    // From here until the flag is cleared, the changed handlers return early; otherwise showing
    // the state would be reported back as a new choice and could loop into another update.
    updating_ = true;
    // Account ids are written as decimal digits, so none can clash with the id "all" of the first
    // item.
    std::vector<std::pair<std::string, std::string>> ledgers{{"all", std::string(kAllAccountsTitle)}};
    for (const auto& a : state.ledgerAccounts()) ledgers.emplace_back(std::to_string(a.id), a.name);
    // The list is refilled only when an id or a name differs, so a renamed account refreshes it
    // while an unrelated update leaves the widget's list alone.
    if (ledgers != ledgerItems_) {
        fillSelector(ledger_, ledgers);
        ledgerItems_ = std::move(ledgers);
    }
    const std::string ledgerId = state.selectedLedgerId() ? std::to_string(*state.selectedLedgerId()) : "all";
    // A chosen ledger that is hidden now is no item: the selector then shows none.
    if (!ledger_.set_active_id(ledgerId)) ledger_.unset_active();
    interval_.set_active_id(toString(state.intervalMode()));
    if (state.reportYears() != yearItems_) {
        year_.remove_all();
        for (int y : state.reportYears()) year_.append(std::to_string(y), "Year " + std::to_string(y));
        yearItems_ = state.reportYears();
    }
    // Chosen after the refill, because remove_all drops the active item along with the list.
    year_.set_active_id(std::to_string(state.selectedYear()));
    updating_ = false;
}

void PeriodicReportHeader::onLedgerChanged() {
    if (updating_ || !actions_.selectLedgerAccount) return;
    const std::string id = ledger_.get_active_id();
    // An empty id means that no item is active, as after unset_active in update; it is not a
    // choice of all accounts.
    if (id.empty()) return;
    // "all" becomes nullopt, and an id such as "17" becomes the number 17.
    actions_.selectLedgerAccount(id == "all" ? std::nullopt : std::optional<std::int64_t>(std::stoll(id)));
}

void PeriodicReportHeader::onIntervalChanged() {
    if (updating_ || !actions_.selectIntervalMode) return;
    const std::string id = interval_.get_active_id();
    for (ReportIntervalMode mode : kIntervalModes) {
        if (toString(mode) == id) actions_.selectIntervalMode(mode);
    }
}

void PeriodicReportHeader::onYearChanged() {
    if (updating_ || !actions_.selectYear) return;
    const std::string id = year_.get_active_id();
    if (!id.empty()) actions_.selectYear(std::stoi(id));
}

// ----------------------------------------------------------------------------------------------

class TotalsCards::Card : public Gtk::Box {
public:
    // The dot's colour here is a placeholder until show sets the card's own.
    Card() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), dot_(0xFF10B981, 8) {
        get_style_context()->add_class("kebro-prp-card");
        auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        top->pack_start(dot_, false, false);
        title_.set_halign(Gtk::ALIGN_START);
        title_.set_ellipsize(Pango::ELLIPSIZE_END);
        title_.get_style_context()->add_class("kebro-prp-muted");
        top->pack_start(title_, true, true);
        pack_start(*top, false, false);
        value_.set_halign(Gtk::ALIGN_START);
        value_.set_ellipsize(Pango::ELLIPSIZE_END);
        pack_start(value_, false, false);
        // The label fills the card's width so that its text has room to wrap, and xalign keeps
        // that text at the left.
        caption_.set_halign(Gtk::ALIGN_FILL);
        caption_.set_xalign(0.0f);
        caption_.set_line_wrap(true);
        caption_.set_lines(2);
        caption_.set_ellipsize(Pango::ELLIPSIZE_END);
        // Keeps a long caption from asking for a wide card: the width comes from the grid's equal
        // columns, and the caption wraps into it, up to two lines.
        caption_.set_max_width_chars(1);
        caption_.get_style_context()->add_class("kebro-prp-muted");
        pack_start(caption_, false, false);
        set_hexpand(true);
        show_all_children();
    }

    void show(const TotalsCard& card) {
        widgets::nameWidget(*this, card.title);
        widgets::nameWidget(value_, card.title + " value");
        // Texts are escaped because they go into markup, where a plain ampersand, as in "deposits
        // & revenue", would be an error.
        title_.set_markup("<span size=\"small\" weight=\"bold\">" + escapeMarkup(card.title) + "</span>");
        value_.set_markup("<span size=\"x-large\" weight=\"bold\" font_features=\"tnum\">" + escapeMarkup(card.value) +
                          "</span>");
        caption_.set_text(card.caption);
        dot_.setColour(parseCategoryColor(card.color).value_or(kDefaultCategoryColor));
    }

private:
    ColorDot dot_;
    Gtk::Label title_;
    Gtk::Label value_;
    Gtk::Label caption_;
};

TotalsCards::TotalsCards() {
    set_column_spacing(kCardGap);
    set_row_spacing(kCardGap);
    set_column_homogeneous(true);
    // The cards are owned by the array and are not managed, so taking one out of the grid does not
    // destroy it.
    for (auto& card : cards_) card = std::make_unique<Card>();
    arrange();
}

TotalsCards::~TotalsCards() { arrangeIdle_.disconnect(); }

void TotalsCards::update(const PeriodicReportsScreenState& state) {
    shown_ = totalsCards(state.report(), state.intervalMode(), state.selectedYear());
    // Relies on totalsCards giving at least as many entries as there are cards; both are five.
    for (std::size_t i = 0; i < cards_.size(); ++i) cards_[i]->show(shown_[i]);
}

// The 56 equals four gaps of kCardGap. A width of 856 leaves exactly 160 for each card and gives
// five on a line; 855 leaves 159.8 and gives two.
void TotalsCards::fitWidth(int width) {
    const bool five = (width - 56.0) / 5.0 >= 160.0;
    if (five == fiveOnALine_ && arranged_) return;
    // Stored before the check for a pending handler, since arrange reads the flag when it runs and
    // so follows the latest width.
    fiveOnALine_ = five;
    // The grid must not change while GTK is allocating it.
    if (arrangeIdle_.connected()) return;
    arrangeIdle_ = Glib::signal_idle().connect([this] {
        guarded("PeriodicReportsScreen", [this] { arrange(); });
        return false;
    });
}

// Takes out the cards that are in the grid and attaches them again by index. With two per line,
// card 3 goes to column 1 of row 1, and card 4 stands alone in row 2.
void TotalsCards::arrange() {
    for (auto& card : cards_) {
        if (card->get_parent()) remove(*card);
    }
    const int perLine = fiveOnALine_ ? 5 : 2;
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        attach(*cards_[i], static_cast<int>(i) % perLine, static_cast<int>(i) / perLine);
    }
    arranged_ = true;
    show_all();
}

}  // namespace kebro::reports
