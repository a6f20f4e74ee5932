// The statement parser at scale: generated OFX statements of 10,000 to 1,000,000 entries in the
// usual one-tag-a-line SGML, in SGML with a row's tags on one line and in OFX 2 (XML); the XML
// reader against the tag scanner on one OFX 2 file; the peak memory of a parse as a multiple of the
// file; and CSV statements, whose rows all go through the fuzzy duplicate test, against books of
// 100,000 and 1,000,000 entries.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "intake/ofx_qfx_parser.h"
#include "platform/async/task.h"
#include "platform/format.h"
#include "store/books_database.h"
#include "temp_books_file.h"

namespace {

using kebro::runSync;
using kebro::store::BooksDatabase;
using kebro::store::EncryptedConnection;

constexpr const char* kPassword = "bench password";
// In seconds. Stored entries, OFX rows and CSV rows all count from here, so row i of a statement
// falls on the day of entry i in the books.
constexpr std::int64_t kFirstDay = 1'600'000'000;

struct TempBooks : kebro::bench::TempBooksFile {
    TempBooks() : TempBooksFile("kebro-bench-parser-XXXXXX") {}
};

// Books with `entries` entries, ten a day from kFirstDay on, made once per size.
TempBooks& booksWith(int entries) {
    // Lives until the process exits, so benchmarks asking for the same size share one file; the
    // unique_ptr keeps each TempBooks at a fixed address for the references handed out.
    static std::map<int, std::unique_ptr<TempBooks>> made;
    auto& slot = made[entries];
    if (!slot) {
        slot = std::make_unique<TempBooks>();
        BooksDatabase db(EncryptedConnection(kPassword, slot->path));
        const std::string sql =
            "INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
            "destination_account_id, amount, date, payee, fitid) VALUES (?, ?, 1, 5, ?, ?, ?, ?)";
        // One transaction for the whole fill; otherwise SQLite would commit after every insert,
        // which takes far longer at a million rows.
        db.transaction([&] {
            for (int i = 0; i < entries; ++i) {
                // The low id is negative and differs from row to row. Amounts run from 100 to
                // 100,099 (entry 3 gets 211), payees repeat after 500, and the STORED prefix keeps
                // these fitids apart from the F ones in the OFX statements.
                db.customStatement(sql,
                                   {std::int64_t{1}, std::int64_t{-i - 1}, std::int64_t{100 + (i * 37) % 100'000},
                                    std::int64_t{kFirstDay + i * 8640L}, "Payee " + std::to_string(i % 500),
                                    "STORED" + std::to_string(i)},
                                   {});
            }
        });
        db.closeDatabase();
    }
    return *slot;
}

// BM_ParseOfx and BM_OfxPeakMemory cast their second argument to this type, so the order is tied
// to the 0, 1 and 2 in their argument lists.
enum class OfxForm { sgmlLines, sgmlOneLine, xml };

const char* formLabel(OfxForm form) {
    switch (form) {
        case OfxForm::sgmlLines: return "SGML, a tag a line";
        case OfxForm::sgmlOneLine: return "SGML, a row a line";
        case OfxForm::xml: return "OFX 2 (XML)";
    }
    return "";
}

std::string ofxStatement(int rows, OfxForm form) {
    const bool xml = form == OfxForm::xml;
    // Empty for the other two forms, whose rows stay on one line; the newline after a row's
    // closing tag is added in each form.
    const char* sep = form == OfxForm::sgmlLines ? "\n" : "";
    // A leaf's value, closed in XML and left open in SGML.
    const auto leaf = [&](const char* tag, const std::string& value) {
        std::string out = std::string("<") + tag + ">" + value;
        if (xml) out += std::string("</") + tag + ">";
        return out + sep;
    };
    std::string text = xml ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"211\"?>\n<OFX>\n"
                           : "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX>\n";
    text += "<BANKMSGSRSV1><STMTTRNRS><STMTRS>";
    text += sep;
    text += leaf("CURDEF", "USD") + "<BANKACCTFROM>" + sep + leaf("ACCTID", "5550001") + "</BANKACCTFROM>" + sep;
    text += "<BANKTRANLIST>";
    text += sep;
    for (int i = 0; i < rows; ++i) {
        const std::string day = kebro::format::formatDateTimeUtc(kFirstDay + i * 8640L, "yyyyMMdd");
        // Amounts go from -1.25 to -900.25 and start again at row 900, while the FITID stays
        // unique within the statement.
        text += std::string("<STMTTRN>") + sep + leaf("TRNTYPE", "DEBIT") + leaf("DTPOSTED", day) +
                leaf("TRNAMT", "-" + std::to_string(1 + i % 900) + ".25") + leaf("FITID", "F" + std::to_string(i)) +
                leaf("NAME", "Payee " + std::to_string(i % 700)) + leaf("MEMO", "Card purchase") + "</STMTTRN>\n";
    }
    text += "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1>\n</OFX>\n";
    return text;
}

// One generated statement per size and form, made once.
const std::string& ofxText(int rows, OfxForm form) {
    static std::map<std::pair<int, OfxForm>, std::string> made;
    auto& slot = made[{rows, form}];
    // An empty slot means not yet made; a finished statement has at least its header, even with no
    // rows.
    if (slot.empty()) slot = ofxStatement(rows, form);
    return slot;
}

std::string csvStatement(int rows) {
    std::string text = "Date,Description,Amount,Memo\n";
    for (int i = 0; i < rows; ++i) {
        // Date and payee follow the same cycle as the stored entries, but the amount has a formula
        // of its own: row 3 gives -112.13. Starting the cents at 10 keeps them at two digits
        // without padding.
        text += kebro::format::formatDateTimeUtc(kFirstDay + i * 86400L / 10, "MM/dd/yyyy") + ",Payee " +
                std::to_string(i % 500) + ",-" + std::to_string(1 + (i * 37) % 1000) + "." + std::to_string(10 + i % 90) +
                ",memo\n";
    }
    return text;
}

void BM_ParseOfx(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto form = static_cast<OfxForm>(state.range(1));
    TempBooks books;
    BooksDatabase db(EncryptedConnection(kPassword, books.path));
    db.getAllFitids();  // opens the books outside the timing
    const std::string& text = ofxText(rows, form);
    std::size_t parsed = 0;
    for (auto _ : state) {
        // The parse is handed its input by move, so every iteration needs a copy of its own, made
        // while the clock is stopped.
        state.PauseTiming();
        std::string input = text;  // the file as the caller hands it over
        state.ResumeTiming();
        auto result = runSync(kebro::intake::parseStatement(&db, std::move(input)), 600'000);
        parsed = result.size();
    }
    if (parsed != static_cast<std::size_t>(rows)) state.SkipWithError("row count differs");
    // The two flags turn rows per second into time per row, counting the rows once for each
    // iteration: 10,000 rows in 0.02 seconds give 2 microseconds.
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.SetLabel(formLabel(form));
}
BENCHMARK(BM_ParseOfx)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// The two OFX readers on one OFX 2 file: the XML reader (0) and the tag scanner (1).
void BM_OfxReaders(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const bool tags = state.range(1) != 0;
    TempBooks books;
    BooksDatabase db(EncryptedConnection(kPassword, books.path));
    // Read once, ahead of the loop, and shared by pointer, so this query stays out of both
    // readers' timing.
    const auto fitids = std::make_shared<const kebro::intake::StoredFitids>(db.getAllFitids());
    const std::string& text = ofxText(rows, OfxForm::xml);
    std::size_t parsed = 0;
    for (auto _ : state) {
        auto task = tags ? kebro::intake::parseStatementByTagRegex(text, &db, fitids)
                         : kebro::intake::parseStatementXmlDom(text, &db, fitids);
        parsed = runSync(std::move(task), 600'000).size();
    }
    if (parsed != static_cast<std::size_t>(rows)) state.SkipWithError("row count differs");
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.SetLabel(tags ? "tag scanner" : "XML reader");
}
BENCHMARK(BM_OfxReaders)->Args({100'000, 0})->Args({100'000, 1})->Unit(benchmark::kMillisecond)->Iterations(3);

// A line of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The colon keeps a key from matching a longer one that begins alike; stol skips the
        // blanks after it and stops before the unit.
        if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// The peak resident memory a parse adds beyond the file it is handed, as a multiple of the file:
// measured in a child process of its own (its peak reset, freed heap returned first), so one case
// never hides another's peak.
void BM_OfxPeakMemory(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const auto form = static_cast<OfxForm>(state.range(1));
    const std::string& text = ofxText(rows, form);
    // Made and closed before the fork: an SQLite connection must not be carried into a child, so
    // the child opens its own.
    TempBooks books;
    { BooksDatabase(EncryptedConnection(kPassword, books.path)).closeDatabase(); }
    double growthKiB = -1;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            long growth = -1;
            {
                BooksDatabase db(EncryptedConnection(kPassword, books.path));
                db.getAllFitids();
                std::string input = text;
                // The order counts here. Freed pages still resident would be in the baseline and
                // could be reused without raising the peak, so they go back first. The books are
                // open and the input is copied by now, so neither counts as growth.
                malloc_trim(0);
                // Writing 5 sets VmHWM back to the present resident size. The temporary stream
                // closes at the end of the statement, so the write has reached the kernel before
                // the baseline is read.
                std::ofstream("/proc/self/clear_refs") << "5";
                const long before = statusKiB("VmRSS");
                const auto result = runSync(kebro::intake::parseStatement(&db, std::move(input)), 600'000);
                // Stays at -1 on a wrong row count, which the parent reports as a failure.
                if (result.size() == static_cast<std::size_t>(rows)) growth = statusKiB("VmHWM") - before;
            }
            const ssize_t written = write(fds[1], &growth, sizeof growth);
            // _exit runs no destructors or exit handlers, so the child leaves alone the books
            // object it shares with the parent and does not print buffered output a second time.
            _exit(written == sizeof growth ? 0 : 1);
        }
        // With this end open in the parent, a child that died without writing would leave the read
        // below waiting forever; once closed, the read returns 0 and the case is reported as
        // failed.
        close(fds[1]);
        long growth = -1;
        const ssize_t got = read(fds[0], &growth, sizeof growth);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != sizeof growth || growth < 0) {
            state.SkipWithError("the measuring child failed");
            return;
        }
        growthKiB = static_cast<double>(growth);
    }
    state.counters["file_MiB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["peak_MiB"] = growthKiB / 1024;
    // Growth is in KiB and the text in bytes: 204,800 KiB over a 100 MiB file gives 2.
    state.counters["peak_x_file"] = growthKiB * 1024 / static_cast<double>(text.size());
    state.SetLabel(formLabel(form));
}
BENCHMARK(BM_OfxPeakMemory)
    ->ArgsProduct({{100'000, 1'000'000}, {0, 2}})
    ->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ParseCsvAgainstBooks(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    TempBooks& books = booksWith(static_cast<int>(state.range(1)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path));
    db.getAllFitids();
    const std::string text = csvStatement(rows);
    std::size_t duplicates = 0;
    for (auto _ : state) {
        auto result = runSync(kebro::intake::parseStatement(&db, text), 600'000);
        // Set back in each iteration, so the counter shows one parse's duplicates and not the sum
        // of three.
        duplicates = 0;
        for (const auto& r : result) duplicates += r.isDuplicate ? 1 : 0;
    }
    state.counters["duplicates"] = static_cast<double>(duplicates);
}
// Statement rows, then stored entries. At ten a day in both, the statement covers the first tenth
// of the books' days.
BENCHMARK(BM_ParseCsvAgainstBooks)
    ->Args({10'000, 100'000})->Args({100'000, 1'000'000})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// The one read of stored identifiers every parse starts with.
void BM_GetAllFitids(benchmark::State& state) {
    TempBooks& books = booksWith(static_cast<int>(state.range(0)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path));
    // The first call opens the books, which keeps that cost out of the timed reads.
    db.getAllFitids();
    for (auto _ : state) benchmark::DoNotOptimize(db.getAllFitids());
}
BENCHMARK(BM_GetAllFitids)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
