/*
 * Shows the periods of a report as a table that can be collapsed to a one-line notice. update() is
 * the way in: it refreshes the header, rebuilds the body when the report or the expanded state has
 * changed, and then marks the selected period on the rows that exist. Each table line is a single
 * widget that measures and paints its own cells, and the lines share one column scheme so that
 * they align without a grid. Taps only call the supplied actions; the table itself changes when
 * update() is next called with the new state.
 */
#include "reports/periodic_performance_table.h"

#include "platform/log.h"
#include "widgets/widget_names.h"

namespace kebro::reports {
using widgets::nameWidget;

namespace {

// Column titles and their relative widths.
constexpr std::pair<const char*, int> kColumns[] = {{"INTERVAL / PERIOD", 3}, {"DATE SPAN", 3}, {"INFLOWS (+)", 2},
                                                    {"OUTFLOWS (-)", 2},      {"NET FLOW", 2},  {"RETENTION %", 2},
                                                    {"TXNS", 1}};

// Every column's units together.
constexpr int kUnits = [] {
    // The sum is 3+3+2+2+2+2+1 = 15. Measuring and drawing both use it, so a width changed in
    // kColumns carries through to both.
    int units = 0;
    for (const auto& column : kColumns) units += column.second;
    return units;
}();
// The gap lies between units, not just between columns: 15 units have 14 gaps, 112 pixels in all,
// and a column of three units takes in two of them.
constexpr int kCellGap = 8;
constexpr int kDot = 7;
constexpr int kDotGap = 6;

constexpr Argb kMutedLight = 0xFF64748B;
constexpr Argb kMutedDark = 0xFFA1A1AA;
constexpr Argb kAccent = 0xFF6366F1;
constexpr Argb kGreen = 0xFF10B981;
constexpr Argb kRed = 0xFFEF4444;

enum class Align { start, centre, end };

// The two text columns start at the left and the count is centred. Money and percentages end at
// the right edge, so their digits line up.
Align alignOf(std::size_t column) {
    if (column < 2) return Align::start;
    return column == 6 ? Align::centre : Align::end;
}

// How a cell's text is coloured: the theme's text colour, muted, or a fixed colour.
enum class Ink { text, muted, fixed };

std::string money(double dollars) { return periodicReportsDollarFormat().format(dollars); }

}  // namespace

// A line of seven cells in columns of 3:3:2:2:2:2:1 inside the padding its style gives, drawn as
// one widget; with `onTap` it focuses its period when tapped.
class PeriodicPerformanceTable::Line : public DrawnTapBox {
public:
    struct Cell {
        // Pango markup, so plain text must be escaped before it is stored here.
        std::string markup;
        Ink ink = Ink::text;
        // Painted only when `ink` is `fixed`.
        Argb colour = 0;
        // Cut with an ellipsis when the column is narrower than the text.
        bool ellipsize = false;
    };

    Line(std::vector<Cell> cells, bool withDot, std::function<void()> onTap)
        : DrawnTapBox(std::move(onTap)), cells_(std::move(cells)), withDot_(withDot) {
        // Tells GTK that the widget paints its own background, which on_draw does through the
        // style context.
        set_app_paintable(true);
    }

