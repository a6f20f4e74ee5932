/*
 * Draws the collapsible list of a period's transactions as one painted area instead of a widget
 * per row, with search, sort and type chips above it. Control runs in a loop: user input calls one
 * of the ItemizedListActions, and the list takes the outcome from the screen state when update is
 * called. update hands the visible entries and the state to Rows, which keeps them and turns each
 * entry into texts and colours through itemRowLook while painting. The updating_ flag keeps the
 * writes of update from being reported as input. A change of width moves the chips on idle,
 * outside GTK's allocation.
 */
#include "reports/itemized_list.h"

#include <pangomm.h>

#include <cmath>

#include "platform/log.h"
#include "platform/sql/value.h"
#include "platform/text.h"
#include "reports/periodic_reports_kit.h"
#include "widgets/widget_names.h"

namespace kebro::reports {
using widgets::nameWidget;

namespace {

// Each row of a layout has the same fixed height, so a row's index comes from dividing y by height
// plus gap. The tooltip and on_draw both depend on that; rows of varying height would need another
// way to find a row.
constexpr int kWideRowHeight = 64;
constexpr int kNarrowRowHeight = 76;
constexpr int kRowGap = 8;
// The amount is cut with an ellipsis beyond this width, and paintRow keeps the same width free of
// the other columns.
constexpr int kAmountWidth = 130;

struct SortEntry {
    const char* label;
    const char* key;
};
// The key doubles as the combo box id and is what storeItemSortKey receives. The first entry is
// also the fallback that update selects when the state's key is not in this table.
constexpr SortEntry kSortEntries[] = {{"Date: Newest", "date_desc"},
                                      {"Date: Oldest", "date_asc"},
                                      {"Amount: High \u2192 Low", "amount_desc"},
                                      {"Amount: Low \u2192 High", "amount_asc"},
                                      {"Payee: A \u2192 Z", "payee_asc"}};

struct ChipKind {
    const char* value;
    const char* label;
    const char* styleClass;
};
// The order is tied to the counts array in updateChips, which pairs chips and counts by index. A
// new kind needs its count at the same position there.
constexpr ChipKind kChips[] = {{"all", "All", "kebro-chip-all"},
                               {"inflows", "Inflows", "kebro-chip-in"},
                               {"outflows", "Outflows", "kebro-chip-out"}};

// Takes Pango markup, so callers escape any text that comes from data. A width of 0 means no
// limit; a positive width is in pixels, and longer text ends in an ellipsis.
Glib::RefPtr<Pango::Layout> layoutOf(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& markup, double width) {
    auto layout = Pango::Layout::create(cr);
    // The drawing context knows no widget font: take the interface's sans-serif.
    static const Pango::FontDescription font("Sans 10");
    layout->set_font_description(font);
    layout->set_markup(markup);
    if (width > 0) {
        // Pango measures in units of 1/1024 pixel: a width of 130 pixels becomes 133120.
        layout->set_width(static_cast<int>(width * Pango::SCALE));
        layout->set_ellipsize(Pango::ELLIPSIZE_END);
    }
    return layout;
}

// Measures the text as laid out, after any ellipsis, not the width it was allowed. Right alignment
// and whatever follows a text build on this.
int pixelWidth(const Glib::RefPtr<Pango::Layout>& layout) {
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    return w;
}

int pixelHeight(const Glib::RefPtr<Pango::Layout>& layout) {
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    return h;
}

// x and y are the top left corner of the text, not its baseline, which is why callers centre it by
// subtracting half the pixel height.
void drawLayout(const Cairo::RefPtr<Cairo::Context>& cr, const Glib::RefPtr<Pango::Layout>& layout, double x, double y,
                Argb colour) {
    setSourceArgb(cr, colour);
    cr->move_to(x, y);
    layout->show_in_cairo_context(cr);
}

// A rounded pill with its label in `colour` on that colour at 12 %, bordered at 25 %; answers its width.
double drawChip(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& text, Argb colour, double x, double centreY,
                double maxWidth, bool withDot) {
    // The dot takes 12 pixels in front of the label, on top of 8 pixels of padding at each end. A
    // 50 pixel label with a dot gives a chip 50 + 16 + 12 = 78 pixels wide, unless maxWidth is
    // smaller.
    const double dot = withDot ? 12.0 : 0.0;
    auto layout = layoutOf(cr, "<span size=\"small\" weight=\"bold\">" + escapeMarkup(text) + "</span>",
                           std::max(10.0, maxWidth - 16 - dot));
    const double w = std::min(maxWidth, pixelWidth(layout) + 16.0 + dot);
    const double h = pixelHeight(layout) + 6.0;
    roundedRectangle(cr, x, centreY - h / 2, w, h, h / 2);
    setSourceArgb(cr, colour, 0.12);
    // Keeps the outline as the current path so that the stroke below can draw the border on it.
    cr->fill_preserve();
    setSourceArgb(cr, colour, 0.25);
    cr->set_line_width(1);
    cr->stroke();
    if (withDot) {
        cr->arc(x + 10, centreY, 3.5, 0, 2 * G_PI);
        setSourceArgb(cr, colour);
        cr->fill();
    }
    drawLayout(cr, layout, x + 8 + dot, centreY - pixelHeight(layout) / 2.0, colour);
    return w;
}

}  // namespace

// Collects the texts and colours of one row without drawing. on_draw calls it for the rows it
// paints on each repaint, so work added here is repeated while scrolling.
ItemRowLook itemRowLook(const store::Transaction& entry, const PeriodicReportsScreenState& state) {
    ItemRowLook look;
    const PeriodFlow flow = periodFlow(entry, state.selectedLedgerId(), state.flows());
    // The direction comes from periodFlow for the selected ledger, not from the sign of the stored
    // amount. Whatever is not `in` is shown as an outflow, with a minus and in red.
    look.inflow = flow.direction == PeriodFlow::Direction::in;
    look.payee = entry.payee;
    if (entry.memo) look.memo = text::trimWhitespace(*entry.memo);
    if (entry.checkNumber) look.checkNumber = *entry.checkNumber;
    // The line the period counts the entry under; an uncategorised move counted in neither sum has none.
    look.categoryLabel = flow.name.empty() ? std::string("Uncategorized") : std::string(flow.name);
    const store::Category* category = state.flows().category(entry.categoryId);
    // The category's own colour wins; without a category the direction picks green or red.
    look.categoryColour = parseHexColor(category ? category->color : (look.inflow ? "#10b981" : "#ef4444"), look.inflow);
    look.date = periodicReportsDate(sql::toUnixSeconds(entry.date));
    // The sign shown is that of the direction, so a negative amount is negated first: -1250 cents
    // as an outflow gives "- " and the format of 1250, not two minus signs. INT64_MIN is passed on
    // as it is, because its negation does not fit in 64 bits.
    look.amount = std::string(look.inflow ? "+" : "-") + " " + periodicReportsDollarFormat().formatCents(
        entry.amount < 0 && entry.amount != INT64_MIN ? -entry.amount : entry.amount);
    look.reconciled = entry.reconciled;
    return look;
}

// ----------------------------------------------------------------------------------------------

class ItemizedList::Rows : public Gtk::DrawingArea {
public:
    Rows() {
        // GTK asks for a tooltip only on widgets with this property set.
        set_has_tooltip(true);
        nameWidget(*this, "itemized-rows");
        signal_query_tooltip().connect([this](int, int y, bool, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            // With wide rows the step is 64 + 8 = 72 pixels, so y = 150 is row 2. The gap below a
            // row counts as part of it: y = 68 is still row 0.
            const std::size_t row = static_cast<std::size_t>(std::max(0, y) / (rowHeight() + kRowGap));
            // The area can be taller than the entries read so far, so the pointer may be over a
            // place that has no entry yet.
            if (row >= items_.size() || !items_[row]->reconciled) return false;
            tooltip->set_text("Reconciled");
            return true;
        });
    }

