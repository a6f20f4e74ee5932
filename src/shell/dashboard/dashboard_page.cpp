/*
 * Draws the dashboard: a header with an engine chip and a period menu, five figure cards, three
 * action cards and a report. Data deliveries queue one idle refresh, which turns the chosen period
 * into a span, follows the sums for it and fills the menu, the cards and the report; a choice in
 * the menu calls refresh directly. Width takes a separate path: on_size_allocate measures, and an
 * idle callback lets applyLayout move the lasting widgets into new boxes. The callbacks capture
 * the page, so the destructor disconnects the watches and both idle callbacks.
 */
#include "shell/dashboard/dashboard_page.h"

#include <unistd.h>

#include <climits>
#include <initializer_list>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/dashboard/engine_status_dialog.h"
#include "widgets/widget_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"

namespace kebro::shell {
using namespace kebro::widgets;

// The format is created on the first call and kept, so the amount cards share one.
const DollarFormat& dashboardDollarFormat() {
    static const DollarFormat format = createDollarFormat();
    return format;
}

namespace {

constexpr int kPageMargin = 28;
constexpr int kBrandTitleMaxWidth = 300;

// The dark rules hang on kebro-dash-dark, which applyDark puts on the page itself, so the cards
// need no restyling one by one. The classes running, offline and restarting are the ones
// updateChip swaps on the chip; the dot takes its colour through that ancestor. Tinted tiles exist
// for green, amber and indigo, the accents buildFeatures passes.
constexpr const char* kDashboardCss = R"css(
.kebro-dash-card {
  background-image: none;
  background-color: #FFFFFF;
  color: #0F172A;
  border: 1px solid #E2E8F0;
  border-radius: 14px;
  box-shadow: none;
  padding: 18px;
}
.kebro-dash-dark .kebro-dash-card { background-color: #18181B; color: #FAFAFA; border-color: #27272A; }
button.kebro-dash-card:hover { border-color: #6366F1; }
button.kebro-dash-card:disabled { opacity: 0.6; }
.kebro-dash-muted { color: #64748B; }
.kebro-dash-dark .kebro-dash-muted { color: #A1A1AA; }

button.kebro-engine-chip {
  background-image: none;
  box-shadow: none;
  border-radius: 999px;
  padding: 4px 12px;
  transition: all 200ms ease-in-out;
}
button.kebro-engine-chip.running { background-color: rgba(99, 102, 241, 0.12); border: 1px solid rgba(99, 102, 241, 0.4); color: #6366F1; }
button.kebro-engine-chip.offline { background-color: rgba(248, 113, 113, 0.12); border: 1px solid rgba(248, 113, 113, 0.45); color: #F87171; }
button.kebro-engine-chip.restarting { background-color: rgba(245, 158, 11, 0.12); border: 1px solid rgba(245, 158, 11, 0.45); color: #D97706; }
.kebro-chip-dot { min-width: 8px; min-height: 8px; border-radius: 999px; transition: all 200ms ease-in-out; }
.running .kebro-chip-dot { background-color: #34D399; box-shadow: 0 0 6px 1px rgba(52, 211, 153, 0.8); }
.offline .kebro-chip-dot { background-color: #F87171; box-shadow: none; }
.restarting .kebro-chip-dot { background-color: #F59E0B; box-shadow: none; }

.kebro-brand-tile { background-color: #6366F1; color: #FFFFFF; border-radius: 12px; min-width: 48px; min-height: 48px; }
.kebro-tile { min-width: 44px; min-height: 44px; border-radius: 10px; }
.kebro-accent-indigo { color: #6366F1; }
.kebro-accent-blue { color: #3B82F6; }
.kebro-accent-green { color: #10B981; }
.kebro-accent-red { color: #EF4444; }
.kebro-accent-amber { color: #F59E0B; }
.kebro-accent-teal { color: #14B8A6; }
.kebro-accent-orange { color: #F97316; }
.kebro-tile.kebro-accent-indigo { background-color: rgba(99, 102, 241, 0.15); }
.kebro-tile.kebro-accent-green { background-color: rgba(16, 185, 129, 0.15); }
.kebro-tile.kebro-accent-amber { background-color: rgba(245, 158, 11, 0.15); }
.kebro-kpi-error { color: #EF4444; }
)css";

// set_markup parses its text, so a title such as "Analytics & Reports" must have its ampersand
// escaped before it is joined to the tags.
std::string escaped(const std::string& text) { return Glib::Markup::escape_text(text); }

// The image is managed, so the container it is packed into owns it. The pixel size overrides the
// size that comes with ICON_SIZE_BUTTON.
Gtk::Image* icon(const std::string& name, int pixelSize) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    image->set_pixel_size(pixelSize);
    return image;
}

// The bundled application icon, beside the executable like every other asset.
std::string appIconPath() { return paths::bundleAssetPath("images/app_icon.png"); }

// A box whose natural width never exceeds a limit, so long titles ellipsize there.
class MaxWidthBox : public Gtk::Box {
public:
    MaxWidthBox(Gtk::Orientation orientation, int spacing, int maxWidth) : Gtk::Box(orientation, spacing), max_(maxWidth) {}

protected:
    void get_preferred_width_vfunc(int& minimum, int& natural) const override {
        // The base class measures first and both results are then capped. With a limit of 300, a
        // natural width of 420 becomes 300 and one of 180 stays 180. The minimum is capped too,
        // because GTK expects it not to exceed the natural width.
        Gtk::Box::get_preferred_width_vfunc(minimum, natural);
        minimum = std::min(minimum, max_);
        natural = std::min(natural, max_);
    }

private:
    int max_;
};

// The lightning mark of the engine chip, in the chip's text colour; struck through when offline.
bool drawBolt(Gtk::DrawingArea& area, bool offline, const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = area.get_allocated_width();
    const double h = area.get_allocated_height();
    // The colour is read at each draw, so the bolt follows the class that updateChip sets on the
    // chip without being told of it.
    const Gdk::RGBA color = area.get_style_context()->get_color(area.get_state_flags());
    cr->set_source_rgba(color.get_red(), color.get_green(), color.get_blue(), color.get_alpha());
    // The shape is given in fractions of a square whose side is the shorter of the two, centred in
    // the area. In an area of 20 by 14, s is 14, x0 is 3 and y0 is 0, so the fraction (0.5, 0.5)
    // lands on (10, 7).
    const double s = std::min(w, h);
    const double x0 = (w - s) / 2;
    const double y0 = (h - s) / 2;
    auto p = [&](double fx, double fy) { return std::pair{x0 + fx * s, y0 + fy * s}; };
    const std::pair<double, double> points[] = {p(0.58, 0.02), p(0.18, 0.56), p(0.46, 0.56),
                                                p(0.38, 0.98), p(0.82, 0.42), p(0.54, 0.42)};
    cr->move_to(points[0].first, points[0].second);
    // The loop visits the first point again, which adds a line of no length and leaves the outline
    // unchanged.
    for (const auto& [x, y] : points) cr->line_to(x, y);
    cr->close_path();
    cr->fill();
    if (offline) {
        // The stroke grows with the mark but never gets thinner than 1.5: a side of 14 gives 1.68,
        // while a side of 10 would give 1.2 and is raised.
        cr->set_line_width(std::max(1.5, s * 0.12));
        cr->set_line_cap(Cairo::LINE_CAP_ROUND);
        cr->move_to(x0 + 0.08 * s, y0 + 0.08 * s);
        cr->line_to(x0 + 0.92 * s, y0 + 0.92 * s);
        cr->stroke();
    }
    // True tells GTK that drawing is done, so no further draw handler runs for the area.
    return true;
}

// GTK refuses to pack a widget that already has a parent, so applyLayout calls this for each
// lasting widget before placing it again. A widget without a parent, as on the first layout, is
// left alone. The page owns these widgets, so taking them out of a box does not delete them.
void detachFromParent(Gtk::Widget& widget) {
    if (Gtk::Container* parent = widget.get_parent()) parent->remove(widget);
}

}  // namespace

// ----------------------------------------------------------------------------------------------

class DashboardPage::KpiCard : public Gtk::Box {
public:
    // The accent class goes on both the icon and the amount, and accent_ remembers it so that
    // setAccent can later take off exactly that one. The amount has no text until setAmount is
    // called.
    KpiCard(const std::string& caption, const std::string& iconName, const std::string& accent)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10), accent_(accent) {
        get_style_context()->add_class("kebro-dash-card");
        nameWidget(*this, caption);
        auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        auto* captionLabel = Gtk::manage(new Gtk::Label());
        captionLabel->set_markup("<span size=\"small\" weight=\"bold\">" + escaped(caption) + "</span>");
        captionLabel->set_halign(Gtk::ALIGN_START);
        captionLabel->set_ellipsize(Pango::ELLIPSIZE_END);
        captionLabel->get_style_context()->add_class("kebro-dash-muted");
        top->pack_start(*captionLabel, true, true);
        icon_ = icon(iconName, 20);
        icon_->get_style_context()->add_class(accent_);
        top->pack_end(*icon_, false, false);
        pack_start(*top, false, false);

        amount_.set_halign(Gtk::ALIGN_START);
        amount_.get_style_context()->add_class(accent_);
        nameWidget(amount_, caption + " amount");
        pack_start(amount_, false, false);
        note_.set_halign(Gtk::ALIGN_START);
        note_.set_ellipsize(Pango::ELLIPSIZE_END);
        note_.get_style_context()->add_class("kebro-dash-muted");
        nameWidget(note_, caption + " note");
        pack_start(note_, false, false);
        show_all_children();
        // applyLayout calls show_all after each rearrangement, which would bring an empty note
        // back into view. With this flag show_all passes over the label, and setNote alone decides
        // whether it is seen.
        note_.set_no_show_all(true);
        note_.hide();
    }

    // A line under the amount that says what it leaves out; hidden while empty.
    void setNote(const std::string& text) {
        note_.set_markup("<span size=\"small\">" + escaped(text) + "</span>");
        note_.set_visible(!text.empty());
    }

    void setAmount(std::int64_t cents) {
        const std::string text = dashboardDollarFormat().formatCents(cents);
        // The tnum font feature gives all digits the same width, so an amount does not shift
        // sideways as its digits change.
        amount_.set_markup("<span size=\"xx-large\" weight=\"bold\" font_features=\"tnum\">" + escaped(text) + "</span>");
    }

    void setAccent(const std::string& accent) {
        if (accent == accent_) return;
        // The old class has to come off while accent_ still names it. Left in place, it would
        // compete with the new one and the stylesheet's order would decide the colour.
        icon_->get_style_context()->remove_class(accent_);
        amount_.get_style_context()->remove_class(accent_);
        accent_ = accent;
        icon_->get_style_context()->add_class(accent_);
        amount_.get_style_context()->add_class(accent_);
    }

private:
    std::string accent_;
    Gtk::Image* icon_ = nullptr;
    Gtk::Label amount_;
    Gtk::Label note_;
};

class DashboardPage::FeatureCard : public Gtk::Button {
public:
    FeatureCard(const std::string& title, const std::string& subtitle, const std::string& iconName,
                const std::string& accent, std::function<void()> action) {
        get_style_context()->add_class("kebro-dash-card");
        set_relief(Gtk::RELIEF_NONE);
        nameWidget(*this, title);
        auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
        auto* tile = Gtk::manage(new Gtk::Box());
        tile->get_style_context()->add_class("kebro-tile");
        tile->get_style_context()->add_class(accent);
        tile->set_valign(Gtk::ALIGN_CENTER);
        // Centred without expanding: an expanding child would make the tile take the card's width.
        auto* image = icon(iconName, 22);
        image->set_halign(Gtk::ALIGN_CENTER);
        image->set_valign(Gtk::ALIGN_CENTER);
        tile->set_center_widget(*image);
        content->pack_start(*tile, false, false);

        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        texts->set_valign(Gtk::ALIGN_CENTER);
        auto* titleLabel = Gtk::manage(new Gtk::Label());
        titleLabel->set_markup("<b>" + escaped(title) + "</b>");
        titleLabel->set_halign(Gtk::ALIGN_START);
        titleLabel->set_ellipsize(Pango::ELLIPSIZE_END);
        texts->pack_start(*titleLabel, false, false);
        // Without an action (a part of the program that is not there) the card says so.
        auto* subtitleLabel = Gtk::manage(new Gtk::Label(action ? subtitle : "Not available"));
        subtitleLabel->set_halign(Gtk::ALIGN_START);
        subtitleLabel->set_ellipsize(Pango::ELLIPSIZE_END);
        subtitleLabel->set_lines(1);
        subtitleLabel->get_style_context()->add_class("kebro-dash-muted");
        texts->pack_start(*subtitleLabel, false, false);
        content->pack_start(*texts, true, true);
        add(*content);

        // The action is tested here and for the subtitle above before it is moved into the
        // handler; after the move it could no longer tell whether the card had one. A card without
        // an action gets no handler and is greyed out.
        if (action) {
            signal_clicked().connect([action = std::move(action)] { guarded("DashboardPage", action); });
        } else {
            set_sensitive(false);
        }
        show_all_children();
    }
};

// ----------------------------------------------------------------------------------------------

DashboardPage::DashboardPage(DashboardActions actions, DashboardEnvironment environment)
    : scope_(environment.scope ? *environment.scope : appScope()),
      sidecar_(environment.sidecar ? *environment.sidecar : scope_.read(sidecarManagerProvider)),
      actions_(std::move(actions)),
      state_(environment.clock ? environment.clock : systemDashboardClock()),
      report_(scope_.read(darkModeProvider), {}, scope_) {
    installScreenStyle(kDashboardCss, "DashboardPage");
    nameWidget(*this, "dashboard");
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    get_style_context()->add_class("kebro-root");

    root_.set_margin_start(kPageMargin);
    root_.set_margin_end(kPageMargin);
    root_.set_margin_top(kPageMargin);
    root_.set_margin_bottom(kPageMargin);
    // The build methods create and style the parts but leave the brand, the chip, the menu and the
    // cards without a parent. applyLayout gives them their places, so it must run after all three.
    buildHeader();
    buildKpis();
    buildFeatures();
    root_.pack_start(headerArea_, false, false);
    kpiStack_.set_margin_top(28);
    root_.pack_start(kpiStack_, false, false);
    featureArea_.set_margin_top(28);
    root_.pack_start(featureArea_, false, false);
    report_.set_margin_top(32);
    root_.pack_start(report_, false, false);
    add(root_);

    applyDark(scope_.read(darkModeProvider));
    watches_.push_back(scope_.watch(darkModeProvider, [this](const bool& dark) { applyDark(dark); }));
    // The list watches ignore the value they are handed. refresh reads every list itself, so the
    // figures come from one reading of them all, whichever list delivered first.
    watches_.push_back(scope_.watch(store::accountsWithBalancesProvider,
                                    [this](const AsyncValue<std::vector<store::AccountWithBalance>>&) { scheduleRefresh(); }));
    watches_.push_back(scope_.watch(store::entryYearsProvider,
                                    [this](const AsyncValue<std::vector<int>>&) { scheduleRefresh(); }));
    watches_.push_back(scope_.watch(store::categoriesProvider,
                                    [this](const AsyncValue<std::vector<store::Category>>&) { scheduleRefresh(); }));
    watches_.push_back(sidecar_.listen([this] { updateChip(); }));

    // The real width is not known before the first allocation. A width of 0 fails every limit in
    // dashboardLayoutFor and gives the narrowest arrangement, which on_size_allocate replaces when
    // there is room.
    applyLayout(dashboardLayoutFor(0));
    updateChip();
    // Called directly rather than queued, so the menu has its options and the sums are being
    // followed before the page is first shown.
    refresh();
    show_all_children();
}

DashboardPage::~DashboardPage() {
    // The engine dialog was handed a watch on alive_, so this is revoked before the rest of the
    // page is taken down.
    alive_.revoke();
    // These callbacks capture the page, and a late delivery or idle call would reach into
    // destroyed members. The sums watch is kept apart from this list because followSums replaces
    // it during the page's life.
    for (auto& c : watches_) c.disconnect();
    sumsWatch_.disconnect();
    layoutIdle_.disconnect();
    refreshIdle_.disconnect();
}

void DashboardPage::buildHeader() {
    // The application icon, or an indigo tile with a wallet when the image cannot be loaded.
    Gtk::Widget* mark = nullptr;
    try {
        // The last argument keeps the aspect ratio within 48 by 48, so an image of 96 by 48 is
        // loaded as 48 by 24. Glib::Error is the base of both file and image errors, so a missing
        // file and a damaged one both lead to the tile.
        auto pixbuf = Gdk::Pixbuf::create_from_file(appIconPath(), 48, 48, true);
        mark = Gtk::manage(new Gtk::Image(pixbuf));
    } catch (const Glib::Error&) {
        auto* tile = Gtk::manage(new Gtk::Box());
        tile->get_style_context()->add_class("kebro-brand-tile");
        auto* wallet = icon("auth-smartcard-symbolic", 26);
        wallet->set_valign(Gtk::ALIGN_CENTER);
        tile->set_center_widget(*wallet);
        mark = tile;
    }
    mark->set_valign(Gtk::ALIGN_CENTER);
    nameWidget(*mark, "app-icon");
    brand_.pack_start(*mark, false, false);

    // An ellipsizing label still asks for the width of its full text as its natural width, so the
    // limit has to come from the box around the two labels.
    auto* titles = Gtk::manage(new MaxWidthBox(Gtk::ORIENTATION_VERTICAL, 2, kBrandTitleMaxWidth));
    titles->set_valign(Gtk::ALIGN_CENTER);
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"x-large\" weight=\"bold\">Sorvane Kebro Dashboard</span>");
    auto* subtitle = Gtk::manage(new Gtk::Label("Double-Entry Financial Accounting"));
    subtitle->get_style_context()->add_class("kebro-dash-muted");
    for (Gtk::Label* l : {title, subtitle}) {
        l->set_halign(Gtk::ALIGN_START);
        l->set_ellipsize(Pango::ELLIPSIZE_END);
        l->set_lines(1);
        titles->pack_start(*l, false, false);
    }
    brand_.pack_start(*titles, false, false);

    chipDot_.get_style_context()->add_class("kebro-chip-dot");
    chipDot_.set_valign(Gtk::ALIGN_CENTER);
    chipBolt_.set_size_request(14, 14);
    chipBolt_.set_valign(Gtk::ALIGN_CENTER);
    // The handler asks the sidecar at each draw and keeps no copy of the state, so updateChip has
    // only to queue a redraw.
    chipBolt_.signal_draw().connect(
        [this](const Cairo::RefPtr<Cairo::Context>& cr) { return drawBolt(chipBolt_, !sidecar_.isRunning(), cr); });
    chipContent_.pack_start(chipDot_, false, false);
    chipContent_.pack_start(chipBolt_, false, false);
    chipContent_.pack_start(chipLabel_, false, false);
    chip_.add(chipContent_);
    chip_.set_relief(Gtk::RELIEF_NONE);
    chip_.set_valign(Gtk::ALIGN_CENTER);
    chip_.get_style_context()->add_class("kebro-engine-chip");
    nameWidget(chip_, "engine-chip");
    chip_.signal_clicked().connect([this] {
        guarded("DashboardPage", [this] { showEngineStatusDialog(*this, sidecar_, alive_.watch()); });
    });

    // The column must be in the record before the store is created, since ListStore::create takes
    // the column types from it.
    periodColumns_.add(periodColumn_);
    periodStore_ = Gtk::ListStore::create(periodColumns_);
    periodMenu_.set_model(periodStore_);
    auto* calendar = Gtk::manage(new Gtk::CellRendererPixbuf());
    // The icon is set on the renderer and not read from a column, so each row shows the same
    // calendar in front of its text.
    calendar->property_icon_name() = "x-office-calendar-symbolic";
    periodMenu_.pack_start(*calendar, false);
    periodMenu_.pack_start(periodColumn_);
    periodMenu_.set_valign(Gtk::ALIGN_CENTER);
    nameWidget(periodMenu_, "period-menu", "Reporting Period");
    periodMenu_.signal_changed().connect([this] { guarded("DashboardPage", [this] { onMenuChanged(); }); });
}

void DashboardPage::buildKpis() {
    // The index ties three methods together: refresh writes net worth, cash, revenue, expenses and
    // cash flow to cards 0 to 4, and applyLayout splits its two rows after card 1. A new order
    // here needs the same change in both.
    kpiCards_[0] = std::make_unique<KpiCard>("TOTAL NET WORTH", "go-home-symbolic", "kebro-accent-indigo");
    kpiCards_[1] = std::make_unique<KpiCard>("LIQUID CASH / BANK", "auth-smartcard-symbolic", "kebro-accent-blue");
    kpiCards_[2] = std::make_unique<KpiCard>("PERIOD REVENUE", "go-up-symbolic", "kebro-accent-green");
    kpiCards_[3] = std::make_unique<KpiCard>("PERIOD EXPENSES", "go-down-symbolic", "kebro-accent-red");
    kpiCards_[4] = std::make_unique<KpiCard>("NET CASH FLOW", "object-flip-vertical-symbolic", "kebro-accent-teal");

    // A width of -1 leaves that side to GTK, while the height of 100 keeps the area from shrinking
    // to the spinner.
    kpiLoading_.set_size_request(-1, 100);
    kpiSpinner_.set_halign(Gtk::ALIGN_CENTER);
    kpiSpinner_.set_valign(Gtk::ALIGN_CENTER);
    kpiSpinner_.set_size_request(32, 32);
    kpiLoading_.pack_start(kpiSpinner_, true, true);
    kpiError_.set_halign(Gtk::ALIGN_START);
    kpiError_.set_line_wrap(true);
    kpiError_.get_style_context()->add_class("kebro-kpi-error");
    nameWidget(kpiError_, "kpi-error");
    // refresh selects the views by these names, so the two must stay the same.
    kpiStack_.add(kpiLoading_, "loading");
    kpiStack_.add(kpiError_, "error");
    kpiStack_.add(kpiArea_, "data");
    // The stack takes the height of the view it shows. If it were homogeneous, the cards stacked
    // in one column would leave a tall gap around the spinner or the error text.
    kpiStack_.set_homogeneous(false);
}

void DashboardPage::buildFeatures() {
    // An action left empty in actions_ makes its card insensitive, so a caller can leave out a
    // part of the program without the layout changing.
    featureCards_[0] = std::make_unique<FeatureCard>("Import OFX/QFX", "Staging preview & rules", "document-send-symbolic",
                                                     "kebro-accent-green", actions_.onImportStatement);
    featureCards_[1] = std::make_unique<FeatureCard>("Analytics & Reports", "Financial statements & charts",
                                                     "x-office-presentation-symbolic", "kebro-accent-amber",
                                                     actions_.onOpenReports);
    featureCards_[2] = std::make_unique<FeatureCard>("Atomic Backup Vault", "Zip SQLite & TigerBeetle",
                                                     "package-x-generic-symbolic", "kebro-accent-indigo",
                                                     actions_.onStartBackup);
}

void DashboardPage::on_size_allocate(Gtk::Allocation& allocation) {
    Gtk::ScrolledWindow::on_size_allocate(allocation);
    // The breakpoints follow the visible width, never the content's own: the content may be wider
    // than the page (it scrolls then), and following it would keep a wide layout forever.
    areaWidth_ = std::max(0, allocation.get_width() - 2 * kPageMargin);
    report_.fitWidth(areaWidth_);
    // An allocation of 800 leaves 744 after two margins of 28: too narrow for a header on one line
    // (over 750), but enough for two rows of figures (over 650) and one row of feature cards (over
    // 700).
    const DashboardLayout wanted = dashboardLayoutFor(areaWidth_);
    // Nothing is queued when the arrangement and the fit both match what applyLayout last
    // recorded. Without this test each allocation would queue a rebuild, and the rebuild would
    // bring on the next allocation.
    if (layout_ == wanted && controlsOnOneLine_ == controlsFit()) return;
    // The widget tree must not change while GTK is allocating it.
    if (layoutIdle_.connected()) return;
    // The callback reads areaWidth_ when it runs, so after several allocations in a row only the
    // last width counts.
    layoutIdle_ = Glib::signal_idle().connect([this] {
        guarded("DashboardPage", [this] { applyLayout(dashboardLayoutFor(areaWidth_)); });
        return false;
    });
}

// Compares natural widths, with 12 for the gap applyLayout puts between the two side by side; a
// new gap must be entered in both places. Widths of 150 and 180 need 342, which fits in 350 but
// not in 340. The chip's text changes with the engine state, so the answer can change while the
// page's width does not.
bool DashboardPage::controlsFit() const {
    int chipMin = 0, chipNatural = 0, menuMin = 0, menuNatural = 0;
    chip_.get_preferred_width(chipMin, chipNatural);
    periodMenu_.get_preferred_width(menuMin, menuNatural);
    return chipNatural + 12 + menuNatural <= areaWidth_;
}

void DashboardPage::applyLayout(const DashboardLayout& layout) {
    // Header: one line when wide; else the brand centred, and below it the chip and the menu side by
    // side, or one above the other when the two do not fit.
    const bool fit = controlsFit();
    // The lasting widgets come out before the boxes are removed. A managed box is destroyed when
    // its container lets go of it and would take the children still inside along with it.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&brand_, &chip_, &periodMenu_}) detachFromParent(*w);
    for (Gtk::Widget* child : headerArea_.get_children()) headerArea_.remove(*child);
    if (layout.header == HeaderLayout::oneLine) {
        auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
        brand_.set_halign(Gtk::ALIGN_FILL);
        line->pack_start(brand_, true, true);
        line->pack_start(chip_, false, false);
        line->pack_start(periodMenu_, false, false);
        headerArea_.pack_start(*line, false, false);
    } else {
        auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
        brand_.set_halign(Gtk::ALIGN_CENTER);
        column->pack_start(brand_, false, false);
        auto* controls = Gtk::manage(new Gtk::Box(fit ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, fit ? 12 : 8));
        controls->set_halign(Gtk::ALIGN_CENTER);
        controls->pack_start(chip_, false, false);
        controls->pack_start(periodMenu_, false, false);
        column->pack_start(*controls, false, false);
        headerArea_.pack_start(*column, false, false);
    }

    // Key figures.
    for (auto& card : kpiCards_) detachFromParent(*card);
    // With the cards already out, only the emptied rows are left to remove. After a column layout
    // nothing is left, since the cards were direct children.
    for (Gtk::Widget* child : kpiArea_.get_children()) kpiArea_.remove(*child);
    auto row = [](std::initializer_list<Gtk::Widget*> cards) {
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        // Cards in one row share its width equally, but each row divides it for itself: at 1000,
        // two cards get 494 each and three get about 325, so the edges of the two rows do not line
        // up.
        box->set_homogeneous(true);
        for (Gtk::Widget* c : cards) box->pack_start(*c, true, true);
        return box;
    };
    kpiArea_.set_spacing(12);
    if (layout.kpis == KpiLayout::oneRow) {
        kpiArea_.pack_start(*row({kpiCards_[0].get(), kpiCards_[1].get(), kpiCards_[2].get(), kpiCards_[3].get(),
                                  kpiCards_[4].get()}),
                            false, false);
    } else if (layout.kpis == KpiLayout::twoRows) {
        kpiArea_.pack_start(*row({kpiCards_[0].get(), kpiCards_[1].get()}), false, false);
        kpiArea_.pack_start(*row({kpiCards_[2].get(), kpiCards_[3].get(), kpiCards_[4].get()}), false, false);
    } else {
        for (auto& card : kpiCards_) kpiArea_.pack_start(*card, false, false);
    }

    // Feature cards.
    for (auto& card : featureCards_) detachFromParent(*card);
    for (Gtk::Widget* child : featureArea_.get_children()) featureArea_.remove(*child);
    if (layout.features == FeatureLayout::oneRow) {
        auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
        line->set_homogeneous(true);
        for (auto& card : featureCards_) line->pack_start(*card, true, true);
        featureArea_.pack_start(*line, false, false);
    } else {
        // Only the column needs this spacing; the row layout has a single child, so a value left
        // from an earlier column has no effect there.
        featureArea_.set_spacing(12);
        for (auto& card : featureCards_) featureArea_.pack_start(*card, false, false);
    }

    // on_size_allocate compares against these two. `fit` is the value the header was built with,
    // measured before the chip and the menu were taken out of their old box.
    layout_ = layout;
    controlsOnOneLine_ = fit;
    // Newly made boxes start hidden in GTK 3, so each rebuild has to show them.
    headerArea_.show_all();
    kpiArea_.show_all();
    featureArea_.show_all();
}

void DashboardPage::updateChip() {
    const bool running = sidecar_.isRunning();
    // A server that ended by itself and is about to be started again.
    const bool restarting = !running && sidecar_.isRestarting();
    const char* look = running ? "running" : restarting ? "restarting" : "offline";
    auto style = chip_.get_style_context();
    // One state class is left on the chip at the end. With two of them the rule that stands later
    // in the stylesheet would win, whatever the engine does. The std::string makes this a
    // comparison of text; two plain pointers would be compared by address.
    for (const char* other : {"running", "restarting", "offline"})
        if (std::string(other) != look) style->remove_class(other);
    style->add_class(look);
    chipLabel_.set_text(running ? "Engine: Active" : restarting ? "Engine: Restarting" : "Engine: Offline");
    // The bolt's slash depends on the sidecar and not on anything GTK tracks, so the redraw is
    // asked for explicitly.
    chipBolt_.queue_draw();
}

// One class on the page is enough for the cards, because the dark rules look for it on an
// ancestor. The report has its own switch and is told separately.
void DashboardPage::applyDark(bool dark) {
    auto style = get_style_context();
    if (dark) {
        style->add_class("kebro-dash-dark");
    } else {
        style->remove_class("kebro-dash-dark");
    }
    report_.setDark(dark);
}

// The row number is looked up in menuOptions_, which updateMenu keeps in the same order as the
// rows of the store. GTK gives -1 when no row is active; that and a row past the end give an empty
// text, which onMenuChanged takes as no choice.
std::string DashboardPage::periodMenuShown() const {
    const int active = periodMenu_.get_active_row_number();
    if (active < 0 || static_cast<std::size_t>(active) >= menuOptions_.size()) return {};
    return menuOptions_[static_cast<std::size_t>(active)];
}

void DashboardPage::updateMenu(const std::vector<std::string>& options, std::size_t shown) {
    // Clearing the store and setting the active row can both raise the changed signal. The flag
    // makes onMenuChanged return at once, so a menu filled by refresh is not taken for a choice
    // and does not call refresh again.
    updatingMenu_ = true;
    if (options != menuOptions_) {
        menuOptions_ = options;
        periodStore_->clear();
        for (const auto& option : options) (*periodStore_->append())[periodColumn_] = option;
    }
    // Clearing the store leaves no active row, so after a rebuild the numbers differ and the
    // selection is put back. When neither the options nor the choice changed, the menu is not
    // touched.
    if (periodMenu_.get_active_row_number() != static_cast<int>(shown)) periodMenu_.set_active(static_cast<int>(shown));
    updatingMenu_ = false;
}

void DashboardPage::onMenuChanged() {
    if (updatingMenu_) return;
    const std::string chosen = periodMenuShown();
    // Choosing nothing changes nothing.
    if (chosen.empty()) return;
    choosePeriod(chosen);
}

// Refreshes at once instead of queuing, so the sums of the new period are being followed by the
// time this returns.
void DashboardPage::choosePeriod(const std::string& period) {
    state_.selectPeriod(period);
    refresh();
}

void DashboardPage::scheduleRefresh() {
    // The queued refresh reads the providers when it runs, so a delivery that returns here is
    // still picked up.
    if (refreshIdle_.connected()) return;
    // Several streams usually deliver after one write: redraw once for all of them.
    refreshIdle_ = Glib::signal_idle().connect([this] {
        guarded("DashboardPage", [this] { refresh(); });
        return false;
    });
}

// sumsKey_ is an optional around a key that can itself be empty. Without a value nothing is
// followed yet; with an empty key inside, the sums of all dates are.
void DashboardPage::followSums(const store::FlowSpanKey& key) {
    // Each delivery leads through refresh back to this call, so an unchanged key must keep its
    // watch; ending and renewing it could start the load over each time.
    if (sumsKey_ && *sumsKey_ == key) return;
    sumsWatch_.disconnect();
    // Finding the provider to release takes the old key, so this has to happen before sumsKey_
    // receives the new one. The first call has no old key and releases nothing.
    if (sumsKey_) scope_.release(store::flowSumsProvider(*sumsKey_));
    sumsKey_ = key;
    sumsWatch_ = scope_.watch(store::flowSumsProvider(key),
                              [this](const AsyncValue<std::vector<store::FlowSum>>&) { scheduleRefresh(); });
}

void DashboardPage::refresh() {
    // A direct call, as from choosePeriod, does the work of a refresh still waiting in the queue,
    // so that one is dropped rather than run over the same lists again.
    refreshIdle_.disconnect();
    const std::optional<PeriodRange> range = state_.range();
    const std::optional<store::DateSpan> span = dashboardSpan(range);
    // This must come before the sums are read: it sets sumsKey_, which is dereferenced below.
    // Without a span the key is empty and stands for every date.
    followSums(span ? store::FlowSpanKey(std::pair(span->start, span->end)) : std::nullopt);
    const auto& accountsValue = scope_.read(store::accountsWithBalancesProvider);
    const auto& sumsValue = scope_.read(store::flowSumsProvider(*sumsKey_));
    const auto& yearsValue = scope_.read(store::entryYearsProvider);
    const auto& categoriesValue = scope_.read(store::categoriesProvider);

    // A list that is still loading, or failed, counts as empty for the menu and the figures.
    static const std::vector<int> noYears;
    const auto* yearsList = yearsValue.valueOrNull();
    const std::vector<std::string> options = state_.periodOptions(yearsList ? *yearsList : noYears);
    // The menu is filled before the failure checks and the early return below, so another period
    // can be chosen while the figures load or an error is shown.
    updateMenu(options, state_.shownOption(options));

    // Figures made without the sums or the categories would be wrong, not empty: a failure of any
    // of these lists is shown in their place.
    std::optional<std::string> failure;
    // The first failure in this order is the one shown: if the accounts and the sums both failed,
    // the text is that of the accounts.
    if (accountsValue.hasError()) {
        failure = accountsValue.error();
    } else if (sumsValue.hasError()) {
        failure = sumsValue.error();
    } else if (yearsValue.hasError()) {
        failure = yearsValue.error();
    } else if (categoriesValue.hasError()) {
        failure = categoriesValue.error();
    }
    // The sums of a period just chosen are on their way: the figures shown stay until they come.
    if (!failure && sumsValue.isLoading() && kpis_) return;
    // From here kpis_ and failure decide the view together: a failure shows the error, no figures
    // the spinner, figures the cards. Dropping the old figures also means that a load after an
    // error shows the spinner and not amounts from before it.
    kpis_.reset();
    if (!failure && !accountsValue.isLoading() && sumsValue.hasData()) {
        try {
            // A sum outside the 64-bit range throws. Catching it here puts the message in place of
            // the cards, and kpis_ stays empty because the assignment never happens.
            kpis_ = computeDashboardKpis(accountsValue.value(), sumsValue.value());
        } catch (const std::exception& e) {
            failure = describeError(e);
        }
    }
    if (failure) {
        kpiSpinner_.stop();
        kpiError_.set_text("KPI Error: " + *failure);
        kpiStack_.set_visible_child("error");
    } else if (!kpis_) {
        // The spinner runs only in this view; the other two branches stop it, so it does not keep
        // animating out of sight.
        kpiSpinner_.start();
        kpiStack_.set_visible_child("loading");
    } else {
        kpiSpinner_.stop();
        kpiCards_[0]->setAmount(kpis_->netWorth);
        kpiCards_[0]->setNote(hiddenLeftOutNote(kpis_->hiddenLeftOut));
        kpiCards_[1]->setAmount(kpis_->liquidCash);
        kpiCards_[2]->setAmount(kpis_->periodRevenue);
        kpiCards_[3]->setAmount(kpis_->periodExpenses);
        kpiCards_[4]->setAmount(kpis_->netCashFlow);
        // Zero counts as positive: a flow of 0 is teal and one of -1 cent is orange. The card is
        // reused between periods, so the accent is set each time and not only when the flow is
        // negative.
        kpiCards_[4]->setAccent(kpis_->netCashFlow >= 0 ? "kebro-accent-teal" : "kebro-accent-orange");
        kpiStack_.set_visible_child("data");
    }

    // The report depends on the sums alone and is filled even when another list failed. With
    // neither data nor an error it keeps what it shows; an error empties it, so the previous
    // period's flows do not stay beneath the error text.
    if (sumsValue.hasData()) {
        report_.setFlowSums(sumsValue.value());
    } else if (sumsValue.hasError()) {
        report_.setFlowSums({});
    }
}

}  // namespace kebro::shell
