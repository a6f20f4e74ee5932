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

Gtk::Align alignOf(std::size_t column) {
    if (column < 2) return Gtk::ALIGN_START;
    return column == 6 ? Gtk::ALIGN_CENTER : Gtk::ALIGN_END;
}

// A line of seven cells in columns of 3:3:2:2:2:2:1.
Gtk::Grid* columnsGrid(const std::vector<Gtk::Widget*>& cells) {
    auto* grid = Gtk::manage(new Gtk::Grid());
    grid->set_column_homogeneous(true);
    grid->set_column_spacing(8);
    int left = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        cells[i]->set_hexpand(true);
        grid->attach(*cells[i], left, 0, kColumns[i].second, 1);
        left += kColumns[i].second;
    }
    return grid;
}

std::string money(double dollars) { return periodicReportsDollarFormat().format(dollars); }

}  // namespace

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

void PeriodicPerformanceTable::update(const PeriodicReportsScreenState& state, bool reportChanged) {
    const std::size_t n = state.report().periods.size();
    const bool expanded = state.tableExpanded();
    badge_.set_text(expanded ? std::to_string(n) + " Intervals in " + std::to_string(state.selectedYear())
                             : std::to_string(n) + " intervals");
    toggleText_.set_text(expanded ? "Hide Table" : "Expand (" + std::to_string(n) + ")");
    toggleIcon_.set_from_icon_name(expanded ? "pan-up-symbolic" : "pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);

    if (reportChanged || builtExpanded_ != expanded) {
        clearBox(body_);
        rows_.clear();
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
            line->pack_end(*iconImage("go-next-symbolic", 16), false, false);
            line->pack_end(*more, false, false);
            notice->add(*line);
            nameWidget(*notice, "performance-table-collapsed");
            body_.pack_start(*notice, false, false);
        }
        builtExpanded_ = expanded;
        body_.show_all();
    }
    const PeriodSummary* selected = state.selectedPeriod();
    highlight(selected ? std::optional<std::string>(selected->id) : std::nullopt);
}

void PeriodicPerformanceTable::buildRows(const PeriodicReportsScreenState& state) {
    auto* divider = Gtk::manage(new Gtk::Box());
    divider->get_style_context()->add_class("kebro-prp-divider");
    body_.pack_start(*divider, false, false);

    std::vector<Gtk::Widget*> titles;
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        auto* t = markupLabel("<span size=\"small\" weight=\"bold\">" + escapeMarkup(kColumns[i].first) + "</span>",
                              alignOf(i));
        t->get_style_context()->add_class("kebro-prp-muted");
        titles.push_back(t);
    }
    auto* headRow = columnsGrid(titles);
    headRow->get_style_context()->add_class("kebro-prp-head-row");
    body_.pack_start(*headRow, false, false);

    const auto& periods = state.report().periods;
    for (std::size_t i = 0; i < periods.size(); ++i) {
        const PeriodSummary& p = periods[i];
        Row row;
        row.periodId = p.id;
        row.isCurrent = p.isCurrent;

        auto* labelCell = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
        if (p.isCurrent) labelCell->pack_start(*Gtk::manage(new ColorDot(0xFF10B981, 7)), false, false);
        row.label = Gtk::manage(new Gtk::Label(p.label));
        row.label->set_ellipsize(Pango::ELLIPSIZE_END);
        row.label->set_halign(Gtk::ALIGN_START);
        labelCell->pack_start(*row.label, true, true);

        auto figure = [](const std::string& text, const char* colourClass, Gtk::Align align) {
            auto* l = markupLabel("<span font_features=\"tnum\">" + escapeMarkup(text) + "</span>", align);
            if (colourClass) l->get_style_context()->add_class(colourClass);
            return l;
        };
        auto* span = styledLabel(p.subLabel, "kebro-prp-muted");
        span->set_ellipsize(Pango::ELLIPSIZE_END);
        std::vector<Gtk::Label*> cells{
            span,
            figure(money(p.inflow), "kebro-prp-green", Gtk::ALIGN_END),
            figure(money(p.outflow), "kebro-prp-red", Gtk::ALIGN_END),
            figure(money(p.net), p.netCents() >= 0 ? "kebro-prp-green" : "kebro-prp-red", Gtk::ALIGN_END),
            figure(retentionText(p), p.retentionPercent < 0 ? "kebro-prp-red" : nullptr, Gtk::ALIGN_END),
            figure(std::to_string(p.transactionCount), nullptr, Gtk::ALIGN_CENTER),
        };
        std::vector<Gtk::Widget*> all{labelCell};
        all.insert(all.end(), cells.begin(), cells.end());
        auto* grid = columnsGrid(all);
        grid->get_style_context()->add_class("kebro-prp-row");
        if (i % 2 == 1) grid->get_style_context()->add_class("shaded");

        const std::string id = p.id;
        row.box = Gtk::manage(new TapBox([this, id] {
            if (actions_.selectPeriod) actions_.selectPeriod(id);
        }));
        row.box->add(*grid);
        nameWidget(*row.box, "performance-row-" + p.id);
        row.cells.push_back(row.label);
        row.cells.insert(row.cells.end(), cells.begin(), cells.end());
        rows_.push_back(row);

        if (i > 0) {
            auto* line = Gtk::manage(new Gtk::Box());
            line->get_style_context()->add_class("kebro-prp-divider");
            body_.pack_start(*line, false, false);
        }
        body_.pack_start(*row.box, false, false);
    }
}

void PeriodicPerformanceTable::highlight(const std::optional<std::string>& selectedId) {
    for (Row& row : rows_) {
        const bool selected = selectedId && row.periodId == *selectedId;
        if (auto* grid = row.box->get_child()) setClass(*grid, "selected", selected);
        const bool strong = selected || row.isCurrent;
        const std::string text = escapeMarkup(row.label->get_text());
        row.label->set_markup(strong ? "<b>" + text + "</b>" : "<span weight=\"600\">" + text + "</span>");
        setClass(*row.label, "kebro-prp-accent", strong);
    }
}

std::vector<std::vector<std::string>> PeriodicPerformanceTable::rowTexts() const {
    std::vector<std::vector<std::string>> out;
    for (const Row& row : rows_) {
        std::vector<std::string> texts;
        for (const Gtk::Label* cell : row.cells) texts.push_back(cell->get_text());
        out.push_back(std::move(texts));
    }
    return out;
}

int PeriodicPerformanceTable::highlightedRow() const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Gtk::Widget* grid = rows_[i].box->get_child();
        if (grid && grid->get_style_context()->has_class("selected")) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace kebro::reports