    // `index` must be below the number of cells; it is not checked. An unchanged cell returns
    // early, which lets highlight() call this for every row without a new layout each time. A
    // changed one needs a resize as well as a redraw, since bold text may be wider.
    void setCell(std::size_t index, Cell cell) {
        if (cells_[index].markup == cell.markup && cells_[index].ink == cell.ink && cells_[index].colour == cell.colour) return;
        cells_[index] = std::move(cell);
        layouts_.clear();
        queue_resize();
    }

protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        measure();
        // Every unit as wide as the widest cell needs for each of its units, as in a homogeneous grid.
        int minUnit = 0, natUnit = 0;
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int span = kColumns[i].second;
            // The gaps inside a column count towards its text. A text of 100 pixels over 3 units
            // has 16 pixels of gaps, so each unit needs (100 - 16 + 2) / 3 = 28, rounded up, and 3
            // * 28 + 16 is 100 again.
            const int room = (span - 1) * kCellGap;
            const int wanted = widths_[i] + (i == 0 && withDot_ ? kDot + kDotGap : 0);
            // A cell that may be cut asks for no more than the ellipsis as its minimum, so long
            // labels do not stop the window from shrinking. Figures keep their full width.
            const int least = cells_[i].ellipsize ? ellipsisWidth_ : wanted;
            minUnit = std::max(minUnit, (least - room + span - 1) / span);
            natUnit = std::max(natUnit, (wanted - room + span - 1) / span);
        }
        const Gtk::Border pad = padding();
        const int fixed = (kUnits - 1) * kCellGap + pad.get_left() + pad.get_right();
        minimum = kUnits * minUnit + fixed;
        natural = kUnits * natUnit + fixed;
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        measure();
        int tallest = withDot_ ? kDot : 0;
        for (int h : heights_) tallest = std::max(tallest, h);
        const Gtk::Border pad = padding();
        minimum = natural = tallest + pad.get_top() + pad.get_bottom();
    }
    // A new style can bring another font, so the cached layouts and sizes are dropped and measured
    // again.
    void on_style_updated() override {
        DrawnTapBox::on_style_updated();
        layouts_.clear();
        queue_resize();
    }

    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        // Needed here too, because setCell() and a style change leave the layouts empty.
        measure();
        const int w = get_allocated_width();
        const int h = get_allocated_height();
        auto style = get_style_context();
        style->render_background(cr, 0, 0, w, h);
        const Gtk::Border pad = padding();
        // With 862 pixels and no padding, a unit is (862 - 112) / 15 = 50. The columns are then
        // 166, 166, 108 four times and 50, which with six gaps of 8 fill the 862 exactly.
        const double unit =
            std::max(0.0, (w - pad.get_left() - pad.get_right() - (kUnits - 1) * kCellGap) / double(kUnits));
        const Gdk::RGBA text = style->get_color(get_state_flags());
        const bool dark = inDarkPage();
        const double cy = pad.get_top() + (h - pad.get_top() - pad.get_bottom()) / 2.0;
        double x = pad.get_left();
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            const int span = kColumns[i].second;
            const double width = span * unit + (span - 1) * kCellGap;
            double left = x;
            double room = width;
            if (i == 0 && withDot_) {
                setSourceArgb(cr, kGreen);
                cr->arc(left + kDot / 2.0, cy, kDot / 2.0, 0, 2 * G_PI);
                cr->fill();
                left += kDot + kDotGap;
                room -= kDot + kDotGap;
            }
            const auto& layout = layouts_[i];
            // Pango counts in its own scaled units and takes a negative width as no limit, so the
            // room is held at zero or more for cells that may be cut. The others get -1 and keep
            // their full text.
            layout->set_width(cells_[i].ellipsize ? static_cast<int>(std::max(0.0, room) * Pango::SCALE) : -1);
            int lw = 0, lh = 0;
            // Read after the width is set, because a cut text is narrower and the alignment below
            // depends on its final size.
            layout->get_pixel_size(lw, lh);
            double at = left;
            if (alignOf(i) == Align::end) at = left + room - lw;
            if (alignOf(i) == Align::centre) at = left + (room - lw) / 2.0;
            switch (cells_[i].ink) {
                case Ink::text: cr->set_source_rgba(text.get_red(), text.get_green(), text.get_blue(), text.get_alpha()); break;
                case Ink::muted: setSourceArgb(cr, dark ? kMutedDark : kMutedLight); break;
                case Ink::fixed: setSourceArgb(cr, cells_[i].colour); break;
            }
            cr->move_to(at, cy - lh / 2.0);
            layout->show_in_cairo_context(cr);
            x += width + kCellGap;
        }
        return true;
    }

