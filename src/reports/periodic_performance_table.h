#pragma once
// The periodic performance table: one row per period with its money in, out, net, retention and
// count, the focused period highlighted; a tap on a row focuses that period. It collapses to a
// one-line notice. The rows are made again only when the report changes; a new focus only moves
// the highlight. Each line, and the line of column titles, is drawn as one widget: a weekly report
// has 53 lines of seven cells.
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reports/periodic_reports_kit.h"
#include "reports/periodic_reports_model.h"

namespace kebro::reports {

struct PerformanceTableActions {
    std::function<void(const std::string& periodId)> selectPeriod;
    std::function<void()> togglePerformanceTable;
    std::function<void()> expandPerformanceTable;
};

class PeriodicPerformanceTable : public Gtk::Box {
public:
    explicit PeriodicPerformanceTable(PerformanceTableActions actions);
    // `reportChanged`: the periods are new, so the rows are made again.
    void update(const PeriodicReportsScreenState& state, bool reportChanged);

    // For tests: the rows' cells as shown, and which row is highlighted.
    std::vector<std::vector<std::string>> rowTexts() const;
    int highlightedRow() const;
    std::string badgeText() const { return badge_.get_text(); }
    Gtk::Widget* row(std::size_t index);

    class Line;

private:
    struct Row {
        Line* box = nullptr;
        std::vector<std::string> texts;
        std::string periodId;
    };
    void buildRows(const PeriodicReportsScreenState& state);
    void highlight(const std::optional<std::string>& selectedId);

    PerformanceTableActions actions_;
    TapBox headLeft_;
    Gtk::Label badge_;
    Gtk::Button toggle_;
    Gtk::Label toggleText_;
    Gtk::Image toggleIcon_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
    std::vector<Row> rows_;
    // Whether each line's period is the current one (its label then stands out and has a dot).
    std::vector<bool> rowCurrent_;
    int highlighted_ = -1;
    std::optional<bool> builtExpanded_;
};

}  // namespace kebro::reports
