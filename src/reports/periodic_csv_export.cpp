/*
 * Turns a list of periods into CSV text and puts it on disk. The writer builds the whole text in
 * memory first, then fills a temporary file beside the target and renames it over the target as
 * the last step. A single `now` gives both the date in the comment lines and the stamp in the file
 * name. Once the temporary file exists, a failed system call removes it before the error is
 * thrown.
 */
#include "reports/periodic_csv_export.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "reports/periodic_reports_model.h"

namespace kebro::reports {

namespace {

// Doubles inner quotes, so `a "b"` becomes `"a ""b"""`. Commas and line breaks need no change
// inside the outer quotes.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// Exact dollars from cents: "-150.00", "0.00".
std::string centsText(std::int64_t cents) {
    // Negating as unsigned keeps the smallest 64-bit value from overflowing. For -15005 the
    // magnitude is 15005, which gives "-", 150, then the digits 0 and 5: "-150.05".
    const std::uint64_t magnitude =
        cents < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    std::string out = cents < 0 ? "-" : "";
    out += std::to_string(magnitude / 100);
    out += '.';
    out += static_cast<char>('0' + magnitude % 100 / 10);
    out += static_cast<char>('0' + magnitude % 10);
    return out;
}

// Line breaks would split the comment line into lines the file does not mean.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

// Only spaces and ASCII capitals change, so "Month 2024" becomes "month_2024" and the bytes of
// UTF-8 letters stay intact.
std::string lowerUnderscored(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ') {
            out += '_';
        } else {
            out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
    }
    return out;
}

[[noreturn]] void fail(const std::string& what, int error) { throw Error(what + ": " + std::strerror(error)); }

}  // namespace

std::string periodicReportName(ReportIntervalMode mode, int year) {
    return std::string(intervalKindWord(mode)) + " " + std::to_string(year);
}

std::string periodicCsvText(const std::string& ledgerTitle, const std::vector<PeriodSummary>& periods,
                            const std::string& reportName, std::int64_t today) {
    std::string out;
    out += "# Periodic Financial Report: " + oneLine(reportName) + "\n";
    out += "# Account / Ledger: " + oneLine(ledgerTitle) + "\n";
    out += "# Generated: " + format::formatIsoDate(today) + "\n";
    out += "\n";
    out += "Period,Date Range,Start Date,End Date,Inflows,Outflows,Net Cash Flow,Savings Rate %,Transactions,Top Category\n";
    // The columns must keep the order of the header line above. The first category is written as
    // the top one, so the list has to arrive ranked.
    for (const PeriodSummary& p : periods) {
        out += quoted(p.label) + "," + quoted(p.subLabel) + "," + format::formatIsoDate(p.start) + "," +
               format::formatIsoDate(p.end) + "," + centsText(p.inflowCents) + "," + centsText(p.outflowCents) + "," +
               centsText(p.netCents()) + "," + format::formatFixed(p.retentionPercent, 1) + "," +
               std::to_string(p.transactionCount) + "," + quoted(p.categories.empty() ? "None" : p.categories[0].name) +
               "\n";
    }
    return out;
}

std::string periodicCsvFileName(const std::string& reportName, std::int64_t now) {
    return "periodic_report_" + lowerUnderscored(reportName) + "_" + format::formatFileStamp(now) + ".csv";
}

std::string writePeriodicCsv(const std::string& ledgerTitle, const std::vector<PeriodSummary>& periods,
                             const std::string& reportName, std::int64_t now) {
    const std::string text = periodicCsvText(ledgerTitle, periods, reportName, now);
    const std::string dir = paths::join(paths::applicationSupportDirectory(), "exports");
    paths::ensureDirectory(dir);
    const std::string target = paths::join(dir, periodicCsvFileName(reportName, now));

    // The same directory means the same file system, which rename needs. The call below replaces
    // the X's in place, so `temporary` then holds the real name.
    std::string temporary = target + ".XXXXXX";
    const int fd = g_mkstemp_full(temporary.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) fail("Cannot create " + target, errno);
    auto discard = [&](const std::string& what, int error) {
        ::close(fd);
        ::unlink(temporary.c_str());
        fail(what, error);
    };
    std::size_t written = 0;
    // A write may take fewer bytes than asked, so the loop continues from what was accepted and
    // retries after a signal.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            discard("Cannot write " + target, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, so the final name does not point at data that has yet to reach
    // the disk.
    if (::fsync(fd) != 0) discard("Cannot write " + target, errno);
    if (::close(fd) != 0) {
        // Saved first because unlink can overwrite errno. The descriptor is not closed a second
        // time after a failed close, so `discard` is not used here.
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write " + target, error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail("Cannot write " + target, error);
    }
    return target;
}

}  // namespace kebro::reports