private:
    // Read by both measuring and drawing, so the size asked for matches the space drawn into.
    // Lines align only while their styles give them the same left and right padding.
    Gtk::Border padding() const {
        auto style = const_cast<Line*>(this)->get_style_context();
        return style->get_padding(style->get_state());
    }

    // The page draws dark while a container above carries its dark class.
    bool inDarkPage() const {
        // Looked up at each draw and not stored, so a class changed further up takes effect with
        // the next redraw.
        for (const Gtk::Widget* w = get_parent(); w; w = w->get_parent()) {
            if (const_cast<Gtk::Widget*>(w)->get_style_context()->has_class("kebro-prp-dark")) return true;
        }
        return false;
    }

    // Empty `layouts_` is the sign that the caches are stale; whoever changes cells or style
    // clears it. The caches are mutable because GTK asks for sizes through const methods.
    void measure() const {
        if (!layouts_.empty()) return;
        auto* self = const_cast<Line*>(this);
        widths_.assign(cells_.size(), 0);
        heights_.assign(cells_.size(), 0);
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            auto layout = self->create_pango_layout("");
            layout->set_markup(cells_[i].markup);
            // No width is set yet, so nothing is cut here and the size read next is that of the
            // full text.
            if (cells_[i].ellipsize) layout->set_ellipsize(Pango::ELLIPSIZE_END);
            layout->get_pixel_size(widths_[i], heights_[i]);
            layouts_.push_back(layout);
        }
        int eh = 0;
        self->create_pango_layout("\u2026")->get_pixel_size(ellipsisWidth_, eh);
    }

    // The layouts, widths and heights below are indexed like this list.
    std::vector<Cell> cells_;
    bool withDot_;
    mutable std::vector<Glib::RefPtr<Pango::Layout>> layouts_;
    mutable std::vector<int> widths_;
    mutable std::vector<int> heights_;
    mutable int ellipsisWidth_ = 0;
};

namespace {

// The period's name: bold in the accent colour when it is focused or current.
PeriodicPerformanceTable::Line::Cell labelCell(const std::string& label, bool strong) {
    // Escaped before the tags are added, so an `&` or `<` in a label is shown as text and not
    // parsed.
    const std::string text = escapeMarkup(label);
    if (strong) return {"<b>" + text + "</b>", Ink::fixed, kAccent, true};
    return {"<span weight=\"600\">" + text + "</span>", Ink::text, 0, true};
}

}  // namespace

// Builds the fixed frame only. The badge, the toggle's text and icon and the body stay unfilled
// until update() runs.
PeriodicPerformanceTable::PeriodicPerformanceTable(PerformanceTableActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), actions_(std::move(actions)) {
    get_style_context()->add_class("kebro-prp-card");
    nameWidget(*this, "Periodic Performance Table");

    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* left = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* tableIcon = iconImage("x-office-spreadsheet-symbolic", 20);
    tableIcon->get_style_context()->add_class("kebro-prp-accent");
    left->pack_start(*tableIcon, false, false);
    auto* title = markupLabel("<b>Periodic Performance Table &amp; Cash Flow Analysis</b>");
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    left->pack_start(*title, false, true);
    badge_.get_style_context()->add_class("kebro-prp-badge");
    badge_.set_valign(Gtk::ALIGN_CENTER);
    left->pack_start(badge_, false, false);
    headLeft_.add(*left);
    // The title side and the button at the right both lead to the same toggle action; either does
    // nothing when that action is empty.
    headLeft_.setOnTap([this] {
        if (actions_.togglePerformanceTable) actions_.togglePerformanceTable();
    });
    head->pack_start(headLeft_, true, true);

    auto* toggleBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    toggleBox->pack_start(toggleIcon_, false, false);
    toggleBox->pack_start(toggleText_, false, false);
    toggle_.add(*toggleBox);
    toggle_.get_style_context()->add_class("kebro-prp-outlined");
    nameWidget(toggle_, "performance-table-toggle");
    toggle_.signal_clicked().connect([this] {
        if (actions_.togglePerformanceTable) guarded("PeriodicReportsScreen", actions_.togglePerformanceTable);
    });
    head->pack_end(toggle_, false, false);
    pack_start(*head, false, false);
    pack_start(body_, false, false);
    show_all_children();
}