    // `count` rows tall: the entries not read yet take their places as they arrive.
    void display(const TransactionRefs& items, std::size_t count, const PeriodicReportsScreenState& state, bool dark) {
        items_ = items;
        // Only the address is kept, and every later repaint reads through it. The state must
        // therefore stay alive and in the same place for as long as this widget can be drawn.
        state_ = &state;
        dark_ = dark;
        const int n = static_cast<int>(std::max(count, items_.size()));
        // There is no gap after the last row: three wide rows need 3 * 72 - 8 = 208 pixels.
        set_size_request(-1, n == 0 ? 0 : n * (rowHeight() + kRowGap) - kRowGap);
        queue_draw();
    }
    // Counts the entries handed over, not the places reserved for those still to come.
    std::size_t count() const { return items_.size(); }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        if (!state_ || items_.empty()) return true;
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cr->get_clip_extents(x1, y1, x2, y2);
        const int step = rowHeight() + kRowGap;
        // Only rows touching the clip area are painted, which keeps a long list cheap to scroll.
        // With a step of 72 and a clip from 100 to 300, first is 1 and last is 5 + 1 = 6, so rows
        // 1 to 5 are drawn. The extra row at the end does no harm, and the minimum stops the loop
        // at the entries present.
        const std::size_t first = static_cast<std::size_t>(std::max(0.0, std::floor(y1 / step)));
        const std::size_t last = std::min(items_.size(), static_cast<std::size_t>(std::ceil(y2 / step)) + 1);
        const double width = get_allocated_width();
        for (std::size_t i = first; i < last; ++i) {
            cr->save();
            // paintRow draws each row from its own origin, and the save and restore around it undo
            // the shift before the next one.
            cr->translate(0, static_cast<double>(i) * step);
            paintRow(cr, itemRowLook(*items_[i], *state_), width);
            cr->restore();
        }
        return true;
    }

private:
    // This limit concerns the rows alone; the chips change place at 750. Between the two the list
    // has narrow rows with the chips still in the header.
    bool wide() const { return get_allocated_width() >= 850; }
    int rowHeight() const { return wide() ? kWideRowHeight : kNarrowRowHeight; }

