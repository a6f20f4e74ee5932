#pragma once
// The cash-flow chart: one group per period with an inflow and an outflow bar, the net above them
// and a short label below; a legend, and the figures of the group under the pointer. A tap on a
// group focuses its period. Drawn with cairo; the row of groups scrolls sideways when it is wider
// than the card.
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reports/period_engine.h"

namespace kebro::reports {

// What one group shows.
struct BarGroupLook {
    std::string label;  // the short label
    double inflow = 0.0;
    double outflow = 0.0;
    double net = 0.0;
    bool active = false;
    bool hovered = false;
    bool current = false;
    bool dark = false;
    int barWidth = 36;
    int groupWidth = 90;
    double maxValue = 100.0;
};

BarGroupLook barGroupLook(const PeriodSummary& period, std::size_t periodCount, double maxValue);
// Paints a group into a box of groupWidth × kChartPlotHeight at the origin.
void paintBarGroup(const Cairo::RefPtr<Cairo::Context>& cr, const BarGroupLook& look);

class CashFlowChart : public Gtk::Box {
public:
    explicit CashFlowChart(std::function<void(const std::string& periodId)> onPeriodSelected);
    ~CashFlowChart() override;

    void update(const std::vector<PeriodSummary>& periods, const std::optional<std::string>& activePeriodId, bool dark);

    // The hover line's text, while the pointer rests on a group.
    std::optional<std::string> hoverText() const;
    std::size_t groupCount() const { return groups_.size(); }
    Gtk::Widget* group(std::size_t index);

private:
    class BarGroup;
    void enter(std::size_t index);
    void leave(std::size_t index);

    std::function<void(const std::string&)> onPeriodSelected_;
    Gtk::Box topLine_{Gtk::ORIENTATION_HORIZONTAL, 16};
    Gtk::Label hoverLabel_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Label empty_;
    std::vector<std::unique_ptr<BarGroup>> groups_;
    // Id and hover text of each group's period.
    std::vector<std::pair<std::string, std::string>> periodTexts_;
    std::optional<std::string> hoveredId_;
    std::string hoverText_;
};

}  // namespace kebro::reports
