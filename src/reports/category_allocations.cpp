/*
 * Builds the card of the focused period and keeps it current. update rebuilds the header and the
 * tiles when the focus changed, and passes the state on to the itemized list on every call. The
 * tiles are made anew rather than altered, so the filter shown last time is kept to tell a new
 * tile which look to blend from. A tile measures its texts once and uses the sizes both for its
 * size request and for drawing. The grid takes the largest sizes among its visible tiles as one
 * common cell and derives columns and rows from the width it is given.
 */
#include "reports/category_allocations.h"

#include <algorithm>
#include <optional>

#include "platform/log.h"
#include "reports/period_card_rules.h"
#include "reports/periodic_reports_kit.h"
#include "widgets/widget_names.h"

namespace kebro::reports {
using widgets::nameWidget;

namespace {

// In milliseconds, the unit the tick callback turns frame times into.
constexpr double kSelectMs = 150.0;

}  // namespace

// One flow: its dot, name and badge, amount and share, and a bar of its share. A selected tile is
// tinted with its colour; the change of selection blends over 150 ms. The tile draws its texts
// itself: a period can have a tile for every category, and a tile of labels and boxes costs ten
// widgets to make, style and measure where this costs one.
class PeriodCardView::Tile : public DrawnTapBox {
public:
    // The texts, colour and target are fixed here for the tile's life; a new selection comes as a
    // new tile, and wasSelected supplies the look it starts from.
    Tile(const CategoryFlow& flow, std::int64_t totalFlowCents, bool selected, bool wasSelected, bool dark,
         std::function<void()> onTap)
        : DrawnTapBox(std::move(onTap)), dark_(dark), progress_(wasSelected ? 1.0 : 0.0), target_(selected ? 1.0 : 0.0) {
        set_app_paintable(true);
        const bool inflow = flow.type == "income";
        colour_ = parseHexColor(flow.color, inflow);
        const double share = flowSharePercent(flow.amountCents, totalFlowCents);
        fill_ = shareBarFill(share);
        // The name goes into Pango markup, so it is escaped: a bare ampersand as in "Food & Drink"
        // would make the markup invalid.
        nameMarkup_ = "<b>" + escapeMarkup(flow.name) + "</b>";
        badgeMarkup_ = std::string("<span size=\"x-small\" weight=\"bold\" foreground=\"") +
                       (inflow ? "#10B981\">INFLOW" : "#EF4444\">OUTFLOW") + "</span>";
        const std::string amount = periodicReportsDollarFormat().formatCents(flow.amountCents);
        amountMarkup_ = "<span weight=\"bold\" font_features=\"tnum\">" + escapeMarkup(amount) + "</span>";
        // Laid out as plain text, unlike the three strings above, so it needs no escaping.
        shareText_ = shareText(share);
        nameWidget(*this, "allocation-" + flow.name,
                   flow.name + ", " + (inflow ? "inflow" : "outflow") + ", " + amount + ", " + shareText_);
        // Both values are exactly 0.0 or 1.0 here, so the comparison is exact. A tile whose
        // selection did not change gets no tick callback and asks for no extra frames.
        if (progress_ != target_) {
            add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
                // The frame clock counts microseconds; a thousandth of that is milliseconds.
                const double now = static_cast<double>(clock->get_frame_time()) / 1000.0;
                // The blend starts at the first tick, not at construction, so time spent before
                // the tile is on screen does not shorten it.
                if (started_ < 0) started_ = now;
                // 75 ms after the first tick t is 0.5, and from 150 ms on it is held at 1.0, so
                // the last step lands exactly on the target look.
                const double t = std::min(1.0, (now - started_) / kSelectMs);
                progress_ = target_ > 0.5 ? t : 1.0 - t;
                queue_draw();
                // Returning false removes the callback once the blend is done.
                return t < 1.0;
            });
        }
    }