// `reportChanged` must be true whenever the periods differ from those last built. Otherwise the
// badge shows the new count while the rows keep the old figures.
void PeriodicPerformanceTable::update(const PeriodicReportsScreenState& state, bool reportChanged) {
    const std::size_t n = state.report().periods.size();
    const bool expanded = state.tableExpanded();
    badge_.set_text(expanded ? std::to_string(n) + " Intervals in " + std::to_string(state.selectedYear())
                             : std::to_string(n) + " intervals");
    toggleText_.set_text(expanded ? "Hide Table" : "Expand (" + std::to_string(n) + ")");
    toggleIcon_.set_from_icon_name(expanded ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);

    if (reportChanged || builtExpanded_ != expanded) {
        clearBox(body_);
        // The rows hold plain pointers to widgets owned by `body_`, so they are dropped together
        // with them. `rowCurrent_` goes too, as it is indexed like `rows_`.
        rows_.clear();
        rowCurrent_.clear();
        highlighted_ = -1;
        if (expanded) {
            buildRows(state);
        } else {
            auto* notice = Gtk::manage(new TapBox([this] {
                if (actions_.expandPerformanceTable) actions_.expandPerformanceTable();
            }));
            auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
            line->get_style_context()->add_class("kebro-prp-notice");
            line->pack_start(*iconImage("view-reveal-symbolic", 18), false, false);
            line->pack_start(*styledLabel("Performance data table is currently collapsed (" + std::to_string(n) +
                                              " intervals)",
                                          "kebro-prp-muted"),
                             true, true);
            auto* more = styledLabel("Click to expand", "kebro-prp-accent", Gtk::ALIGN_END);
            // Widgets packed at the end run from the right edge inwards, so the arrow comes first
            // to stand to the right of the text.
            line->pack_end(*iconImage("go-next-symbolic", 16), false, false);
            line->pack_end(*more, false, false);
            notice->add(*line);
            nameWidget(*notice, "performance-table-collapsed");
            body_.pack_start(*notice, false, false);
        }
        builtExpanded_ = expanded;
        body_.show_all();
    }
    // Runs on every update, so a mere change of selection recolours rows without rebuilding them.
    // While collapsed there are no rows, and the highlighted index stays -1.
    const PeriodSummary* selected = state.selectedPeriod();
    highlight(selected ? std::optional<std::string>(selected->id) : std::nullopt);
}

