#include "reports/category_allocations.h"

#include "platform/log.h"
#include "reports/period_card_rules.h"
#include "reports/periodic_reports_kit.h"
#include "widgets/widget_names.h"

namespace kebro::reports {
using widgets::nameWidget;

namespace {

constexpr double kSelectMs = 150.0;

}  // namespace

// One flow: its dot, name and badge, amount and share, and a bar of its share. A selected tile is
// tinted with its colour; the change of selection blends over 150 ms.
class PeriodCardView::Tile : public TapBox {
public:
    Tile(const CategoryFlow& flow, std::int64_t totalFlowCents, bool selected, bool wasSelected, bool dark,
         std::function<void()> onTap)
        : TapBox(std::move(onTap)), dark_(dark), progress_(wasSelected ? 1.0 : 0.0), target_(selected ? 1.0 : 0.0) {
        set_app_paintable(true);
        const bool inflow = flow.type == "income";
        colour_ = parseHexColor(flow.color, inflow);
        const double share = flowSharePercent(flow.amountCents, totalFlowCents);
        fill_ = shareBarFill(share);
        nameWidget(*this, "allocation-" + flow.name);

        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
        box->set_margin_start(14);
        box->set_margin_end(14);
        box->set_margin_top(12);
        box->set_margin_bottom(12);
        auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        top->pack_start(*Gtk::manage(new ColorDot(colour_, 10)), false, false);
        auto* name = markupLabel("<b>" + escapeMarkup(flow.name) + "</b>");
        name->set_ellipsize(Pango::ELLIPSIZE_END);
        top->pack_start(*name, true, true);
        auto* badge = markupLabel(std::string("<span size=\"x-small\" weight=\"bold\" foreground=\"") +
                                  (inflow ? "#10B981\">INFLOW" : "#EF4444\">OUTFLOW") + "</span>");
        top->pack_end(*badge, false, false);
        box->pack_start(*top, false, false);
        auto* figures = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        figures->pack_start(*markupLabel("<span weight=\"bold\" font_features=\"tnum\">" +
                                         escapeMarkup(periodicReportsDollarFormat().formatCents(flow.amountCents)) +
                                         "</span>"),
                            false, false);
        auto* shareLabel = styledLabel(shareText(share), "kebro-prp-muted", Gtk::ALIGN_END);
        figures->pack_end(*shareLabel, false, false);
        box->pack_start(*figures, false, false);
        auto* bar = Gtk::manage(new Gtk::DrawingArea());
        bar->set_size_request(-1, 6);
        bar->signal_draw().connect([this, bar](const Cairo::RefPtr<Cairo::Context>& cr) {
            const double w = bar->get_allocated_width();
            roundedRectangle(cr, 0, 0, w, 6, 3);
            setSourceArgb(cr, dark_ ? 0xFF27272A : 0xFFE2E8F0);
            cr->fill();
            roundedRectangle(cr, 0, 0, w * fill_, 6, 3);
            setSourceArgb(cr, colour_);
            cr->fill();
            return true;
        });
        box->pack_start(*bar, false, false);
        add(*box);
        if (progress_ != target_) {
            add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
                const double now = static_cast<double>(clock->get_frame_time()) / 1000.0;
                if (started_ < 0) started_ = now;
                const double t = std::min(1.0, (now - started_) / kSelectMs);
                progress_ = target_ > 0.5 ? t : 1.0 - t;
                queue_draw();
                return t < 1.0;
            });
        }
    }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        const double p = progress_;
        if (p > 0) {
            // A soft shadow in the tile's colour.
            for (int i = 3; i >= 1; --i) {
                roundedRectangle(cr, 2 - i, 3 - i, w - 4 + 2 * i, h - 4 + 2 * i, 12 + i);
                setSourceArgb(cr, colour_, 0.05 * p);
                cr->fill();
            }
        }
        roundedRectangle(cr, 1, 1, w - 2, h - 2, 12);
        setSourceArgb(cr, dark_ ? 0xFF18181B : 0xFFFFFFFF);
        cr->fill_preserve();
        setSourceArgb(cr, colour_, (dark_ ? 0.16 : 0.10) * p);
        cr->fill_preserve();
        cr->set_line_width(1.0 + p);
        if (p > 0) {
            setSourceArgb(cr, colour_, p);
        } else {
            setSourceArgb(cr, dark_ ? 0xFF3F3F46 : 0xFFE2E8F0);
        }
        cr->stroke();
        return TapBox::on_draw(cr);
    }