protected:
    // The tile's parts, as a column with 8 pixels between rows inside 14 by 12 pixels of padding:
    // the dot, the name (cut with an ellipsis) and the badge; the amount and the share; the bar.
    static constexpr int kPadX = 14;
    static constexpr int kPadY = 12;
    static constexpr int kGap = 8;
    static constexpr int kDot = 10;
    static constexpr int kBar = 6;

    // The name may shrink to an ellipsis, while the other texts need their full width. With a
    // badge of 60, an ellipsis of 12, an amount of 80 and a share of 40, the top row needs 10 + 8
    // + 8 + 60 + 12 = 98 and the second 128, so the minimum is 28 + 128 = 156.
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        const Texts& t = texts();
        const int ellipsis = t.ellipsisWidth;
        const int top = kDot + kGap + kGap + t.badge.width;
        const int second = t.amount.width + kGap + t.share.width;
        minimum = 2 * kPadX + std::max(top + ellipsis, second);
        natural = 2 * kPadX + std::max(top + t.name.width, second);
    }
    // No text wraps, so the height does not depend on the width. With a top row of 17 and a second
    // row of 14 it is 24 + 17 + 8 + 14 + 8 + 6 = 77.
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        const Texts& t = texts();
        minimum = natural = 2 * kPadY + t.topHeight() + kGap + t.secondHeight() + kGap + kBar;
    }
    // A new style can bring another font, which makes the cached layouts and their sizes stale.
    // They are dropped and a new size is requested; texts() measures again on its next call.
    void on_style_updated() override {
        DrawnTapBox::on_style_updated();
        texts_.reset();
        queue_resize();
    }

    // Paints from back to front: shadow, opaque ground, tint, border, content. The strength of the
    // shadow, tint and border follows progress_, so a frame in mid-blend shows a mix of both
    // looks.
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        const double w = get_allocated_width();
        const double h = get_allocated_height();
        const double p = progress_;
        if (p > 0) {
            // A soft shadow in the tile's colour.
            for (int i = 3; i >= 1; --i) {
                // Three boxes from the widest (i = 3, one pixel past each side) to the narrowest
                // are laid over one another, so the faint fills add up towards the tile. They sit
                // one pixel lower than they sit to the right, which makes the shadow fall
                // downwards.
                roundedRectangle(cr, 2 - i, 3 - i, w - 4 + 2 * i, h - 4 + 2 * i, 12 + i);
                setSourceArgb(cr, colour_, 0.05 * p);
                cr->fill();
            }
        }
        roundedRectangle(cr, 1, 1, w - 2, h - 2, 12);
        // The opaque ground hides the middle of the shadow. The path is preserved so that the tint
        // and the border use the same outline.
        setSourceArgb(cr, dark_ ? 0xFF18181B : 0xFFFFFFFF);
        cr->fill_preserve();
        setSourceArgb(cr, colour_, (dark_ ? 0.16 : 0.10) * p);
        cr->fill_preserve();
        // The border grows from 1 to 2 pixels. Its colour comes in with opacity p, and the neutral
        // grey is used at p = 0 alone.
        cr->set_line_width(1.0 + p);
        if (p > 0) {
            setSourceArgb(cr, colour_, p);
        } else {
            setSourceArgb(cr, dark_ ? 0xFF3F3F46 : 0xFFE2E8F0);
        }
        cr->stroke();
        drawContent(cr, static_cast<int>(w));
        return true;
    }