// Expects `body_` and `rows_` to have been emptied, since it only appends.
void PeriodicPerformanceTable::buildRows(const PeriodicReportsScreenState& state) {
    auto* divider = Gtk::manage(new Gtk::Box());
    divider->get_style_context()->add_class("kebro-prp-divider");
    body_.pack_start(*divider, false, false);

    std::vector<Line::Cell> titles;
    for (const auto& [title, span] : kColumns) {
        titles.push_back({"<span size=\"small\" weight=\"bold\">" + escapeMarkup(title) + "</span>", Ink::muted, 0, true});
    }
    // The titles use the same class as the rows, so they fall into the same columns. The empty
    // action leaves them without a period to select.
    auto* headRow = Gtk::manage(new Line(std::move(titles), false, {}));
    headRow->get_style_context()->add_class("kebro-prp-head-row");
    nameWidget(*headRow, "performance-head");
    body_.pack_start(*headRow, false, false);

    const auto& periods = state.report().periods;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const PeriodSummary& p = periods[i];
        Row row;
        row.periodId = p.id;
        // Plain texts in the order of kColumns, kept for rowTexts() and for highlight(), which
        // makes the label again from the first one.
        row.texts = {p.label,          p.subLabel,       money(p.inflow), money(p.outflow),
                     money(p.net),     retentionText(p), std::to_string(p.transactionCount)};
        // Tabular digits all have the same width, so right-aligned amounts line up. Without a
        // colour the figure takes the theme's text colour.
        auto figure = [](const std::string& text, std::optional<Argb> colour) {
            return Line::Cell{"<span font_features=\"tnum\">" + escapeMarkup(text) + "</span>",
                              colour ? Ink::fixed : Ink::text, colour.value_or(0), false};
        };
        // The sign of the net is taken from whole cents: zero is green and -1 cent is red.
        // Retention turns red only below zero.
        std::vector<Line::Cell> cells{
            labelCell(p.label, p.isCurrent),
            {escapeMarkup(p.subLabel), Ink::muted, 0, true},
            figure(row.texts[2], kGreen),
            figure(row.texts[3], kRed),
            figure(row.texts[4], p.netCents() >= 0 ? kGreen : kRed),
            figure(row.texts[5], p.retentionPercent < 0 ? std::optional<Argb>(kRed) : std::nullopt),
            figure(row.texts[6], std::nullopt),
        };
        // Copied into the tap handler, which outlives this loop and must not refer to the report's
        // own data.
        const std::string id = p.id;
        row.box = Gtk::manage(new Line(std::move(cells), p.isCurrent, [this, id] {
            if (actions_.selectPeriod) actions_.selectPeriod(id);
        }));
        row.box->get_style_context()->add_class("kebro-prp-row");
        if (i % 2 == 1) row.box->get_style_context()->add_class("shaded");
        // The cells are painted and are not child labels, so the row's content is handed on here
        // as one sentence.
        nameWidget(*row.box, "performance-row-" + p.id,
                   p.label + ", " + p.subLabel + ", in " + row.texts[2] + ", out " + row.texts[3] + ", net " +
                       row.texts[4] + ", retention " + row.texts[5] + ", " + row.texts[6] + " transactions");
        // Pushed together with the row, because highlight() reads both lists with one index.
        rowCurrent_.push_back(p.isCurrent);
        rows_.push_back(std::move(row));

        if (i > 0) {
            auto* line = Gtk::manage(new Gtk::Box());
            line->get_style_context()->add_class("kebro-prp-divider");
            body_.pack_start(*line, false, false);
        }
        body_.pack_start(*rows_.back().box, false, false);
    }
}

// A current period keeps its strong label even when another is selected. With January selected and
// March current, both are bold, but only January gets the "selected" class and sets the index. No
// id, or one that matches no row, leaves -1.
void PeriodicPerformanceTable::highlight(const std::optional<std::string>& selectedId) {
    highlighted_ = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const bool selected = selectedId && row.periodId == *selectedId;
        if (selected) highlighted_ = static_cast<int>(i);
        setClass(*row.box, "selected", selected);
        row.box->setCell(0, labelCell(row.texts[0], selected || rowCurrent_[i]));
    }
}

// Gives the texts as first formatted, without markup or cuts; the list is empty while the table is
// collapsed.
std::vector<std::vector<std::string>> PeriodicPerformanceTable::rowTexts() const {
    std::vector<std::vector<std::string>> out;
    for (const Row& row : rows_) out.push_back(row.texts);
    return out;
}

int PeriodicPerformanceTable::highlightedRow() const { return highlighted_; }

// Counts period rows only, not the title line, and gives null past the end. The pointer belongs to
// the body and should not be kept across an update that rebuilds it.
Gtk::Widget* PeriodicPerformanceTable::row(std::size_t index) {
    return index < rows_.size() ? rows_[index].box : nullptr;
}

}  // namespace kebro::reports
