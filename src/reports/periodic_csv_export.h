#pragma once
// The periodic report as a CSV file under the application-support directory's "exports": three
// comment lines (report, ledger, date), a blank line, the column header and one line per period.
// Money is written from whole cents, so no figure drifts or reads "-0.00".
#include <cstdint>
#include <string>
#include <vector>

#include "reports/period_engine.h"

namespace kebro::reports {

// "Month 2024": the interval word and the year.
std::string periodicReportName(ReportIntervalMode mode, int year);

// The whole file. `today` gives the "# Generated:" date.
std::string periodicCsvText(const std::string& ledgerTitle, const std::vector<PeriodSummary>& periods,
                            const std::string& reportName, std::int64_t today);

// "periodic_report_month_2024_20240315_142501.csv"
std::string periodicCsvFileName(const std::string& reportName, std::int64_t now);

// Writes the file (replacing one of the same name) through a temporary file that is flushed and
// renamed, so a failure never leaves half a report; answers its full path. Throws kebro::Error.
std::string writePeriodicCsv(const std::string& ledgerTitle, const std::vector<PeriodSummary>& periods,
                             const std::string& reportName, std::int64_t now);

}  // namespace kebro::reports
