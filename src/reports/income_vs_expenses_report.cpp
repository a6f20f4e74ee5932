/*
 * Shows the income-versus-expenses report: three ring cards, an income and an expense table, and a
 * net line, all fed by one analysis. Changes of data, categories, theme or width schedule a render
 * on idle; it analyses the current input, then either writes new figures into the widgets on
 * screen or builds the body anew, depending on whether the body's shape is still the same. The
 * input is either entries or ready sums, and setting one clears the other. figures_ holds plain
 * pointers into the shown body, so it may be used only while shownShape_ is set.
 */
#include "reports/income_vs_expenses_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "platform/error.h"
#include "platform/log.h"
#include "widgets/dollar_format.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "store/data_bridge_repository.h"

namespace kebro::reports {
using namespace kebro::widgets;

namespace {

// Side of the square a ring asks for, in pixels. The card minimum built on it is 260 + 40 + 2 =
// 302; its padding and border repeat the values of .kebro-ive-card in the style sheet, so the two
// must change together.
constexpr int kCardChartSize = 260;
// A ring card at its narrowest: the ring, the card's padding and its border.
constexpr int kCardMinWidth = kCardChartSize + 2 * 20 + 2 * 1;
// Space between the cards and between the tables; fitWidth() counts it when it decides what fits
// side by side.
constexpr int kCardGap = 16;
// The narrowest a table stands beside the other before they go one above the other.
constexpr int kTableMinWidth = 300;
constexpr const char* kGrey = "#94A3B8";

// Created at the first use and shared from then on, so that formatting a figure does not build a
// format each time.
const kebro::widgets::DollarFormat& incomeReportMoneyFormat() {
    static const kebro::widgets::DollarFormat format = kebro::widgets::createDollarFormat();
    return format;
}

// The alpha byte is masked off, so 0xFF10B981 gives "#10B981". The buffer holds just that: the
// sign, six digits and the closing null.
std::string hexOf(Argb color) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(color & 0xFFFFFF));
    return text;
}

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb color, double alphaFactor = 1.0) {
    cr->set_source_rgba(((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0,
                        ((color >> 24) & 0xFF) / 255.0 * alphaFactor);
}

// Pango markup of a fixed text in one colour; `text` is escaped here.
std::string span(const std::string& text, const std::string& attributes) {
    return "<span " + attributes + ">" + Glib::Markup::escape_text(text) + "</span>";
}

// Green for a net of 0 or more, red below.
Argb netFlowColor(std::int64_t netCents) { return netCents >= 0 ? kIncomeGreen : kExpenseRed; }

// `extra` is appended straight after the last attribute, so it must start with a space. The "tnum"
// feature asks for digits of equal width, which keeps amounts aligned under each other.
std::string moneyMarkup(std::int64_t cents, Argb color, const std::string& extra = "") {
    return span(incomeReportMoneyFormat().formatCents(cents),
                "foreground=\"" + hexOf(color) + "\" weight=\"bold\" font_features=\"tnum\"" + extra);
}

// Names no colour, so the amount is drawn in the line's own text colour and follows the theme.
std::string lineAmountMarkup(std::int64_t cents) {
    return span(incomeReportMoneyFormat().formatCents(cents), "weight=\"bold\" font_features=\"tnum\"");
}

// Both the first build and later updates take the net's markup from here, which lets
// setMarkupIfChanged() recognise an unchanged figure.
std::string netMarkup(std::int64_t cents) { return moneyMarkup(cents, netFlowColor(cents), " size=\"large\""); }

// The text is read as markup, so callers pass it through span() for escaping. The label is
// managed: the container it is packed into owns it.
Gtk::Label* markupLabel(const std::string& markup, Gtk::Align halign = Gtk::ALIGN_START) {
    auto* label = Gtk::manage(new Gtk::Label());
    label->set_markup(markup);
    label->set_halign(halign);
    return label;
}

// The report's own panels, in both themes.
constexpr const char* kReportCss = R"css(
.kebro-ive-card, .kebro-ive-panel {
  background-color: #FFFFFF;
  color: #0F172A;
  border: 1px solid #E2E8F0;
  border-radius: 8px;
  padding: 16px;
}
.kebro-ive-dark .kebro-ive-card, .kebro-ive-dark .kebro-ive-panel {
  background-color: #0C0C0E;
  color: #FAFAFA;
  border-color: #3F3F46;
}
.kebro-ive-card { border-radius: 16px; padding: 20px; }
.kebro-ive-divider { background-color: #E2E8F0; min-height: 1px; }
.kebro-ive-dark .kebro-ive-divider { background-color: #3F3F46; }
.kebro-ive-trend-up { color: #10B981; }
.kebro-ive-trend-down { color: #EF4444; }
)css";

// A Gaussian-like blur of an alpha-only image: three box blurs in each direction.
void blurAlpha(const Cairo::RefPtr<Cairo::ImageSurface>& surface, int radius) {
    // Cairo requires a flush before its pixels are touched directly and mark_dirty() afterwards;
    // otherwise it may work with stale contents.
    surface->flush();
    const int w = surface->get_width();
    const int h = surface->get_height();
    const int stride = surface->get_stride();
    unsigned char* data = surface->get_data();
    // A pass writes its result over its input, so it first copies the row or column here. The
    // buffer fits the longer side and serves both directions.
    std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
    // A running sum over 2r + 1 pixels makes the cost independent of the radius. With r = 3, a
    // lone value of 70 among zeros becomes 10 in each of seven pixels. Pixels beyond the edge
    // count as 0, so the image fades out towards its border.
    auto pass = [&](int count, int step, unsigned char* start, int r) {
        for (int i = 0; i < count; ++i) line[i] = start[i * step];
        int sum = 0;
        for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < count) ? line[i] : 0;
        for (int i = 0; i < count; ++i) {
            start[i * step] = static_cast<unsigned char>(sum / (2 * r + 1));
            const int out = i - r;
            const int in = i + r + 1;
            if (out >= 0) sum -= line[out];
            if (in < count) sum += line[in];
        }
    };
    // Radius 4 gives passes of 3, 3 and 4, which together spread a pixel by 10 in each direction;
    // kShadowMargin in on_draw() is derived from these numbers and must follow them.
    for (int r : {radius - 1, radius - 1, radius}) {
        // A window of radius 0 holds just the pixel itself and would change nothing.
        if (r < 1) continue;
        for (int y = 0; y < h; ++y) pass(w, 1, data + y * stride, r);
        // Columns step by the stride, not the width, because cairo may pad the rows.
        for (int x = 0; x < w; ++x) pass(h, stride, data + x, r);
    }
    surface->mark_dirty();
}

}  // namespace

// ----------------------------------------------------------------------------------------------

DonutChartPainter::DonutChartPainter(std::vector<CategorySlice> slices, double total, bool isDark)
    : slices_(std::move(slices)), total_(total), isDark_(isDark) {
    set_size_request(kCardChartSize, kCardChartSize);
}

// Drawing blurs a shadow for each arc, so identical data must not cause a redraw. The slices
// compare by label, value, colour and cents.
void DonutChartPainter::update(std::vector<CategorySlice> slices, double total, bool isDark) {
    if (slices == slices_ && total == total_ && isDark == isDark_) return;
    slices_ = std::move(slices);
    total_ = total;
    isDark_ = isDark;
    queue_draw();
}

bool DonutChartPainter::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const int w = get_allocated_width();
    const int h = get_allocated_height();
    const DonutGeometry g = donutGeometry(slices_, total_, w, h);
    // With a shorter side of 48 pixels or less, half of it minus half the stroke leaves no radius,
    // and nothing is drawn.
    if (!(total_ > 0.0) || g.radius <= 0) return true;

    cr->save();
    cr->set_line_width(kDonutStrokeWidth);
    // Butt ends stop at the exact angle. Round ones would reach 24 pixels further on both sides
    // and close the gap, which is about 8 pixels wide at radius 106 (0.08 × 106).
    cr->set_line_cap(Cairo::LINE_CAP_BUTT);
    // The full track lies under the arcs and stays visible in the gaps and where a part was too
    // narrow to paint.
    setSource(cr, isDark_ ? 0xFF27272A : 0xFFF1F5F9);
    cr->arc(g.centerX, g.centerY, g.radius, 0, 2 * std::numbers::pi);
    cr->stroke();

    // How far the three blur passes spread a pixel, and a pixel more for the stroke's antialiasing.
    constexpr int kShadowMargin = (4 - 1) + (4 - 1) + 4 + 2;
    for (const DonutArc& arc : g.arcs) {
        // The shadow sits under the arc itself, not offset: a soft halo of sigma 4. It is drawn and
        // blurred only over the arc's own box and the blur's reach, on the widget's pixel grid: beyond
        // that the halo is empty, so a small arc costs a small surface, not the whole widget's.
        cr->begin_new_path();
        // This path is only measured, with the line width set above, and then discarded; left in
        // place, it would become part of the next stroke.
        cr->arc(g.centerX, g.centerY, g.radius, arc.startAngle, arc.startAngle + arc.sweep);
        double ex1 = 0, ey1 = 0, ex2 = 0, ey2 = 0;
        cr->get_stroke_extents(ex1, ey1, ex2, ey2);
        cr->begin_new_path();
        // The margin is 3 + 3 + 4 + 2 = 12. A left extent of 10.4 gives 10 - 12 = -2, which is
        // clamped to 0, since nothing outside the widget needs blurring.
        const int x0 = std::max(0, static_cast<int>(std::floor(ex1)) - kShadowMargin);
        const int y0 = std::max(0, static_cast<int>(std::floor(ey1)) - kShadowMargin);
        const int x1 = std::min(w, static_cast<int>(std::ceil(ex2)) + kShadowMargin);
        const int y1 = std::min(h, static_cast<int>(std::ceil(ey2)) + kShadowMargin);
        if (x1 > x0 && y1 > y0) {
            auto shadow = Cairo::ImageSurface::create(Cairo::FORMAT_A8, x1 - x0, y1 - y0);
            {
                // The inner block releases the drawing context before blurAlpha() works on the
                // pixels.
                auto sc = Cairo::Context::create(shadow);
                // Shifting the origin lets the arc be drawn with the same coordinates as on the
                // widget, although the surface covers just its box.
                sc->translate(-x0, -y0);
                sc->set_line_width(kDonutStrokeWidth);
                sc->set_line_cap(Cairo::LINE_CAP_BUTT);
                // The surface stores alpha alone: 102 of 255 is 0.4 for the dark theme, 26 of 255
                // about 0.1 for the light one.
                sc->set_source_rgba(0, 0, 0, (isDark_ ? 102 : 26) / 255.0);
                sc->arc(g.centerX, g.centerY, g.radius, arc.startAngle, arc.startAngle + arc.sweep);
                sc->stroke();
            }
            blurAlpha(shadow, 4);
            cr->set_source_rgb(0, 0, 0);
            // Black is painted through the blurred alpha, at the place the box was cut from.
            cr->mask(shadow, x0, y0);
        }

        // The arc goes on after its shadow and covers the middle of it, leaving the halo at the
        // edges. The halo of a later arc still falls on the end of the one before.
        setSource(cr, arc.color);
        cr->arc(g.centerX, g.centerY, g.radius, arc.startAngle, arc.startAngle + arc.sweep);
        cr->stroke();
    }
    cr->restore();
    return true;
}

// ----------------------------------------------------------------------------------------------

CategoryBreakdownCard::CategoryBreakdownCard(std::vector<CategorySlice> slices, const std::string& title,
                                             const std::string& caption, bool isDark,
                                             std::optional<CentreFigure> centreFigure)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), isDark_(isDark) {
    get_style_context()->add_class("kebro-ive-card");
    kebro::widgets::nameWidget(*this, title);
    std::int64_t totalCents = 0;
    try {
        totalCents = sliceTotalCents(slices);
    } catch (const std::exception&) {
        totalCents = 0;  // the report shows the overflow itself
    }
    // Without a positive total there is no ring and no figure: ring_ and total_ stay unset, which
    // updateFigures() checks for.
    if (totalCents <= 0) {
        auto* empty = Gtk::manage(new Gtk::Label("No category data recorded yet."));
        empty->set_halign(Gtk::ALIGN_CENTER);
        empty->set_valign(Gtk::ALIGN_CENTER);
        pack_start(*empty, true, true);
        show_all_children();
        return;
    }

    auto* heading = Gtk::manage(new Gtk::Label());
    heading->set_markup(span(title, "weight=\"bold\""));
    heading->set_halign(Gtk::ALIGN_START);
    heading->set_ellipsize(Pango::ELLIPSIZE_END);
    pack_start(*heading, false, false);

    auto* square = Gtk::manage(new Gtk::Overlay());
    square->set_halign(Gtk::ALIGN_CENTER);
    square->set_size_request(kCardChartSize, kCardChartSize);
    // The slices are moved into the painter here, so the code below works with totalCents and must
    // not read them again.
    ring_ = Gtk::manage(new DonutChartPainter(std::move(slices), static_cast<double>(totalCents) / 100.0, isDark));
    square->add(*ring_);

    auto* centre = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    centre->set_halign(Gtk::ALIGN_CENTER);
    centre->set_valign(Gtk::ALIGN_CENTER);
    centre->pack_start(*markupLabel(span(caption, std::string("size=\"small\" weight=\"bold\" letter_spacing=\"1024\" "
                                                              "foreground=\"") + kGrey + "\""),
                                    Gtk::ALIGN_CENTER),
                       false, false);
    // The ring is always divided by the sum of its slices, whatever the centre says. With an
    // income of 500.00 and expenses of 300.00 the ring stands for 800.00 while the centre shows
    // the net of 200.00.
    const std::int64_t shownCents = centreFigure ? centreFigure->cents : totalCents;
    // Kept for later updates, which change the amount but not the look. The centre's colour is
    // therefore fixed at build time; a net that changes sign needs a new card, and BodyShape's
    // `rising` brings that about.
    look_ = "size=\"x-large\" weight=\"bold\" font_features=\"tnum\"";
    if (centreFigure) look_ += " foreground=\"" + hexOf(centreFigure->color) + "\"";
    total_ = markupLabel(span(incomeReportMoneyFormat().formatCents(shownCents), look_), Gtk::ALIGN_CENTER);
    kebro::widgets::nameWidget(*total_, title + " total");
    centre->pack_start(*total_, false, false);
    square->add_overlay(*centre);
    pack_start(*square, false, false);
    show_all_children();
}

// Must give the same answer as the constructor's test, with an overflowing sum counting as no
// ring: shapeOf() relies on it to tell whether a card on screen has a ring to update.
bool CategoryBreakdownCard::showsRing(const std::vector<CategorySlice>& slices) {
    try {
        return sliceTotalCents(slices) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

// Sets a label's markup only when it changed: setting the same text again still measures it anew.
void setMarkupIfChanged(Gtk::Label& label, const std::string& markup) {
    // get_label() returns the text with its markup, so it can be compared with what was set;
    // get_text() would return it stripped.
    if (label.get_label() != markup) label.set_markup(markup);
}

}  // namespace

// Expects slices for which showsRing() holds whenever the card has a ring. An overflowing sum then
// cannot arise here, because it would have changed the shape and led to a rebuild.
void CategoryBreakdownCard::updateFigures(std::vector<CategorySlice> slices, std::optional<CentreFigure> centreFigure) {
    if (!ring_ || !total_) return;
    const std::int64_t totalCents = sliceTotalCents(slices);
    const std::int64_t shownCents = centreFigure ? centreFigure->cents : totalCents;
    ring_->update(std::move(slices), static_cast<double>(totalCents) / 100.0, isDark_);
    setMarkupIfChanged(*total_, span(incomeReportMoneyFormat().formatCents(shownCents), look_));
}

// ----------------------------------------------------------------------------------------------

namespace {

// The dot, then 12 pixels, the name, 12 pixels and the amount; 8 pixels above and below.
constexpr int kLineDot = 12;
constexpr int kLineGap = 12;
constexpr int kLineMargin = 8;

}  // namespace

// One widget paints the whole row, in place of a box with a dot and two labels. The text layouts
// are not made here but by measure(), when a size or a drawing is first asked for.
CategoryLine::CategoryLine(Argb colour, std::string name, std::string amountMarkup)
    : colour_(colour), name_(std::move(name)), amountMarkup_(std::move(amountMarkup)) {
    // A category name is the user's own text: shown as plain text, never as markup.
    set_tooltip_text(name_);
    // Read out as the two labels it draws: the name, and the amount as its description.
    kebro::widgets::nameWidget(*this, "category-line-" + name_, name_);
    if (auto accessible = get_accessible()) {
        accessible->set_role(Atk::ROLE_LABEL);
        accessible->set_description(amountText());
    }
}

// Strips the markup for the accessible description. Pango allocates the plain text, so it is
// released with g_free(); when the markup cannot be parsed the result is empty.
std::string CategoryLine::amountText() const {
    char* plain = nullptr;
    if (!pango_parse_markup(amountMarkup_.c_str(), -1, 0, nullptr, &plain, nullptr, nullptr)) return {};
    std::string out = plain ? plain : "";
    g_free(plain);
    return out;
}

// Dropping the layout makes measure() build it from the new markup. A resize is queued rather than
// a mere redraw, because a wider amount changes the row's requested width and leaves less room for
// the name.
void CategoryLine::setAmountMarkup(const std::string& markup) {
    if (markup == amountMarkup_) return;
    amountMarkup_ = markup;
    amountLayout_.reset();
    if (auto accessible = get_accessible()) accessible->set_description(amountText());
    queue_resize();
}

// Builds whichever layout is missing, so each function that uses the layouts calls it first. The
// cast is needed because create_pango_layout() is not const while GTK's size requests are.
void CategoryLine::measure() const {
    auto* self = const_cast<CategoryLine*>(this);
    if (!nameLayout_) {
        nameLayout_ = self->create_pango_layout(name_);
        nameLayout_->set_ellipsize(Pango::ELLIPSIZE_END);
    }
    if (!amountLayout_) {
        amountLayout_ = self->create_pango_layout("");
        amountLayout_->set_markup(amountMarkup_);
    }
}

void CategoryLine::get_preferred_width_vfunc(int& minimum, int& natural) const {
    measure();
    int nameWidth = 0, amountWidth = 0, h = 0;
    // on_draw() limits the width of this same layout. Without lifting the limit, a name cut once
    // would report its cut width as its natural one and the row could not grow back.
    nameLayout_->set_width(-1);
    nameLayout_->get_pixel_size(nameWidth, h);
    amountLayout_->get_pixel_size(amountWidth, h);
    // A label cut with an ellipsis still asks for the room of the ellipsis itself.
    minimum = kLineDot + kLineGap + std::min(nameWidth, 20) + kLineGap + amountWidth;
    // A name of 100 pixels and an amount of 60 ask for 12 + 12 + 100 + 12 + 60 = 196; the minimum
    // counts 20 for the name and comes to 116.
    natural = kLineDot + kLineGap + nameWidth + kLineGap + amountWidth;
}

void CategoryLine::get_preferred_height_vfunc(int& minimum, int& natural) const {
    measure();
    int w = 0, nameHeight = 0, amountHeight = 0;
    nameLayout_->get_pixel_size(w, nameHeight);
    amountLayout_->get_pixel_size(w, amountHeight);
    // The tallest of the dot and the two texts decides: texts 17 pixels high give 16 + 17 = 33,
    // and the row is at least 16 + 12 = 28.
    minimum = natural = 2 * kLineMargin + std::max({kLineDot, nameHeight, amountHeight});
}

// The name is shortened, not wrapped, so the height is the same at each width and the width the
// same at each height.
void CategoryLine::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    get_preferred_height_vfunc(minimum, natural);
}

void CategoryLine::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void CategoryLine::on_style_updated() {
    widgets::PaintedArea::on_style_updated();
    // The font may have changed.
    nameLayout_.reset();
    // The amount's layout carries the old font too. Both are built again at the next measure(),
    // and the resize lets the new text sizes count.
    amountLayout_.reset();
    queue_resize();
}

bool CategoryLine::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    measure();
    const int width = get_allocated_width();
    const double cy = get_allocated_height() / 2.0;
    setSource(cr, colour_);
    cr->arc(kLineDot / 2.0, cy, kLineDot / 2.0, 0, 2 * std::numbers::pi);
    cr->fill();

    // The text colour comes from the style for the current state, so it follows the theme; the dot
    // keeps the category's colour.
    const Gdk::RGBA text = get_style_context()->get_color(get_state_flags());
    cr->set_source_rgba(text.get_red(), text.get_green(), text.get_blue(), text.get_alpha());
    int amountWidth = 0, amountHeight = 0;
    amountLayout_->get_pixel_size(amountWidth, amountHeight);
    // The amount is placed first, flush right, because its width decides how much room the name
    // gets.
    cr->move_to(width - amountWidth, cy - amountHeight / 2.0);
    amountLayout_->show_in_cairo_context(cr);

    const int nameX = kLineDot + kLineGap;
    // In a row of 200 pixels with an amount of 60, the name gets 200 - 60 - 12 - 24 = 104,
    // converted to Pango units. The floor of 0 matters in a very narrow row, since Pango reads a
    // width of -1 as no limit.
    nameLayout_->set_width(std::max(0, width - amountWidth - kLineGap - nameX) * Pango::SCALE);
    int nameWidth = 0, nameHeight = 0;
    nameLayout_->get_pixel_size(nameWidth, nameHeight);
    cr->move_to(nameX, cy - nameHeight / 2.0);
    nameLayout_->show_in_cairo_context(cr);
    return true;
}

