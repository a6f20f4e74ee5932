/*
 * Draws a row of bar pairs, one pair per period, with the net figure above and the period label
 * below, and reports hovering and clicks. update turns each period into a BarGroupLook and hands
 * it to a BarGroup, which stores it and repaints through paintBarGroup. Pointer events travel the
 * other way, from the BarGroup to enter and leave. These share hoveredId_ with update, so a
 * refresh keeps the highlight on the same period.
 */
#include "reports/cash_flow_chart.h"

#include <pangomm.h>

#include "platform/format.h"
#include "platform/log.h"
#include "reports/period_card_rules.h"
#include "reports/periodic_reports_kit.h"
#include "widgets/widget_names.h"

namespace kebro::reports {

namespace {

// Pixel distances stacked from the bottom: 4 of margin, 16 for the label and 8 of gap put the foot
// of the bars 28 above the lower edge.
constexpr double kLabelHeight = 16.0;
constexpr double kLabelGap = 8.0;
constexpr double kNetGap = 4.0;
constexpr double kBarGap = 3.0;

// Top corners rounded by `radius`, bottom square.
void topRoundedBar(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double radius) {
    // Capped by half the width and by the height, so the corner arcs neither overlap nor reach
    // below the foot. A bar 8 wide and 2 high with radius 3 gets corners of 2.
    const double r = std::min({radius, w / 2, h});
    cr->begin_new_sub_path();
    cr->move_to(x, y + h);
    cr->line_to(x, y + r);
    cr->arc(x + r, y + r, r, G_PI, 3 * G_PI / 2);
    cr->arc(x + w - r, y + r, r, 3 * G_PI / 2, 2 * G_PI);
    cr->line_to(x + w, y + h);
    cr->close_path();
}

// Draws a line of text centred on x, its baseline box ending at `bottom`; cut with an ellipsis.
void centredText(const Cairo::RefPtr<Cairo::Context>& cr, const std::string& markup, double centreX, double bottom,
                 double maxWidth) {
    // The text is parsed as Pango markup, so callers must escape whatever they insert into it.
    auto layout = Pango::Layout::create(cr);
    // The drawing context knows no widget font: take the interface's sans-serif.
    static const Pango::FontDescription font("Sans 10");
    layout->set_font_description(font);
    layout->set_markup(markup);
    // Pango counts in its own units, hence the scale. Centring happens inside this width, which is
    // why the text is later placed at centreX minus half of maxWidth rather than by its measured
    // width.
    layout->set_width(static_cast<int>(maxWidth * Pango::SCALE));
    layout->set_ellipsize(Pango::ELLIPSIZE_END);
    layout->set_alignment(Pango::ALIGN_CENTER);
    int w = 0, h = 0;
    // Measured only after font, text and width are set, since the height depends on them. The
    // height then converts the wanted bottom edge into the top edge that Cairo starts from.
    layout->get_pixel_size(w, h);
    cr->move_to(centreX - maxWidth / 2, bottom - h);
    layout->show_in_cairo_context(cr);
}

}  // namespace

// Leaves active, hovered and dark at their defaults; update fills them in, as they do not come
// from the period.
BarGroupLook barGroupLook(const PeriodSummary& period, std::size_t periodCount, double maxValue) {
    BarGroupLook look;
    look.label = shortPeriodLabel(period.label);
    look.inflow = period.inflow;
    look.outflow = period.outflow;
    look.net = period.net;
    look.current = period.isCurrent;
    look.barWidth = chartBarWidth(periodCount);
    look.groupWidth = chartGroupWidth(periodCount);
    look.maxValue = maxValue;
    return look;
}

// Paints from back to front: wash, outline, label, bars, net figure. The save and restore pair
// keeps colour and line width from leaking into later drawing.
void paintBarGroup(const Cairo::RefPtr<Cairo::Context>& cr, const BarGroupLook& look) {
    const double w = look.groupWidth;
    const double h = kChartPlotHeight;
    cr->save();
    if (look.active || look.hovered) {
        roundedRectangle(cr, 0.5, 0.5, w - 1, h - 1, 6);
        setSourceArgb(cr, kSelectionIndigo, look.dark ? 0.15 : 0.08);
        cr->fill();
    }
    if (look.active || look.current) {
        // The inset is half of the 1.5 line, so the stroke stays inside the widget instead of
        // being cut at its edge. A period both active and current gets the active outline.
        roundedRectangle(cr, 0.75, 0.75, w - 1.5, h - 1.5, 6);
        if (look.active) {
            setSourceArgb(cr, kSelectionIndigo);
            cr->set_line_width(1.5);
        } else {
            setSourceArgb(cr, kIncomeGreen, 0.5);
            cr->set_line_width(1.0);
        }
        cr->stroke();
    }

    const Argb textColour = look.dark ? 0xFFFAFAFA : 0xFF0F172A;
    const Argb grey = look.dark ? 0xFFA1A1AA : 0xFF64748B;
    const double inner = w - 8;
    const bool strong = look.active || look.current;
    setSourceArgb(cr, strong ? textColour : grey);
    centredText(cr,
                std::string("<span size=\"") + "10240" + "\"" + (strong ? " weight=\"bold\"" : "") + ">" +
                    escapeMarkup(look.label) + "</span>",
                w / 2, h - 4, inner);

    const double barsBottom = h - 4 - kLabelHeight - kLabelGap;
    const double inHeight = chartBarHeight(look.inflow, look.maxValue);
    const double outHeight = chartBarHeight(look.outflow, look.maxValue);
    // Centres the pair with its gap. For a group 40 wide and bars of 10, the pair takes 23, so it
    // starts at 8.5 and the second bar at 21.5, leaving 8.5 on the right.
    const double x0 = (w - (2.0 * look.barWidth + kBarGap)) / 2;
    topRoundedBar(cr, x0, barsBottom - inHeight, look.barWidth, inHeight, 3);
    // A zero amount is painted faintly, so whatever height chartBarHeight gives it does not read
    // as real money.
    setSourceArgb(cr, kIncomeGreen, look.inflow != 0.0 ? 0.9 : 0.2);
    cr->fill();
    topRoundedBar(cr, x0 + look.barWidth + kBarGap, barsBottom - outHeight, look.barWidth, outHeight, 3);
    setSourceArgb(cr, kExpenseRed, look.outflow != 0.0 ? 0.9 : 0.2);
    cr->fill();

    // A period without movement shows no figure, while one whose inflow and outflow cancel out
    // shows its zero net in green. The figure sits above the taller bar.
    if (look.inflow > 0 || look.outflow > 0) {
        setSourceArgb(cr, look.net >= 0 ? kIncomeGreen : kExpenseRed);
        centredText(cr, "<span size=\"9216\" weight=\"bold\">" + escapeMarkup(format::formatCompactDollars(look.net)) +
                            "</span>",
                    w / 2, barsBottom - std::max(inHeight, outHeight) - kNetGap, w);
    }
    cr->restore();
}

// ----------------------------------------------------------------------------------------------

class CashFlowChart::BarGroup : public Gtk::EventBox {
public:
    // The chart owns its groups, so the reference stays valid for the group's lifetime. The index
    // is fixed because update rebuilds all groups when their number changes.
    BarGroup(CashFlowChart& chart, std::size_t index) : chart_(chart), index_(index) {
        // Paints into the chart's window; its input window alone takes the pointer.
        set_visible_window(false);
        add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    }