    void paintRow(const Cairo::RefPtr<Cairo::Context>& cr, const ItemRowLook& look, double width) const {
        const double h = rowHeight();
        const Argb text = dark_ ? 0xFFFAFAFA : 0xFF0F172A;
        const Argb muted = dark_ ? 0xFFA1A1AA : 0xFF64748B;
        // The half pixel inset puts the one pixel border on whole pixels, so it is drawn sharp.
        roundedRectangle(cr, 0.5, 0.5, width - 1, h - 1, 10);
        setSourceArgb(cr, dark_ ? 0xFF18181B : 0xFFFFFFFF);
        cr->fill_preserve();
        setSourceArgb(cr, dark_ ? 0xFF27272A : 0xFFE2E8F0);
        cr->set_line_width(1);
        cr->stroke();

        // The mark: a check's note, or the arrow of the money's way.
        const bool isCheck = !look.checkNumber.empty();
        // A check number decides the mark before the direction does. The amount keeps the colour
        // of the direction, so a check still shows which way the money went.
        const Argb markColour = isCheck ? kCheckViolet : (look.inflow ? kIncomeGreen : kExpenseRed);
        const double cy = h / 2;
        cr->arc(12 + 18, cy, 18, 0, 2 * G_PI);
        setSourceArgb(cr, markColour, 0.15);
        cr->fill();
        auto glyph = layoutOf(cr, std::string("<span size=\"13000\">") + (isCheck ? "\u270E" : (look.inflow ? "\u2199" : "\u2197")) +
                                      "</span>",
                              0);
        drawLayout(cr, glyph, 30 - pixelWidth(glyph) / 2.0, cy - pixelHeight(glyph) / 2.0, markColour);

        // The amount, right-aligned in its box.
        auto amount = layoutOf(cr, "<b><span font_features=\"tnum\">" + escapeMarkup(look.amount) + "</span></b>", kAmountWidth);
        drawLayout(cr, amount, width - 14 - pixelWidth(amount), cy - pixelHeight(amount) / 2.0, look.inflow ? kIncomeGreen : kExpenseRed);

        const double left = 60;
        // What remains between the mark and the amount, at least 60 pixels. A row 850 wide leaves
        // 850 - 60 - 130 - 14 - 24 = 622, split into 311 for payee and memo, 186.6 for the
        // category and 124.4 for the date.
        const double free = std::max(60.0, width - left - kAmountWidth - 14 - 24);
        if (wide()) {
            const double payeeWidth = free * 5 / 10;
            const double chipWidth = free * 3 / 10;
            const double dateWidth = free * 2 / 10;
            const bool hasMemo = !look.memo.empty();
            // With a memo the payee moves up 8 pixels to make room for the second line; alone it
            // sits near the middle.
            const double payeeTop = hasMemo ? cy - 18 : cy - 10;
            paintPayee(cr, look, left, payeeTop, payeeWidth, text);
            if (hasMemo) {
                auto memo = layoutOf(cr, "<i>" + escapeMarkup(look.memo) + "</i>", payeeWidth);
                drawLayout(cr, memo, left, cy + 2, muted);
            }
            drawChip(cr, look.categoryLabel, look.categoryColour, left + payeeWidth + 12, cy, chipWidth - 12, true);
            paintDate(cr, look, left + payeeWidth + chipWidth + 12, cy, dateWidth, muted);
        } else {
            const double top = cy - 24;
            auto [payeeEnd, payeeHeight] = paintPayee(cr, look, left, top, free, text);
            (void)payeeHeight;
            // The memo shares the payee's line here and is left out when barely any room remains.
            // In a row 400 wide the line ends at 60 + 172 = 232: a payee ending at 200 leaves 24
            // pixels for the memo, one ending at 215 leaves it out.
            if (!look.memo.empty() && payeeEnd + 20 < left + free) {
                auto memo = layoutOf(cr, "<i>\u2022 " + escapeMarkup(look.memo) + "</i>", left + free - payeeEnd - 8);
                drawLayout(cr, memo, payeeEnd + 8, top, muted);
            }
            // The date follows the chip's real width, not the half it may take. With 172 free and
            // a chip of 70, the date starts at 140 and has 92 pixels.
            const double chip = drawChip(cr, look.categoryLabel, look.categoryColour, left, cy + 14, free * 0.5, true);
            paintDate(cr, look, left + chip + 10, cy + 14, free - chip - 10, muted);
        }
    }