namespace {

// The fixed wording of one table. It is read while the panel is built and not kept.
struct SideTexts {
    const char* heading;
    const char* noData;
    const char* totalLine;
    const char* widgetName;
};

// Besides building the panel, it appends its lines and total labels to the caller's lists. The
// lines go in the order of the slices, which updateFigures() relies on when it matches them by
// index.
Gtk::Widget* buildSidePanel(const SideTexts& texts, const std::vector<CategorySlice>& slices, std::int64_t totalCents,
                            Argb color, std::vector<CategoryLine*>& amounts, std::vector<Gtk::Label*>& totals) {
    auto* panel = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    panel->get_style_context()->add_class("kebro-ive-panel");
    // Keeps the panel at its own height at the top, so a short table is not stretched to the
    // length of the one beside it.
    panel->set_valign(Gtk::ALIGN_START);
    kebro::widgets::nameWidget(*panel, texts.widgetName);

    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    head->pack_start(*markupLabel(span(texts.heading, std::string("weight=\"bold\" letter_spacing=\"1536\" foreground=\"") +
                                                          kGrey + "\"")),
                     true, true);
    auto* headTotal = markupLabel(moneyMarkup(totalCents, color), Gtk::ALIGN_END);
    totals.push_back(headTotal);
    head->pack_end(*headTotal, false, false);
    head->set_margin_bottom(16);
    panel->pack_start(*head, false, false);

    // An empty table ends here with one total label, the one in its heading; a filled one
    // registers a second in its last row.
    if (slices.empty()) {
        panel->pack_start(*markupLabel(span(texts.noData, std::string("style=\"italic\" foreground=\"") + kGrey + "\"")),
                          false, false);
        return panel;
    }
    for (const auto& slice : slices) {
        auto* line = Gtk::manage(new CategoryLine(slice.color, slice.label, lineAmountMarkup(slice.cents)));
        amounts.push_back(line);
        panel->pack_start(*line, false, false);
    }

    auto* divider = Gtk::manage(new Gtk::Box());
    divider->get_style_context()->add_class("kebro-ive-divider");
    divider->set_margin_top(16);
    divider->set_margin_bottom(15);
    panel->pack_start(*divider, false, false);

    auto* totalRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    totalRow->pack_start(*markupLabel(span(texts.totalLine, "weight=\"bold\"")), true, true);
    auto* rowTotal = markupLabel(moneyMarkup(totalCents, color), Gtk::ALIGN_END);
    totals.push_back(rowTotal);
    totalRow->pack_end(*rowTotal, false, false);
    panel->pack_start(*totalRow, false, false);
    return panel;
}

}  // namespace