    void display(const BarGroupLook& look, const std::string& periodId, const std::string& name) {
        // Compared before look_ is overwritten. The initial width of -1 makes the first display
        // differ from a real width and so request a size.
        const bool sizeChanged = look.groupWidth != look_.groupWidth;
        look_ = look;
        periodId_ = periodId;
        widgets::nameWidget(*this, name);
        if (sizeChanged || get_width() < 0) set_size_request(look.groupWidth, static_cast<int>(kChartPlotHeight));
        queue_draw();
    }
    // enter calls this on each group, so the early return limits repainting to those whose state
    // changes.
    void setHovered(bool hovered) {
        if (look_.hovered == hovered) return;
        look_.hovered = hovered;
        queue_draw();
    }
    const std::string& periodId() const { return periodId_; }

protected:
    void on_realize() override {
        // The base class creates the widget's windows here, so it has to run before the pointer is
        // set up.
        Gtk::EventBox::on_realize();
        showPointerOver(*this);
    }
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        paintBarGroup(cr, look_);
        return true;
    }
    bool on_enter_notify_event(GdkEventCrossing*) override {
        guarded("CashFlowChart", [this] { chart_.enter(index_); });
        return false;
    }
    bool on_leave_notify_event(GdkEventCrossing* event) override {
        // Crossing into a child window is no leaving.
        if (event->detail != GDK_NOTIFY_INFERIOR) guarded("CashFlowChart", [this] { chart_.leave(index_); });
        return false;
    }
    bool on_button_release_event(GdkEventButton* event) override {
        if (event->button != 1) return false;
        // Copied because the callback may lead to update, which can overwrite periodId_ or destroy
        // this group while the id is still in use.
        const std::string id = periodId_;
        guarded("CashFlowChart", [this, id] {
            if (chart_.onPeriodSelected_) chart_.onPeriodSelected_(id);
        });
        return true;
    }

private:
    CashFlowChart& chart_;
    std::size_t index_;
    BarGroupLook look_{.groupWidth = -1};
    std::string periodId_;
};