    // The payee in bold and the check badge after it; answers where they end and their height.
    std::pair<double, double> paintPayee(const Cairo::RefPtr<Cairo::Context>& cr, const ItemRowLook& look, double x,
                                         double y, double width, Argb colour) const {
        // The badge's share is taken off before the payee is laid out, so a long name is cut
        // instead of pushing the badge away. At a width of 311 the badge may take about 104 and
        // the name about 207.
        const double badgeRoom = look.checkNumber.empty() ? 0.0 : std::min(110.0, width / 3);
        auto payee = layoutOf(cr, "<b>" + escapeMarkup(look.payee) + "</b>", width - badgeRoom);
        drawLayout(cr, payee, x, y, colour);
        double end = x + pixelWidth(payee);
        if (!look.checkNumber.empty()) {
            end += 8 + drawChip(cr, "Chk #" + look.checkNumber, kCheckViolet, end + 8, y + pixelHeight(payee) / 2.0, badgeRoom, false);
        }
        return {end, pixelHeight(payee)};
    }

    void paintDate(const Cairo::RefPtr<Cairo::Context>& cr, const ItemRowLook& look, double x, double cy, double width,
                   Argb muted) const {
        // The 24 pixels held back leave room for the reconciled mark after the date.
        auto date = layoutOf(cr, "\U0001F4C5 " + escapeMarkup(look.date), std::max(20.0, width - 24));
        drawLayout(cr, date, x, cy - pixelHeight(date) / 2.0, muted);
        if (look.reconciled) {
            auto mark = layoutOf(cr, "<b>\u2714</b>", 0);
            drawLayout(cr, mark, x + pixelWidth(date) + 6, cy - pixelHeight(mark) / 2.0, kIncomeGreen);
        }
    }