private:
    bool dark_;
    Argb colour_ = kIncomeGreen;
    double fill_ = 0.02;
    double progress_;
    double target_;
    double started_ = -1;
};

PeriodCardView::PeriodCardView(PeriodCardActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20), actions_(std::move(actions)), itemized_(actions_.itemized) {
    get_style_context()->add_class("kebro-prp-card");
    nameWidget(*this, "period-card");
    grid_.set_selection_mode(Gtk::SELECTION_NONE);
    grid_.set_homogeneous(true);
    grid_.set_column_spacing(12);
    grid_.set_row_spacing(12);
    pack_start(drilldown_, false, false);
    pack_start(allocations_, false, false);
    pack_start(itemized_, false, false);
    show_all_children();
}

PeriodCardView::~PeriodCardView() { columnsIdle_.disconnect(); }

void PeriodCardView::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::Box::on_size_allocate(allocation);
    // The card's padding is not the tiles' to use.
    const int columns = allocationColumns(allocation.get_width() - 36);
    if (columns == columns_ || columnsIdle_.connected()) return;
    columnsIdle_ = Glib::signal_idle().connect([this, columns] {
        columns_ = columns;
        grid_.set_min_children_per_line(static_cast<guint>(columns));
        grid_.set_max_children_per_line(static_cast<guint>(columns));
        return false;
    });
}

void PeriodCardView::update(const PeriodicReportsScreenState& state, bool dark, bool focusChanged) {
    if (focusChanged) {
        buildDrilldownHeader(drilldown_, state, actions_.inspector);
        buildAllocations(state, dark);
    }
    itemized_.update(state, dark);
}

void PeriodCardView::buildAllocations(const PeriodicReportsScreenState& state, bool dark) {
    for (Gtk::Widget* child : grid_.get_children()) grid_.remove(*child);
    tiles_.clear();
    if (grid_.get_parent()) allocations_.remove(grid_);
    clearBox(allocations_);
    const PeriodSummary* p = state.selectedPeriod();
    const std::optional<std::string> filter = state.categoryFilter();
    const std::optional<std::string> wasFilter = shownFilter_;
    shownFilter_ = filter;
    if (!p || p->categories.empty()) {
        allocations_.hide();
        return;
    }
    auto* titleRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* donut = Gtk::manage(new Gtk::DrawingArea());
    donut->set_size_request(20, 20);
    donut->set_valign(Gtk::ALIGN_CENTER);
    donut->signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->set_line_width(4);
        cr->arc(10, 10, 7, 0, 2 * G_PI);
        setSourceArgb(cr, 0xFF6366F1);
        cr->stroke();
        return true;
    });
    titleRow->pack_start(*donut, false, false);
    auto* title = markupLabel("<b>Category Allocations in " + escapeMarkup(p->label) + "</b>");
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    titleRow->pack_start(*title, false, true);
    auto* count = styledLabel(std::to_string(p->categories.size()) + " categories", "kebro-prp-badge");
    count->set_valign(Gtk::ALIGN_CENTER);
    titleRow->pack_start(*count, false, false);
    if (filter) {
        auto* chip = Gtk::manage(new Gtk::Button());
        auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
        content->pack_start(*iconImage("window-close-symbolic", 12), false, false);
        content->pack_start(*Gtk::manage(new Gtk::Label("Clear category filter (" + *filter + ")")), false, false);
        chip->add(*content);
        chip->get_style_context()->add_class("kebro-chip");
        chip->get_style_context()->add_class("kebro-chip-all");
        chip->get_style_context()->add_class("selected");
        nameWidget(*chip, "Clear category filter (" + *filter + ")");
        auto clear = actions_.clearCategoryFilter;
        chip->signal_clicked().connect([clear] {
            if (clear) guarded("PeriodicReportsScreen", clear);
        });
        titleRow->pack_end(*chip, false, false);
    }
    allocations_.pack_start(*titleRow, false, false);

    const std::int64_t total = state.card().totalFlowCents;
    for (const CategoryFlow& flow : p->categories) {
        const std::string name = flow.name;
        auto toggle = actions_.toggleCategoryFilter;
        auto* tile = Gtk::manage(new Tile(flow, total, filter == name, wasFilter == name, dark, [toggle, name] {
            if (toggle) toggle(name);
        }));
        grid_.add(*tile);
        tiles_.push_back(tile);
    }
    allocations_.pack_start(grid_, false, false);
    allocations_.show_all();
}

}  // namespace kebro::reports