namespace {

Gtk::Box* legendItem(Argb colour, const std::string& label) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* square = Gtk::manage(new PaintedArea());
    square->set_size_request(10, 10);
    square->set_valign(Gtk::ALIGN_CENTER);
    // The colour is captured by value, since the handler runs long after this function has
    // returned.
    square->signal_draw().connect([colour](const Cairo::RefPtr<Cairo::Context>& cr) {
        roundedRectangle(cr, 0, 0, 10, 10, 2);
        setSourceArgb(cr, colour);
        cr->fill();
        return true;
    });
    box->pack_start(*square, false, false);
    box->pack_start(*markupLabel("<span size=\"small\">" + escapeMarkup(label) + "</span>"), false, false);
    return box;
}

}  // namespace

CashFlowChart::CashFlowChart(std::function<void(const std::string&)> onPeriodSelected)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), onPeriodSelected_(std::move(onPeriodSelected)) {
    widgets::nameWidget(*this, "cash-flow-chart");
    auto* legend = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    legend->pack_start(*legendItem(kIncomeGreen, "Inflows / Revenue"), false, false);
    legend->pack_start(*legendItem(kExpenseRed, "Outflows / Expenses"), false, false);
    legend->pack_start(*legendItem(kSelectionIndigo, "Net Cash Flow"), false, false);
    topLine_.pack_start(*legend, false, false);
    hoverLabel_.get_style_context()->add_class("kebro-prp-badge");
    hoverLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    // Keeps show_all_children below from revealing the label; the empty-state text is guarded
    // likewise, and enter and update show them when needed.
    hoverLabel_.set_no_show_all(true);
    widgets::nameWidget(hoverLabel_, "cash-flow-hover");
    topLine_.pack_end(hoverLabel_, false, false);
    pack_start(topLine_, false, false);

    scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    scroller_.set_min_content_height(static_cast<int>(kChartPlotHeight));
    scroller_.set_propagate_natural_height(true);
    row_.set_valign(Gtk::ALIGN_END);
    scroller_.add(row_);
    // A plain box cannot scroll by itself, so GTK wraps it in a viewport, whose frame is switched
    // off here.
    if (auto* viewport = dynamic_cast<Gtk::Viewport*>(scroller_.get_child())) viewport->set_shadow_type(Gtk::SHADOW_NONE);
    pack_start(scroller_, false, false);

    empty_.set_text("No activity recorded for this timeframe.");
    empty_.get_style_context()->add_class("kebro-prp-muted");
    empty_.set_size_request(-1, static_cast<int>(kChartPlotHeight));
    empty_.set_no_show_all(true);
    pack_start(empty_, false, false);
    show_all_children();
}