    TransactionRefs items_;
    const PeriodicReportsScreenState* state_ = nullptr;
    bool dark_ = false;
};

// ----------------------------------------------------------------------------------------------

ItemizedList::ItemizedList(ItemizedListActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), actions_(std::move(actions)), rows_(std::make_unique<Rows>()) {
    nameWidget(*this, "itemized-list");
    // Header: the title block toggles the list, like the button on the right.
    auto* titleBlock = Gtk::manage(new TapBox([this] {
        if (actions_.toggleItemizedList) actions_.toggleItemizedList();
    }));
    auto* titleLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* receipt = iconImage("x-office-document-symbolic", 20);
    receipt->get_style_context()->add_class("kebro-prp-accent");
    titleLine->pack_start(*receipt, false, false);
    titleLine->pack_start(*markupLabel("<b>Itemized Transactions</b>"), false, false);
    badge_.get_style_context()->add_class("kebro-prp-badge");
    badge_.set_valign(Gtk::ALIGN_CENTER);
    titleLine->pack_start(badge_, false, false);
    titleBlock->add(*titleLine);
    header_.pack_start(*titleBlock, true, true);
    header_.pack_start(headerChips_, false, false);
    auto* toggleContent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    toggleContent->pack_start(toggleIcon_, false, false);
    toggleContent->pack_start(toggleText_, false, false);
    toggle_.add(*toggleContent);
    toggle_.get_style_context()->add_class("kebro-prp-outlined");
    nameWidget(toggle_, "itemized-toggle");
    toggle_.signal_clicked().connect([this] {
        if (actions_.toggleItemizedList) guarded("PeriodicReportsScreen", actions_.toggleItemizedList);
    });
    header_.pack_end(toggle_, false, false);
    pack_start(header_, false, false);

    // Collapsed: one bar that opens the list.
    auto* bar = Gtk::manage(new TapBox([this] {
        if (actions_.expandItemizedList) actions_.expandItemizedList();
    }));
    auto* barLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    barLine->get_style_context()->add_class("kebro-prp-notice");
    barLine->pack_start(*iconImage("view-reveal-symbolic", 18), false, false);
    collapsedText_.get_style_context()->add_class("kebro-prp-muted");
    collapsedText_.set_halign(Gtk::ALIGN_START);
    collapsedText_.set_ellipsize(Pango::ELLIPSIZE_END);
    barLine->pack_start(collapsedText_, true, true);
    barLine->pack_end(*iconImage("go-next-symbolic", 16), false, false);
    barLine->pack_end(*styledLabel("Click to expand", "kebro-prp-accent", Gtk::ALIGN_END), false, false);
    bar->add(*barLine);
    nameWidget(*bar, "itemized-collapsed");
    collapsed_.pack_start(*bar, false, false);
    pack_start(collapsed_, false, false);

    // Open: search and sort, the chips when narrow, then the rows or the empty state.
    auto* searchLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    search_.set_placeholder_text("Search by payee, memo, check #, amount...");
    search_.set_icon_from_icon_name("system-search-symbolic", Gtk::ENTRY_ICON_PRIMARY);
    search_.set_size_request(-1, 38);
    nameWidget(search_, "itemized-search", "Search by payee, memo, check #, amount");
    search_.signal_changed().connect([this] {
        // set_text in update raises this signal too; without the check the state's own query would
        // be stored again as if it had been typed.
        if (updating_) return;
        const std::string text = search_.get_text();
        search_.set_icon_from_icon_name(text.empty() ? "" : "edit-clear-symbolic", Gtk::ENTRY_ICON_SECONDARY);
        if (actions_.storeSearchQuery) guarded("PeriodicReportsScreen", [&] { actions_.storeSearchQuery(text); });
    });
    search_.signal_icon_release().connect([this](Gtk::EntryIconPosition position, const GdkEventButton*) {
        // The search icon at the front does nothing when clicked. The clear icon only calls the
        // action; the field itself is emptied once update finds a different query in the state.
        if (position != Gtk::ENTRY_ICON_SECONDARY) return;
        if (actions_.clearItemSearch) guarded("PeriodicReportsScreen", actions_.clearItemSearch);
    });
    searchLine->pack_start(search_, true, true);
    auto* sortIcon = iconImage("view-sort-descending-symbolic", 16);
    searchLine->pack_start(*sortIcon, false, false);
    // append takes the id first and the visible text second, so get_active_id answers the key.
    for (const SortEntry& e : kSortEntries) sort_.append(e.key, e.label);
    sort_.set_size_request(-1, 38);
    nameWidget(sort_, "itemized-sort", "Sort");
    sort_.signal_changed().connect([this] {
        if (updating_ || !actions_.storeItemSortKey) return;
        const std::string key = sort_.get_active_id();
        guarded("PeriodicReportsScreen", [&] {
            actions_.storeItemSortKey(key.empty() ? std::nullopt : std::optional<std::string>(key));
        });
    });
    searchLine->pack_start(sort_, false, false);
    expanded_.pack_start(*searchLine, false, false);

    for (const ChipKind& kind : kChips) {
        auto* chip = Gtk::manage(new Gtk::Button());
        chip->get_style_context()->add_class("kebro-chip");
        chip->get_style_context()->add_class(kind.styleClass);
        chip->set_relief(Gtk::RELIEF_NONE);
        // The handler runs long after this loop, so it captures its own copy of the value.
        const std::string value = kind.value;
        chip->signal_clicked().connect([this, value] {
            if (actions_.setItemTypeFilter) guarded("PeriodicReportsScreen", [&] { actions_.setItemTypeFilter(value); });
        });
        chips_.push_back(chip);
    }
    chipScroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    chipScroller_.add(narrowChips_);
    chipScroller_.set_propagate_natural_height(true);
    expanded_.pack_start(chipScroller_, false, false);

    expanded_.pack_start(*rows_, false, false);
    empty_.set_margin_top(20);
    empty_.set_margin_bottom(20);
    auto* filterOff = iconImage("edit-clear-all-symbolic", 32);
    filterOff->get_style_context()->add_class("kebro-prp-muted");
    empty_.pack_start(*filterOff, false, false);
    empty_.pack_start(*markupLabel("<b>No transactions match the selected filters</b>", Gtk::ALIGN_CENTER), false, false);
    emptyHint_.get_style_context()->add_class("kebro-prp-muted");
    emptyHint_.set_line_wrap(true);
    empty_.pack_start(emptyHint_, false, false);
    reset_.set_label("Reset All Filters");
    reset_.get_style_context()->add_class("kebro-prp-outlined");
    reset_.set_halign(Gtk::ALIGN_CENTER);
    nameWidget(reset_, "Reset All Filters");
    reset_.signal_clicked().connect([this] {
        if (actions_.resetItemFilters) guarded("PeriodicReportsScreen", actions_.resetItemFilters);
    });
    empty_.pack_start(reset_, false, false);
    expanded_.pack_start(empty_, false, false);
    pack_start(expanded_, false, false);
    // The chips need a parent before show_all_children below, which reaches only widgets already
    // inside the list.
    placeChips();
    // Everything is shown once; the parts that come and go are then hidden and shown by update,
    // and a show_all of the page around them leaves them as they are.
    show_all_children();
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&collapsed_, &expanded_, &chipScroller_, &headerChips_,
                                                               &empty_, &reset_, rows_.get()}) {
        w->set_no_show_all(true);
    }
    collapsed_.hide();
}