private:
    // A layout with its size before any cutting. The size is stored because drawContent later
    // limits the width of the name's layout, after which the layout would report the cut width.
    struct Text {
        Glib::RefPtr<Pango::Layout> layout;
        int width = 0;
        int height = 0;
    };
    struct Texts {
        Text name, badge, amount, share;
        int ellipsisWidth = 0;
        // The dot counts too, so a row of very small text still has room for it.
        int topHeight() const { return std::max({kDot, name.height, badge.height}); }
        int secondHeight() const { return std::max(amount.height, share.height); }
    };

    Text measured(Glib::RefPtr<Pango::Layout> layout) const {
        Text t;
        t.layout = std::move(layout);
        t.layout->get_pixel_size(t.width, t.height);
        return t;
    }

    // Measures on first use and keeps the result until the style changes. The size requests are
    // const, hence the mutable cache, and creating a layout is not, hence the const_cast. The
    // returned reference is good until on_style_updated resets the cache.
    const Texts& texts() const {
        if (texts_) return *texts_;
        auto* self = const_cast<Tile*>(this);
        Texts t;
        auto markup = [&](const std::string& m) {
            auto layout = self->create_pango_layout("");
            layout->set_markup(m);
            return measured(layout);
        };
        t.name = markup(nameMarkup_);
        t.badge = markup(badgeMarkup_);
        t.amount = markup(amountMarkup_);
        t.share = measured(self->create_pango_layout(shareText_));
        int eh = 0;
        self->create_pango_layout("\u2026")->get_pixel_size(t.ellipsisWidth, eh);
        texts_ = std::move(t);
        return *texts_;
    }

    // Places the dot and name from the left and the badge from the right. At a width of 200, inner
    // is 172; a badge of 60 starts at 14 + 172 - 60 = 126, the name at 32, and the name gets 126 -
    // 8 - 32 = 86 pixels.
    void drawContent(const Cairo::RefPtr<Cairo::Context>& cr, int width) {
        const Texts& t = texts();
        // Taken from the style so the name and the amount follow the theme; the badge brings its
        // own colour in its markup.
        const Gdk::RGBA text = get_style_context()->get_color(get_state_flags());
        const int inner = std::max(0, width - 2 * kPadX);
        const int top = kPadY;
        const int topHeight = t.topHeight();
        // The dot, centred on the row.
        setSourceArgb(cr, colour_);
        cr->arc(kPadX + kDot / 2.0, top + topHeight / 2.0, kDot / 2.0, 0, 2 * G_PI);
        cr->fill();
        // The badge at the row's end; the name between, cut to what is left.
        const int badgeX = kPadX + inner - t.badge.width;
        cr->move_to(badgeX, top + (topHeight - t.badge.height) / 2.0);
        t.badge.layout->show_in_cairo_context(cr);
        const int nameX = kPadX + kDot + kGap;
        const int nameWidth = std::max(0, badgeX - kGap - nameX);
        // Set on every draw, since the layout is cached while the tile's width may have changed.
        // Pango counts in units of 1/SCALE pixel.
        t.name.layout->set_width(nameWidth * Pango::SCALE);
        t.name.layout->set_ellipsize(Pango::ELLIPSIZE_END);
        cr->set_source_rgba(text.get_red(), text.get_green(), text.get_blue(), text.get_alpha());
        cr->move_to(nameX, top + (topHeight - t.name.height) / 2.0);
        t.name.layout->show_in_cairo_context(cr);
        // The amount, and the share at the row's end in the muted colour.
        const int second = top + topHeight + kGap;
        const int secondHeight = t.secondHeight();
        cr->move_to(kPadX, second + (secondHeight - t.amount.height) / 2.0);
        t.amount.layout->show_in_cairo_context(cr);
        setSourceArgb(cr, dark_ ? 0xFFA1A1AA : 0xFF64748B);
        cr->move_to(kPadX + inner - t.share.width, second + (secondHeight - t.share.height) / 2.0);
        t.share.layout->show_in_cairo_context(cr);
        // The bar of the share.
        const double barY = second + secondHeight + kGap;
        roundedRectangle(cr, kPadX, barY, inner, kBar, 3);
        setSourceArgb(cr, dark_ ? 0xFF27272A : 0xFFE2E8F0);
        cr->fill();
        // Laid over the track from the left: with inner 172 and a fill of 0.25 it is 43 pixels
        // long.
        roundedRectangle(cr, kPadX, barY, inner * fill_, kBar, 3);
        setSourceArgb(cr, colour_);
        cr->fill();
    }

    bool dark_;
    Argb colour_ = kIncomeGreen;
    // Part of the bar's width that is filled, as a fraction of the inner width.
    double fill_ = 0.02;
    // 0 is the plain look, 1 the selected one; the tick callback moves it towards target_.
    double progress_;
    double target_;
    // Frame time of the first tick in milliseconds; negative until then.
    double started_ = -1;
    std::string nameMarkup_;
    std::string badgeMarkup_;
    std::string amountMarkup_;
    std::string shareText_;
    mutable std::optional<Texts> texts_;
};

