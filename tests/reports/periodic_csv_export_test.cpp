/*
 * Checks the CSV export of a periodic report: its exact text, the file name made from the report
 * name and the time, and how a file is put in place. The fixture computes a season report from two
 * entries under UTC, and the tests hand its periods to periodicCsvText() or writePeriodicCsv().
 * Written files land in the exports folder, which the tests list to see what was left there.
 */
#include "reports/periodic_csv_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/error.h"
#include "platform/paths.h"
#include "reports/report_fixtures.h"
#include "support/test_env.h"

namespace kebro::reports {
namespace {

using namespace kebro::test;

class PeriodicCsv : public ::testing::Test {
protected:
    // Stays the first member: members are built in the order of declaration, and the entries below
    // already need the zone for their local times.
    ZoneScope zone_{"UTC"};
    std::vector<store::Account> accounts{account(4, "income"), account(10, "asset"), account(14, "expense")};
    // The quotes in the first name force escaping: inside a quoted CSV field each one is doubled.
    std::vector<store::Category> categories{category(1, "Pay \"A\" Co", "income"), category(2, "Rent", "expense")};
    std::vector<store::Transaction> entries{
        entryAt(local(2024, 4, 1, 12), 4, 10, 100000, 1),
        entryAt(local(2024, 7, 1, 12), 10, 14, 15000, 2),
    };
    // The report points into the entries member, so it can be read for as long as the fixture
    // lives.
    PeriodicReport seasons() {
        return computePeriodicReport(accounts, categories, entries, {}, ReportIntervalMode::astronomicalSeason,
                                     std::nullopt, 2024, [] { return local(2024, 3, 15, 14, 25, 1); });
    }
    std::string exportsDir() { return paths::join(paths::applicationSupportDirectory(), "exports"); }
};

TEST_F(PeriodicCsv, WholeFile) {
    const std::string text = periodicCsvText("Checking, Main", seasons().periods, "Season 2024", local(2024, 3, 15, 14));
    // The comma in the ledger name stays unquoted because it stands in a comment line, not in a
    // field.
    EXPECT_EQ(text,
              "# Periodic Financial Report: Season 2024\n"
              "# Account / Ledger: Checking, Main\n"
              "# Generated: 2024-03-15\n"
              "\n"
              "Period,Date Range,Start Date,End Date,Inflows,Outflows,Net Cash Flow,Savings Rate %,Transactions,Top Category\n"
              "\"\U0001F331 Spring (Vernal Equinox)\",\"Mar 20 - Jun 20, 2024\",2024-03-20,2024-06-20,1000.00,0.00,1000.00,100.0,1,\"Pay \"\"A\"\" Co\"\n"
              "\"\u2600\uFE0F Summer (Solstice)\",\"Jun 21 - Sep 21, 2024\",2024-06-21,2024-09-21,0.00,150.00,-150.00,0.0,1,\"Rent\"\n"
              "\"\U0001F341 Autumn / Fall (Equinox)\",\"Sep 22 - Dec 20, 2024\",2024-09-22,2024-12-20,0.00,0.00,0.00,0.0,0,\"None\"\n"
              "\"\u2744\uFE0F Winter (Solstice)\",\"Dec 21, 2024 - Mar 19, 2025\",2024-12-21,2025-03-19,0.00,0.00,0.00,0.0,0,\"None\"\n");
    // A line break in a ledger name would split the comment line.
    EXPECT_NE(periodicCsvText("Two\nLines", {}, "Month 2024", 0).find("# Account / Ledger: Two Lines\n"), std::string::npos);
}

TEST_F(PeriodicCsv, FileNameAndReplacementInTheSameSecond) {
    const std::int64_t now = local(2024, 3, 15, 14, 25, 1);
    EXPECT_EQ(periodicCsvFileName(periodicReportName(ReportIntervalMode::quarterly, 2024), now),
              "periodic_report_quarter_2024_20240315_142501.csv");
    const auto report = seasons();
    const std::string first = writePeriodicCsv("A", report.periods, "Season 2024", now);
    // The same name and second give the same path, so this write must replace the first file: one
    // file remains, and it names ledger B.
    const std::string second = writePeriodicCsv("B", report.periods, "Season 2024", now);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, paths::join(exportsDir(), "periodic_report_season_2024_20240315_142501.csv"));
    EXPECT_NE(readFile(second).find("# Account / Ledger: B\n"), std::string::npos);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(exportsDir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(PeriodicCsv, FailedWriteLeavesNothing) {
    // A folder standing where the file should go makes the final rename fail, also for root.
    const std::string blocked = paths::join(exportsDir(), periodicCsvFileName("Season 2024", 0));
    // Also creates the exports folder itself, without which the directory_iterator below would
    // throw.
    std::filesystem::create_directories(paths::join(blocked, "inside"));
    EXPECT_THROW(writePeriodicCsv("A", seasons().periods, "Season 2024", 0), Error);
    for (const auto& e : std::filesystem::directory_iterator(exportsDir())) {
        // Looks for names made of the target path plus a dot and a suffix. The blocking folder has
        // no such suffix and is passed over.
        EXPECT_FALSE(e.path().string().starts_with(blocked + ".")) << "temporary file left: " << e.path();
    }
}

}  // namespace
}  // namespace kebro::reports