// The idle callback holds a plain `this`; left connected, it could run after the list is gone.
ItemizedList::~ItemizedList() { layoutIdle_.disconnect(); }

std::size_t ItemizedList::rowCount() const { return rows_->count(); }

void ItemizedList::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Box::on_size_allocate(allocation);
    width_ = allocation.get_width();
    const bool narrow = width_ < 750;
    // One pending callback is enough, because it reads width_ again when it runs and so settles
    // several resizes at once, by the last width.
    if (narrow == narrow_ || layoutIdle_.connected()) return;
    // The chips move between the header and their own line: not while GTK allocates.
    layoutIdle_ = Glib::signal_idle().connect([this] {
        narrow_ = width_ < 750;
        guarded("PeriodicReportsScreen", [this] { placeChips(); });
        return false;
    });
}

void ItemizedList::placeChips() {
    for (Gtk::Button* chip : chips_) {
        if (Gtk::Container* parent = chip->get_parent()) parent->remove(*chip);
        (narrow_ ? narrowChips_ : headerChips_).pack_start(*chip, false, false);
        chip->show();
    }
    // The chips have two homes, of which only the one for the current width is shown, and neither
    // while the list is collapsed.
    headerChips_.set_visible(!narrow_ && expanded_.get_visible());
    chipScroller_.set_visible(narrow_ && expanded_.get_visible());
}