// The tiles in rows of equal columns, as many as the width holds (fewer when the widest tile would
// not fit), every row as tall as the tallest tile. The columns follow from the width the grid is
// given while it is laid out, so the first frame already shows them.
class PeriodCardView::TileGrid : public Gtk::Container {
public:
    static constexpr int kSpacing = 12;

    // The grid has no window of its own, so children are placed in the coordinates of the parent's
    // window. That is why on_size_allocate adds the allocation's x and y.
    TileGrid() {
        set_has_window(false);
    }
    ~TileGrid() override {
        // Managed tiles go with their last reference.
        for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_)) child->unparent();
    }

protected:
    GType child_type_vfunc() const override { return Gtk::Widget::get_type(); }
    void on_add(Gtk::Widget* child) override {
        children_.push_back(child);
        child->set_parent(*this);
        queue_resize();
    }
    // The child is taken off the list before unparent, which may drop its last reference and
    // destroy it; its visibility is read before that for the same reason. A widget that is not in
    // the list is ignored.
    void on_remove(Gtk::Widget* child) override {
        const auto it = std::find(children_.begin(), children_.end(), child);
        if (it == children_.end()) return;
        const bool visible = child->get_visible();
        children_.erase(it);
        child->unparent();
        if (visible) queue_resize();
    }
    void forall_vfunc(gboolean, GtkCallback callback, gpointer data) override {
        // A callback may remove the child it is given.
        for (Gtk::Widget* child : std::vector<Gtk::Widget*>(children_)) callback(child->gobj(), data);
    }

    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH; }
    // A single column is the narrowest layout, so the minimum is that of the widest tile. The
    // natural width is one column as well, raised to the minimum where it would fall below it.
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        const Tiles t = measure();
        minimum = t.minimumWidth;
        natural = std::max(t.minimumWidth, t.naturalWidth);
    }
    void get_preferred_height_vfunc(int& minimum, int& natural) const override {
        int width = 0;
        // Both results go into one variable; the natural width is written last, so that is the
        // width the height is worked out for.
        get_preferred_width_vfunc(width, width);
        get_preferred_height_for_width_vfunc(width, minimum, natural);
    }
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override {
        const Tiles t = measure();
        // Rows are rounded up: 7 tiles in 3 columns give (7 + 3 - 1) / 3 = 3 rows. At a tile
        // height of 77 that is 3 * 77 + 2 * 12 = 255 pixels. An empty grid takes no height.
        const int rows = t.count == 0 ? 0 : (t.count + columnsFor(width, t) - 1) / columnsFor(width, t);
        minimum = natural = rows == 0 ? 0 : rows * t.height + (rows - 1) * kSpacing;
    }
    void get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const override {
        get_preferred_width_vfunc(minimum, natural);
    }
    // Uses the same measure() and columnsFor() as the height request, so the rows match the height
    // asked for. With 600 pixels and 3 columns a tile is (600 - 24) / 3 = 192 wide, and index 4
    // lands in column 1, row 1, at x + 204. Pixels left over by the division stay free at the
    // right.
    void on_size_allocate(Gtk::Allocation& allocation) override {
        set_allocation(allocation);
        const Tiles t = measure();
        if (t.count == 0) return;
        const int columns = columnsFor(allocation.get_width(), t);
        const int width = std::max(1, (allocation.get_width() - kSpacing * (columns - 1)) / columns);
        int index = 0;
        for (Gtk::Widget* child : children_) {
            // Hidden children take no cell; index counts visible ones, as measure() does.
            if (!child->get_visible()) continue;
            Gtk::Allocation place(allocation.get_x() + (index % columns) * (width + kSpacing),
                                  allocation.get_y() + (index / columns) * (t.height + kSpacing), width, t.height);
            child->size_allocate(place);
            ++index;
        }
    }