namespace {

// The pointers lead into the vector's elements, so they hold only while that vector lives and does
// not change. Callers keep it in a shared, constant vector next to them.
TransactionRefs refsOf(const std::vector<store::Transaction>& entries) {
    TransactionRefs refs;
    refs.reserve(entries.size());
    for (const auto& e : entries) refs.push_back(&e);
    return refs;
}

}  // namespace

IncomeVsExpensesReport::IncomeVsExpensesReport(bool isDark, std::vector<store::Transaction> transactions,
                                               ProviderScope& scope)
    : IncomeVsExpensesReport(isDark, std::make_shared<const std::vector<store::Transaction>>(std::move(transactions)),
                             {}, scope) {
    // The delegated constructor took ownership with an empty selection. The entries have their
    // final address only now, in source_, so the pointers are taken from there and the report is
    // rendered with them.
    selection_ = refsOf(*source_);
    render();
}

IncomeVsExpensesReport::IncomeVsExpensesReport(bool isDark, std::shared_ptr<const std::vector<store::Transaction>> source,
                                               TransactionRefs selection, ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      scope_(scope),
      isDark_(isDark),
      source_(std::move(source)),
      selection_(std::move(selection)) {
    kebro::widgets::installScreenStyle(kReportCss, "IncomeVsExpensesReport");
    kebro::widgets::nameWidget(*this, "income-vs-expenses-report");
    if (isDark_) get_style_context()->add_class("kebro-ive-dark");
    categoriesWatch_ = scope_.watch(store::categoriesProvider,
                                    [this](const AsyncValue<std::vector<store::Category>>&) { scheduleRender(); });
    // The accounts' types sort the entries; sums come sorted already.
    accountsWatch_ = scope_.watch(store::accountsWithBalancesProvider,
                                  [this](const AsyncValue<std::vector<store::AccountWithBalance>>&) {
                                      if (!sums_) scheduleRender();
                                  });
    // The first render is direct, not on idle, so the report has content as soon as it is
    // constructed.
    render();
}

IncomeVsExpensesReport::~IncomeVsExpensesReport() {
    // The callbacks capture `this`; a provider change or an idle call after destruction would
    // otherwise reach a dead object.
    categoriesWatch_.disconnect();
    accountsWatch_.disconnect();
    renderIdle_.disconnect();
}

void IncomeVsExpensesReport::setTransactions(std::vector<store::Transaction> transactions) {
    auto source = std::make_shared<const std::vector<store::Transaction>>(std::move(transactions));
    // The pointers survive the moves below: moving the shared pointer leaves the vector and its
    // elements where they are.
    TransactionRefs refs = refsOf(*source);
    setTransactions(std::move(source), std::move(refs));
}

void IncomeVsExpensesReport::setTransactions(std::shared_ptr<const std::vector<store::Transaction>> source,
                                             TransactionRefs selection) {
    // The list and the pointers into it are replaced together, since the old pointers may dangle
    // once the old list is released. Clearing sums_ makes analyse() use the entries again.
    source_ = std::move(source);
    selection_ = std::move(selection);
    sums_.reset();
    scheduleRender();
}

void IncomeVsExpensesReport::setFlowSums(std::vector<store::FlowSum> sums) {
    // The caller hands the same sums again after changes that do not touch them: nothing to redraw.
    if (sums_ && *sums_ == sums) return;
    // The entries are let go along with the pointers to them. While sums_ is set, analyse()
    // ignores the selection and changes of the accounts cause no render.
    source_.reset();
    selection_.clear();
    sums_ = std::move(sums);
    scheduleRender();
}

// The style class recolours the panels right away. The ring track and shadows are painted in code
// and need the render; as the theme is part of the shape, that render builds a new body.
void IncomeVsExpensesReport::setDark(bool isDark) {
    if (isDark == isDark_) return;
    isDark_ = isDark;
    if (isDark_) {
        get_style_context()->add_class("kebro-ive-dark");
    } else {
        get_style_context()->remove_class("kebro-ive-dark");
    }
    scheduleRender();
}

// Three cards need 3 × 302 + 2 × 16 = 938 pixels side by side, two tables 2 × 300 + 16 = 616. At
// 800 the cards are stacked and the tables are not. Only crossing one of these limits schedules a
// render, so dragging the window's edge stays cheap.
void IncomeVsExpensesReport::fitWidth(int width) {
    const bool cardsStacked = width < 3 * kCardMinWidth + 2 * kCardGap;
    const bool tablesStacked = width < 2 * kTableMinWidth + kCardGap;
    if (cardsStacked == cardsStacked_ && tablesStacked == tablesStacked_) return;
    cardsStacked_ = cardsStacked;
    tablesStacked_ = tablesStacked;
    scheduleRender();
}

void IncomeVsExpensesReport::flush() {
    // Does nothing unless a render is pending; render() itself cancels the idle call, so the work
    // is not done twice.
    if (renderIdle_.connected()) render();
}

void IncomeVsExpensesReport::scheduleRender() {
    // Several changes before the next idle moment share one render, which reads the state as it is
    // by then.
    if (renderIdle_.connected()) return;
    renderIdle_ = Glib::signal_idle().connect([this] {
        guarded("IncomeVsExpensesReport", [this] { render(); });
        // Returning false ends the idle source after one run.
        return false;
    });
}

void IncomeVsExpensesReport::showContent(std::unique_ptr<Gtk::Widget> content) {
    // The old content must leave the box before the assignment below, which destroys it.
    if (content_) remove(*content_);
    content_ = std::move(content);
    pack_start(*content_, true, true);
    content_->show_all();
}

void IncomeVsExpensesReport::render() {
    // render() is also called directly, by flush() and the constructors, and an idle call still
    // pending would only repeat it.
    renderIdle_.disconnect();
    const auto& categories = scope_.read(store::categoriesProvider);
    if (categories.isLoading()) {
        analysis_.reset();
        // showContent() is about to destroy the body that figures_ points into. Without a shape
        // the next successful render builds a new body instead of updating those widgets.
        shownShape_.reset();
        auto spinner = std::make_unique<Gtk::Spinner>();
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->set_valign(Gtk::ALIGN_CENTER);
        spinner->set_size_request(32, 32);
        spinner->start();
        showContent(std::move(spinner));
        return;
    }
    if (categories.hasError()) {
        analysis_.reset();
        shownShape_.reset();
        // When the categories failed to load, the report takes up no room and shows no message of
        // its own.
        auto empty = std::make_unique<Gtk::Box>();
        empty->set_size_request(0, 0);
        showContent(std::move(empty));
        return;
    }
    std::optional<IncomeVsExpensesAnalysis> next;
    std::string failure;
    // The net is computed here just to bring out an overflow inside the try: shapeOf(),
    // updateFigures() and the body builder call netCents() again where nothing catches it.
    try {
        next = analyse(categories.value());
        (void)next->netCents();
    } catch (const std::exception& e) {
        next.reset();
        failure = describeError(e);
    }
    analysis_ = std::move(next);
    // A write usually moves figures, not lines: the widgets on screen take the new figures, which
    // is a small part of building and laying out the whole body again.
    if (analysis_ && shownShape_ && *shownShape_ == shapeOf(*analysis_)) {
        updateFigures(*analysis_);
        return;
    }
    // Reached when there is no body to update, when the shape changed or when the analysis failed.
    // In the last case analysis_ is empty and the builder shows the failure text instead.
    showContent(buildIncomeVsExpensesBody(failure));
}

IncomeVsExpensesAnalysis IncomeVsExpensesReport::analyse(const std::vector<store::Category>& categories) const {
    FlowIndex index;
    for (const auto& c : categories) index.addCategory(c);
    // Without a list of accounts (loading, or failed) entries without a category are sorted as if
    // their accounts had no type.
    if (!sums_) {
        if (const auto* accounts = scope_.read(store::accountsWithBalancesProvider).valueOrNull()) {
            for (const auto& a : *accounts) index.addAccount(a.account);
        }
    }
    // Ready sums carry their flow already, so for them the index needs no accounts, just the
    // categories that give names and colours.
    return sums_ ? analyseFlowSums(*sums_, index) : analyseIncomeVsExpenses(selection_, index);
}

// Collects what updateFigures() cannot change: layout, theme, sign of the net, which cards have
// rings, and the labels and colours of the lines in order. If Rent rises from 200 to 350 and
// passes Food at 300, the order differs and the body is rebuilt.
IncomeVsExpensesReport::BodyShape IncomeVsExpensesReport::shapeOf(const IncomeVsExpensesAnalysis& a) const {
    BodyShape shape;
    shape.cardsStacked = cardsStacked_;
    shape.tablesStacked = tablesStacked_;
    shape.isDark = isDark_;
    shape.rising = a.netCents() >= 0;
    for (const auto* slices : {&a.summarySlices, &a.incomeSlices, &a.expenseSlices})
        shape.rings.push_back(CategoryBreakdownCard::showsRing(*slices));
    for (const auto& slice : a.incomeSlices) shape.incomeLines.emplace_back(slice.label, slice.color);
    for (const auto& slice : a.expenseSlices) shape.expenseLines.emplace_back(slice.label, slice.color);
    return shape;
}

void IncomeVsExpensesReport::updateFigures(const IncomeVsExpensesAnalysis& a) {
    const std::int64_t netCents = a.netCents();
    // Valid only for a body whose shape equals that of `a`. The cards are addressed by position,
    // summary, income and expenses, in the order the body builder adds them.
    figures_.cards[0]->updateFigures(a.summarySlices, CentreFigure{netCents, netFlowColor(netCents)});
    figures_.cards[1]->updateFigures(a.incomeSlices, std::nullopt);
    figures_.cards[2]->updateFigures(a.expenseSlices, std::nullopt);
    for (std::size_t i = 0; i < a.incomeSlices.size() && i < figures_.incomeAmounts.size(); ++i)
        figures_.incomeAmounts[i]->setAmountMarkup(lineAmountMarkup(a.incomeSlices[i].cents));
    for (std::size_t i = 0; i < a.expenseSlices.size() && i < figures_.expenseAmounts.size(); ++i)
        figures_.expenseAmounts[i]->setAmountMarkup(lineAmountMarkup(a.expenseSlices[i].cents));
    // One loop serves both a filled table with its two totals and an empty one with a single
    // total.
    for (Gtk::Label* total : figures_.incomeTotals) setMarkupIfChanged(*total, moneyMarkup(a.totalIncomeCents, kIncomeGreen));
    for (Gtk::Label* total : figures_.expenseTotals) setMarkupIfChanged(*total, moneyMarkup(a.totalExpensesCents, kExpenseRed));
    if (figures_.net) setMarkupIfChanged(*figures_.net, netMarkup(netCents));
}

std::unique_ptr<Gtk::Widget> IncomeVsExpensesReport::buildIncomeVsExpensesBody(const std::string& failure) {
    // The old pointers are dropped first, because the caller replaces the body they lead into as
    // soon as this function returns.
    figures_ = BodyFigures{};
    shownShape_.reset();
    auto body = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    if (!analysis_) {
        auto* shown = markupLabel(span("Error: " + failure, "foreground=\"#EF4444\""));
        body->pack_start(*shown, false, false);
        // Leaves shownShape_ empty, so the render after a failure builds a full body rather than
        // trying to update the error text.
        return body;
    }
    const IncomeVsExpensesAnalysis& a = *analysis_;
    const std::int64_t netCents = a.netCents();

    auto* cards = Gtk::manage(
        new Gtk::Box(cardsStacked_ ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, kCardGap));
    // Equal shares keep the cards the same size, whether they have a ring or just the note that
    // there is no data.
    cards->set_homogeneous(true);
    figures_.cards.push_back(Gtk::manage(new CategoryBreakdownCard(a.summarySlices, "Income vs Expenses", "NET FLOW",
                                                                   isDark_, CentreFigure{netCents, netFlowColor(netCents)})));
    figures_.cards.push_back(
        Gtk::manage(new CategoryBreakdownCard(a.incomeSlices, "Income Breakdown", "TOTAL INCOME", isDark_)));
    figures_.cards.push_back(
        Gtk::manage(new CategoryBreakdownCard(a.expenseSlices, "Expense Breakdown", "TOTAL EXPENSES", isDark_)));
    // The cards are managed, so the box owns them once packed; figures_ merely refers to them.
    for (auto* card : figures_.cards) cards->pack_start(*card);
    body->pack_start(*cards, false, false);

    auto* tables = Gtk::manage(
        new Gtk::Box(tablesStacked_ ? Gtk::ORIENTATION_VERTICAL : Gtk::ORIENTATION_HORIZONTAL, kCardGap));
    tables->set_homogeneous(true);
    tables->set_margin_top(24);
    tables->pack_start(*buildSidePanel({"INCOME", "No income data for selected period", "Total Revenue", "income-table"},
                                       a.incomeSlices, a.totalIncomeCents, kIncomeGreen, figures_.incomeAmounts,
                                       figures_.incomeTotals));
    tables->pack_start(
        *buildSidePanel({"EXPENSES", "No expense data for selected period", "Total Expenses", "expense-table"},
                        a.expenseSlices, a.totalExpensesCents, kExpenseRed, figures_.expenseAmounts,
                        figures_.expenseTotals));
    body->pack_start(*tables, false, false);

    // A net of exactly 0 counts as rising, in line with netFlowColor() and shapeOf(), so arrow,
    // colour and shape agree.
    const bool rising = netCents >= 0;
    auto* net = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    net->get_style_context()->add_class("kebro-ive-panel");
    net->set_margin_top(16);
    auto* trend = Gtk::manage(new Gtk::Image());
    trend->set_from_icon_name(rising ? "go-up-symbolic" : "go-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    trend->get_style_context()->add_class(rising ? "kebro-ive-trend-up" : "kebro-ive-trend-down");
    kebro::widgets::nameWidget(*trend, rising ? "net-trend-rising" : "net-trend-falling");
    net->pack_start(*trend, false, false);
    auto* netCaption = markupLabel(span("PERIOD NET CASH FLOW (Income - Expenses)", "weight=\"bold\""));
    // The caption gives way in a narrow window, so the amount at the right end stays readable.
    netCaption->set_ellipsize(Pango::ELLIPSIZE_END);
    net->pack_start(*netCaption, true, true);
    figures_.net = markupLabel(netMarkup(netCents), Gtk::ALIGN_END);
    kebro::widgets::nameWidget(*figures_.net, "net-cash-flow");
    net->pack_end(*figures_.net, false, false);
    body->pack_start(*net, false, false);
    // Set last, when figures_ is complete: from here on a render with the same shape may write
    // into these widgets.
    shownShape_ = shapeOf(a);
    return body;
}

}  // namespace kebro::reports