void ItemizedList::updateChips(const PeriodicReportsScreenState& state) {
    const PeriodSummary* p = state.selectedPeriod();
    // Same order as kChips. The first figure is the whole period's count, or 0 when no period is
    // selected; the other two come from the state's card.
    const int counts[] = {p ? p->transactionCount : 0, state.card().itemInflowCount, state.card().itemOutflowCount};
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const std::string text = std::string(kChips[i].label) + " (" + std::to_string(counts[i]) + ")";
        chips_[i]->set_label(text);
        nameWidget(*chips_[i], text);
        setClass(*chips_[i], "selected", state.itemTypeFilter() == kChips[i].value);
    }
}

void ItemizedList::update(const PeriodicReportsScreenState& state, bool dark) {
    // Stays set until the end of the method, because both the search field and the sort box signal
    // a change when they are written below.
    updating_ = true;
    const PeriodSummary* p = state.selectedPeriod();
    const int total = p ? p->transactionCount : 0;
    const bool open = state.itemizedExpanded();
    const TransactionRefs& visible = state.card().visibleItems;
    // The number of matches, which can exceed visible.size() while entries are still being read.
    // The badge, the list's height and the empty state go by this number, so a list still loading
    // is not taken for an empty one.
    const std::size_t shown = state.card().visibleCount;
    // Reads "12 of 340" when open and "340 transactions" when collapsed.
    badge_.set_text(open ? std::to_string(shown) + " of " + std::to_string(total)
                         : std::to_string(total) + " transactions");
    toggleText_.set_text(open ? "Hide" : "Expand (" + std::to_string(total) + ")");
    toggleIcon_.set_from_icon_name(open ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    collapsedText_.set_text("Itemized activity list is currently collapsed (" + std::to_string(total) + " transactions)");
    collapsed_.set_visible(!open);
    expanded_.set_visible(open);
    headerChips_.set_visible(open && !narrow_);
    updateChips(state);

    // The field is the user's while they type: only a change made elsewhere (a reset) is written back.
    if (search_.get_text() != state.searchQuery()) {
        search_.set_text(state.searchQuery());
        search_.set_icon_from_icon_name(state.searchQuery().empty() ? "" : "edit-clear-symbolic", Gtk::ENTRY_ICON_SECONDARY);
    }
    // set_active_id answers false for a key that is not in the box; the first sort order is then
    // selected so that the box is not left blank.
    if (sort_.get_active_id() != state.itemSortKey() && !sort_.set_active_id(state.itemSortKey())) {
        sort_.set_active(0);
    }

    // While collapsed the rows are not refreshed, so rowCount still answers for the last time the
    // list was open.
    if (open) {
        chipScroller_.set_visible(narrow_);
        rows_->display(visible, shown, state, dark);
        rows_->set_visible(shown > 0);
        empty_.set_visible(shown == 0);
        if (shown == 0) {
            // The hint and the reset button both depend on whether a filter is active: an interval
            // without transactions offers nothing to reset.
            emptyHint_.set_text(state.filterActive() ? "Try resetting the category filter, search query, or transaction type."
                                                     : "No transactions recorded for this interval.");
            reset_.set_visible(state.filterActive());
        }
    }
    updating_ = false;
}

}  // namespace kebro::reports