private:
    struct Tiles {
        int count = 0;
        int minimumWidth = 0;
        int naturalWidth = 0;
        int height = 0;
    };
    // Finds the largest minimum width, natural width and height among the visible tiles, which
    // makes one cell size fit them all.
    Tiles measure() const {
        Tiles t;
        for (Gtk::Widget* child : children_) {
            if (!child->get_visible()) continue;
            int minimum = 0, natural = 0;
            child->get_preferred_width(minimum, natural);
            t.minimumWidth = std::max(t.minimumWidth, minimum);
            t.naturalWidth = std::max(t.naturalWidth, natural);
            child->get_preferred_height(minimum, natural);
            t.height = std::max(t.height, natural);
            ++t.count;
        }
        return t;
    }
    static int columnsFor(int width, const Tiles& t) {
        // Starts from the column count for this width and lowers it until a column holds the
        // widest minimum. With 500 pixels, 3 columns and a minimum of 160, a column would be (500
        // - 24) / 3 = 158, so 2 columns of 244 are used. One column is kept even when it is too
        // narrow.
        int columns = allocationColumns(width);
        while (columns > 1 && (width - kSpacing * (columns - 1)) / columns < t.minimumWidth) --columns;
        return std::max(1, columns);
    }

    // In the order added, which is also the order of the cells. The references are held through
    // set_parent, not by this list.
    std::vector<Gtk::Widget*> children_;
};

// The itemized list reads its callbacks from actions_, which is declared and so filled before it;
// the parameter has been moved from by then. The grid is not packed here but in buildAllocations,
// once there are tiles.
PeriodCardView::PeriodCardView(PeriodCardActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 20),
      actions_(std::move(actions)),
      grid_(std::make_unique<TileGrid>()),
      itemized_(actions_.itemized) {
    get_style_context()->add_class("kebro-prp-card");
    nameWidget(*this, "period-card");
    pack_start(drilldown_, false, false);
    pack_start(allocations_, false, false);
    pack_start(itemized_, false, false);
    show_all_children();
}

// Defined here because the unique_ptr needs the complete TileGrid to delete it.
PeriodCardView::~PeriodCardView() = default;

void PeriodCardView::update(const PeriodicReportsScreenState& state, bool dark, bool focusChanged) {
    if (focusChanged) {
        buildDrilldownHeader(drilldown_, state, actions_.inspector);
        buildAllocations(state, dark);
    }
    itemized_.update(state, dark);
}

void PeriodCardView::buildAllocations(const PeriodicReportsScreenState& state, bool dark) {
    // get_children returns a copy, so removing while looping does no harm. The removal can destroy
    // the managed tiles, which is why tiles_ is emptied right after.
    for (Gtk::Widget* child : grid_->get_children()) grid_->remove(*child);
    tiles_.clear();
    // The grid belongs to grid_ and is used again, so it is taken out before the rest of the box
    // is cleared.
    if (grid_->get_parent()) allocations_.remove(*grid_);
    clearBox(allocations_);
    const PeriodSummary* p = state.selectedPeriod();
    const std::optional<std::string> filter = state.categoryFilter();
    // The old filter is read before it is overwritten, and the new one is stored even when the
    // section ends up hidden. Going from "Food" to "Rent" makes the Food tile fade out and the
    // Rent tile fade in, while the others stand still.
    const std::optional<std::string> wasFilter = shownFilter_;
    shownFilter_ = filter;
    // Without a period or flows the section is hidden; show_all at the end brings it back on a
    // later build.
    if (!p || p->categories.empty()) {
        allocations_.hide();
        return;
    }
    auto* titleRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* donut = Gtk::manage(new PaintedArea());
    donut->set_size_request(20, 20);
    donut->set_valign(Gtk::ALIGN_CENTER);
    // A ring of radius 7 drawn 4 pixels thick reaches 9 pixels from the centre, inside the 20
    // pixel box.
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
        // The handler holds its own copy of the callback and so does not depend on the card.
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
        // Comparing an empty optional with a name gives false, so without a filter no tile is
        // selected. The closure copies the name, since flow belongs to a state that may be gone by
        // the time of the tap.
        auto* tile = Gtk::manage(new Tile(flow, total, filter == name, wasFilter == name, dark, [toggle, name] {
            if (toggle) toggle(name);
        }));
        grid_->add(*tile);
        tiles_.push_back(tile);
    }
    allocations_.pack_start(*grid_, false, false);
    allocations_.show_all();
}

}  // namespace kebro::reports
