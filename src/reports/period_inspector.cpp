/*
 * Fills two boxes of the periodic reports screen with GTK widgets for the selected period: an
 * inspector with stepping buttons, a period menu and three figure tiles, and a drilldown header
 * with four tiles and a close button. Each build empties its box and draws it again from the
 * screen state, so the widgets show the values of that moment and a new selection appears only
 * after another build. The state is only read here. User choices leave through the callbacks in
 * InspectorActions, which are copied into the signal handlers and run inside guarded().
 */
#include "reports/period_inspector.h"

#include "platform/format.h"
#include "platform/log.h"
#include "reports/period_card_rules.h"
#include "reports/periodic_reports_kit.h"
#include "widgets/widget_names.h"

namespace kebro::reports {
using widgets::nameWidget;

namespace {

// Takes whole cents, so the figures shown come from the integer sums and not from the rounded
// dollar doubles kept beside them.
std::string money(std::int64_t cents) { return periodicReportsDollarFormat().formatCents(cents); }

// The label is managed, so the container it is packed into owns it. An empty extraClass is skipped
// and leaves the plain badge style.
Gtk::Label* badge(const std::string& text, const std::string& extraClass = "") {
    auto* l = styledLabel(text, "kebro-prp-badge");
    if (!extraClass.empty()) l->get_style_context()->add_class(extraClass);
    l->set_valign(Gtk::ALIGN_CENTER);
    return l;
}

// An icon in a tinted circle, the title with an optional badge, the value and an optional note.
Gtk::Box* inspectorTile(const std::string& value, Argb colour, const std::string& iconName, const std::string& title,
                        const std::optional<std::string>& badgeText, const std::optional<std::string>& note) {
    auto* tile = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    tile->get_style_context()->add_class("kebro-prp-notice");
    // The tile is named by its title and the value label by the title plus " value", as in "IN"
    // and "IN value", so titles within one box need to stay distinct for the names to tell tiles
    // apart.
    nameWidget(*tile, title);
    auto* circle = Gtk::manage(new Gtk::Overlay());
    auto* disc = Gtk::manage(new PaintedArea());
    disc->set_size_request(36, 36);
    // Drawing happens after this function has returned, so the colour is captured by value. The
    // arc centred on 18, 18 with radius 18 exactly fills the 36 by 36 area requested above;
    // changing one size means changing the others. Returning true ends the handling of the draw
    // signal here.
    disc->signal_draw().connect([colour](const Cairo::RefPtr<Cairo::Context>& cr) {
        cr->arc(18, 18, 18, 0, 2 * G_PI);
        setSourceArgb(cr, colour, 0.15);
        cr->fill();
        return true;
    });
    circle->add(*disc);
    auto* image = iconImage(iconName, 18);
    image->set_halign(Gtk::ALIGN_CENTER);
    image->set_valign(Gtk::ALIGN_CENTER);
    // As an overlay child the icon is drawn above the disc and centred on it, without adding to
    // the size the disc asks for.
    circle->add_overlay(*image);
    circle->set_valign(Gtk::ALIGN_CENTER);
    tile->pack_start(*circle, false, false);

    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* top = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    // Title, value and note are joined into Pango markup, so each is escaped first; a bare "&" or
    // "<" in one of them would otherwise break the label.
    auto* titleLabel = markupLabel("<span size=\"small\" weight=\"bold\">" + escapeMarkup(title) + "</span>");
    titleLabel->get_style_context()->add_class("kebro-prp-muted");
    top->pack_start(*titleLabel, false, false);
    if (badgeText) top->pack_start(*badge(*badgeText), false, false);
    texts->pack_start(*top, false, false);
    auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    // The tnum feature gives all digits the same width, so amounts keep their alignment from one
    // period to the next.
    auto* valueLabel = markupLabel("<span size=\"large\" weight=\"bold\" font_features=\"tnum\" foreground=\"" +
                                   hexOf(colour) + "\">" + escapeMarkup(value) + "</span>");
    nameWidget(*valueLabel, title + " value");
    line->pack_start(*valueLabel, false, false);
    if (note) {
        auto* noteLabel = markupLabel("<span size=\"small\">" + escapeMarkup(*note) + "</span>");
        noteLabel->get_style_context()->add_class("kebro-prp-muted");
        // Aligned to the bottom so the small note sits low beside the larger value instead of
        // floating at its middle.
        noteLabel->set_valign(Gtk::ALIGN_END);
        line->pack_start(*noteLabel, false, false);
    }
    texts->pack_start(*line, false, false);
    tile->pack_start(*texts, true, true);
    return tile;
}

// A net of exactly zero counts as green; one cent below zero is already amber. The test uses
// cents, so no floating-point remainder can tip it.
Argb netColour(const PeriodSummary& p) { return p.netCents() >= 0 ? kIncomeGreen : kNegativeAmber; }

// Prints no decimals: 40.0 becomes "40%".
std::string wholePercent(double percent) { return format::formatFixed(percent, 0) + "%"; }

// Previous or Next: enabled only with a period to go to.
Gtk::Button* stepButton(const PeriodSummary* target, bool previous, const InspectorActions& actions) {
    auto* button = Gtk::manage(new Gtk::Button());
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    // The text helpers are called with a null target too, at either end of the year or with
    // nothing selected, so they must have wording for a missing neighbour.
    const std::string text = previous ? previousPeriodText(target) : nextPeriodText(target);
    auto* image = iconImage(previous ? "go-previous-symbolic" : "go-next-symbolic", 14);
    auto* label = Gtk::manage(new Gtk::Label(text));
    // A long period label is cut with an ellipsis when space is short, rather than forcing the row
    // wider.
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    // The arrow goes on the outer side: before the text for Previous, after it for Next.
    if (previous) content->pack_start(*image, false, false);
    content->pack_start(*label, true, true);
    if (!previous) content->pack_start(*image, false, false);
    button->add(*content);
    button->get_style_context()->add_class("kebro-prp-outlined");
    nameWidget(*button, text);
    button->set_sensitive(target != nullptr);
    if (target) {
        // The handler keeps copies of the id and the callback, because the summary belongs to the
        // report and may be gone by the time of the click. An empty callback makes the click do
        // nothing.
        const std::string id = target->id;
        auto select = actions.selectPeriod;
        button->signal_clicked().connect([select, id] {
            if (select) guarded("PeriodicReportsScreen", [&] { select(id); });
        });
    }
    return button;
}

// The period menu: every period with its span, a check mark on the focused one.
Gtk::MenuButton* periodMenu(const PeriodicReportsScreenState& state, const InspectorActions& actions) {
    const PeriodSummary* focus = state.selectedPeriod();
    auto* button = Gtk::manage(new Gtk::MenuButton());
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    content->pack_start(*iconImage("x-office-calendar-symbolic", 14), false, false);
    content->pack_start(*Gtk::manage(new Gtk::Label(focus ? focus->label : "Choose Period")), false, false);
    content->pack_start(*iconImage("pan-down-symbolic", 14), false, false);
    button->add(*content);
    button->set_tooltip_text("Select period from list");
    button->get_style_context()->add_class("kebro-prp-outlined");
    nameWidget(*button, "Choose Period");

    auto* menu = Gtk::manage(new Gtk::Menu());
    for (const PeriodSummary& p : state.report().periods) {
        // Periods are matched by id, so ids must be unique within a report. Without a focused
        // period no row is marked.
        const bool chosen = focus && focus->id == p.id;
        auto* item = Gtk::manage(new Gtk::MenuItem());
        auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
        line->pack_start(*iconImage(chosen ? "emblem-ok-symbolic" : "radio-symbolic", 14), false, false);
        // Escaped once for both branches below, since both are passed on as markup. The widget
        // name further down uses the raw label.
        const std::string label = escapeMarkup(p.label);
        line->pack_start(*markupLabel(chosen ? "<b><span foreground=\"#6366F1\">" + label + "</span></b>" : label), false,
                         false);
        auto* span = styledLabel(p.subLabel, "kebro-prp-muted");
        span->set_margin_start(12);
        line->pack_end(*span, false, false);
        item->add(*line);
        nameWidget(*item, p.label);
        // Copied for the same reason as in stepButton: the handler outlives this loop and must not
        // refer to p.
        const std::string id = p.id;
        auto select = actions.selectPeriod;
        item->signal_activate().connect([select, id] {
            if (select) guarded("PeriodicReportsScreen", [&] { select(id); });
        });
        menu->append(*item);
    }
    // The menu is a popup and not a child inside the button, so the show_all() on the surrounding
    // box does not reach its items.
    menu->show_all();
    button->set_popup(*menu);
    return button;
}

}  // namespace

// Works without a selection as well: the heading then asks for a choice, the tiles are left out,
// and the period menu stays available so that a period can be picked.
void buildPeriodInspector(Gtk::Box& box, const PeriodicReportsScreenState& state, const InspectorActions& actions) {
    clearBox(box);
    box.set_spacing(14);
    const PeriodSummary* p = state.selectedPeriod();
    const PeriodCard& card = state.card();

    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* titleLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    auto* title = markupLabel("<b>" + escapeMarkup(p ? "Inspecting: " + p->label : "No Period Selected") + "</b>");
    // A fixed name, unlike the visible text, so the title can be found whichever period is shown.
    nameWidget(*title, "inspector-title");
    titleLine->pack_start(*title, false, false);
    if (p && p->isCurrent) titleLine->pack_start(*badge("CURRENT", "kebro-prp-badge-green"), false, false);
    texts->pack_start(*titleLine, false, false);
    // The count comes from the summary's own field and not from the size of its entry list, which
    // stays empty in a report summed by the books.
    auto* sub = styledLabel(p ? p->subLabel + " \u2022 " + std::to_string(p->transactionCount) + " transactions recorded"
                              : "Select any interval on the chart or dropdown to inspect",
                            "kebro-prp-muted");
    texts->pack_start(*sub, false, false);
    head->pack_start(*texts, true, true);

    auto* steps = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    steps->set_valign(Gtk::ALIGN_CENTER);
    steps->pack_start(*stepButton(card.previousPeriod, true, actions), false, false);
    steps->pack_start(*periodMenu(state, actions), false, false);
    steps->pack_start(*stepButton(card.nextPeriod, false, actions), false, false);
    head->pack_end(*steps, false, false);
    box.pack_start(*head, false, false);

    if (p) {
        auto* tiles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        // Gives the three tiles equal widths however long their amounts are.
        tiles->set_homogeneous(true);
        tiles->pack_start(*inspectorTile(money(p->inflowCents), kIncomeGreen, "go-down-symbolic", "IN", std::nullopt, std::nullopt));
        tiles->pack_start(*inspectorTile(money(p->outflowCents), kExpenseRed, "go-up-symbolic", "OUT", std::nullopt, std::nullopt));
        tiles->pack_start(*inspectorTile(money(p->netCents()), netColour(*p), "view-continuous-symbolic", "NET",
                                         wholePercent(p->retentionPercent), std::nullopt));
        box.pack_start(*tiles, false, false);
    }
    box.show_all();
}

// Unlike the inspector, this header needs a selected period; without one the box is left empty,
// which also removes what an earlier build had put there.
void buildDrilldownHeader(Gtk::Box& box, const PeriodicReportsScreenState& state, const InspectorActions& actions) {
    clearBox(box);
    box.set_spacing(14);
    const PeriodSummary* p = state.selectedPeriod();
    if (!p) return;
    const PeriodCard& card = state.card();

    auto* head = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    head->pack_start(*stepButton(card.previousPeriod, true, actions), false, false);
    auto* middle = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* captionLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    captionLine->set_halign(Gtk::ALIGN_CENTER);
    auto* chip = badge(p->label);
    nameWidget(*chip, "drilldown-label");
    captionLine->pack_start(*chip, false, false);
    // This literal goes straight into markup without escapeMarkup, so its ampersand is written as
    // an entity by hand.
    auto* caption = markupLabel("<span size=\"small\" weight=\"bold\">ITEMIZED ACTIVITY &amp; DRILLDOWN</span>");
    caption->get_style_context()->add_class("kebro-prp-muted");
    captionLine->pack_start(*caption, false, false);
    if (p->isCurrent) captionLine->pack_start(*badge("CURRENT PERIOD", "kebro-prp-badge-green"), false, false);
    middle->pack_start(*captionLine, false, false);
    middle->pack_start(*styledLabel(p->subLabel + " \u2022 " + std::to_string(p->transactionCount) + " transactions",
                                    "kebro-prp-muted", Gtk::ALIGN_CENTER),
                       false, false);
    // Only the middle part expands, which keeps the two step buttons at the outer edges.
    head->pack_start(*middle, true, true);
    head->pack_start(*stepButton(card.nextPeriod, false, actions), false, false);
    box.pack_start(*head, false, false);

    auto* tiles = Gtk::manage(new Gtk::FlowBox());
    tiles->set_selection_mode(Gtk::SELECTION_NONE);
    tiles->set_homogeneous(true);
    // The four tiles share one row when there is room and wrap as the window narrows, down to two
    // rows of two.
    tiles->set_min_children_per_line(2);
    tiles->set_max_children_per_line(4);
    tiles->set_column_spacing(12);
    tiles->set_row_spacing(12);
    // The amount is the period's own sum, while the count beneath it is taken from the card; the
    // OUTFLOWS tile is split the same way.
    tiles->add(*inspectorTile(money(p->inflowCents), kIncomeGreen, "go-down-symbolic", "INFLOWS", std::nullopt,
                              std::to_string(card.itemInflowCount) + " in"));
    tiles->add(*inspectorTile(money(p->outflowCents), kExpenseRed, "go-up-symbolic", "OUTFLOWS", std::nullopt,
                              std::to_string(card.itemOutflowCount) + " out"));
    tiles->add(*inspectorTile(money(p->netCents()), netColour(*p), "view-continuous-symbolic", "NET CASH FLOW",
                              wholePercent(p->retentionPercent) + " ret", std::nullopt));
    tiles->add(*inspectorTile(money(card.averagePerTransactionCents), kCheckViolet, "view-list-symbolic", "AVG / TXN",
                              std::nullopt, std::nullopt));
    box.pack_start(*tiles, false, false);

    auto* close = Gtk::manage(new Gtk::Button());
    auto* closeContent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    closeContent->pack_start(*iconImage("window-close-symbolic", 14), false, false);
    closeContent->pack_start(*Gtk::manage(new Gtk::Label("Close Inspector")), false, false);
    close->add(*closeContent);
    close->get_style_context()->add_class("kebro-prp-outlined");
    close->set_halign(Gtk::ALIGN_END);
    nameWidget(*close, "Close Inspector");
    // The callback is copied so the button does not depend on the lifetime of actions; an empty
    // one leaves the click without effect.
    auto reset = actions.resetInspector;
    close->signal_clicked().connect([reset] {
        if (reset) guarded("PeriodicReportsScreen", reset);
    });
    box.pack_start(*close, false, false);
    box.show_all();
}

}  // namespace kebro::reports
