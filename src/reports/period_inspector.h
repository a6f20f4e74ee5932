#pragma once
// The period inspector, the two faces of the page's focus: the bar in the cash-flow card (which
// period is inspected, a menu of every period, Previous and Next, IN, OUT and NET) and the
// drill-down header on top of the period's card (Previous and Next, the period's label, span and
// count, four tiles and "Close Inspector"). Both are made again on every change of the focus.
#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "reports/periodic_reports_model.h"

namespace kebro::reports {

struct InspectorActions {
    std::function<void(const std::string& periodId)> selectPeriod;
    std::function<void()> resetInspector;
};

// Fills `box` with the inspector bar for the state's focused period.
void buildPeriodInspector(Gtk::Box& box, const PeriodicReportsScreenState& state, const InspectorActions& actions);
// Fills `box` with the drill-down header of the focused period's card.
void buildDrilldownHeader(Gtk::Box& box, const PeriodicReportsScreenState& state, const InspectorActions& actions);

}  // namespace kebro::reports