// Defined here because destroying the owned groups needs the complete BarGroup type.
CashFlowChart::~CashFlowChart() = default;

void CashFlowChart::update(const std::vector<PeriodSummary>& periods, const std::optional<std::string>& activePeriodId,
                           bool dark) {
    if (periods.empty()) {
        // Each widget is taken out of the row before clearing the vector destroys it.
        for (auto& g : groups_) row_.remove(*g);
        groups_.clear();
        periodTexts_.clear();
        hoveredId_.reset();
        hoverLabel_.hide();
        topLine_.hide();
        scroller_.hide();
        empty_.show();
        return;
    }
    empty_.hide();
    topLine_.show();
    scroller_.show();
    // Groups are reused while their number stays the same, so an ordinary refresh does not replace
    // the widget under the pointer.
    if (groups_.size() != periods.size()) {
        for (auto& g : groups_) row_.remove(*g);
        groups_.clear();
        for (std::size_t i = 0; i < periods.size(); ++i) {
            groups_.push_back(std::make_unique<BarGroup>(*this, i));
            row_.pack_start(*groups_.back(), false, false);
            groups_.back()->show();
        }
    }
    // One maximum for all periods keeps the bar heights comparable across groups.
    const double maxValue = chartMaxValue(periods);
    for (std::size_t i = 0; i < periods.size(); ++i) {
        BarGroupLook look = barGroupLook(periods[i], periods.size(), maxValue);
        look.active = activePeriodId && *activePeriodId == periods[i].id;
        // Matched by id rather than position, so the highlight follows the period when the list
        // shifts.
        look.hovered = hoveredId_ && *hoveredId_ == periods[i].id;
        look.dark = dark;
        groups_[i]->display(look, periods[i].id, "chart-group-" + periods[i].label);
    }
    // Kept in the same order as the groups, because enter uses a group's index to look up its
    // text.
    periodTexts_.clear();
    for (const auto& p : periods) periodTexts_.emplace_back(p.id, chartHoverText(p));
}

// hoverText_ keeps its last value after the pointer leaves, so hoveredId_ alone tells whether it
// applies.
std::optional<std::string> CashFlowChart::hoverText() const {
    if (!hoveredId_) return std::nullopt;
    return hoverText_;
}

// The chart keeps ownership, and the pointer dangles once update rebuilds or clears the groups.
Gtk::Widget* CashFlowChart::group(std::size_t index) { return index < groups_.size() ? groups_[index].get() : nullptr; }

void CashFlowChart::enter(std::size_t index) {
    if (index >= periodTexts_.size()) return;
    hoveredId_ = periodTexts_[index].first;
    // The line keeps the figures of the period entered, whatever new lists arrive meanwhile.
    hoverText_ = periodTexts_[index].second;
    hoverLabel_.set_text(hoverText_);
    hoverLabel_.show();
    for (std::size_t i = 0; i < groups_.size(); ++i) groups_[i]->setHovered(i == index);
}

void CashFlowChart::leave(std::size_t index) {
    // Ignores a leave from a group that is not the hovered one. If B was entered before A's leave
    // arrives, B's highlight and text remain.
    if (index >= groups_.size() || !hoveredId_ || groups_[index]->periodId() != *hoveredId_) return;
    hoveredId_.reset();
    hoverLabel_.hide();
    groups_[index]->setHovered(false);
}

}  // namespace kebro::reports
