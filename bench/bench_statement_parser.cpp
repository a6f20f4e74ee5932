// The statement parser at scale: generated OFX SGML with statement identifiers of 10,000 to
// 1,000,000 entries, once in the form the XML reader takes (leaf tags on one line) and once in the
// usual one-tag-a-line form only the tag reader takes; and CSV statements, whose rows all go through
// the fuzzy duplicate test, against books of 100,000 and 1,000,000 entries.
#include <benchmark/benchmark.h>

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
constexpr std::int64_t kFirstDay = 1'600'000'000;

struct TempBooks : kebro::bench::TempBooksFile {
    TempBooks() : TempBooksFile("kebro-bench-parser-XXXXXX") {}
};

// Books with `entries` entries, ten a day from kFirstDay on, made once per size.
TempBooks& booksWith(int entries) {
    static std::map<int, std::unique_ptr<TempBooks>> made;
    auto& slot = made[entries];
    if (!slot) {
        slot = std::make_unique<TempBooks>();
        BooksDatabase db(EncryptedConnection(kPassword, slot->path));
        const std::string sql =
            "INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
            "destination_account_id, amount, date, payee, fitid) VALUES (?, ?, 1, 5, ?, ?, ?, ?)";
        db.transaction([&] {
            for (int i = 0; i < entries; ++i) {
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

std::string ofxStatement(int rows, bool oneLine) {
    const char* sep = oneLine ? "" : "\n";
    std::string text = "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX>";
    text += sep;
    text += "<BANKMSGSRSV1><STMTTRNRS><STMTRS><BANKTRANLIST>";
    text += sep;
    for (int i = 0; i < rows; ++i) {
        const std::string day = kebro::format::formatDateTimeUtc(kFirstDay + i * 8640L, "yyyyMMdd");
        text += std::string("<STMTTRN>") + sep + "<TRNTYPE>DEBIT" + sep + "<DTPOSTED>" + day + sep + "<TRNAMT>-" +
                std::to_string(1 + i % 900) + ".25" + sep + "<FITID>F" + std::to_string(i) + sep + "<NAME>Payee " +
                std::to_string(i % 700) + sep + "<MEMO>Card purchase" + sep + "</STMTTRN>" + sep;
    }
    text += "</BANKTRANLIST></STMTRS></STMTTRNRS></BANKMSGSRSV1>";
    text += sep;
    text += "</OFX>\n";
    return text;
}

std::string csvStatement(int rows) {
    std::string text = "Date,Description,Amount,Memo\n";
    for (int i = 0; i < rows; ++i) {
        text += kebro::format::formatDateTimeUtc(kFirstDay + i * 86400L / 10, "MM/dd/yyyy") + ",Payee " +
                std::to_string(i % 500) + ",-" + std::to_string(1 + (i * 37) % 1000) + "." + std::to_string(10 + i % 90) +
                ",memo\n";
    }
    return text;
}

void BM_ParseOfx(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const bool oneLine = state.range(1) != 0;
    TempBooks books;
    BooksDatabase db(EncryptedConnection(kPassword, books.path));
    db.getAllFitids();  // opens the books outside the timing
    const std::string text = ofxStatement(rows, oneLine);
    std::size_t parsed = 0;
    for (auto _ : state) {
        auto result = runSync(kebro::intake::parseStatement(&db, text), 600'000);
        parsed = result.size();
    }
    if (parsed != static_cast<std::size_t>(rows)) state.SkipWithError("row count differs");
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    state.SetLabel(oneLine ? "XML reader" : "tag reader");
}
BENCHMARK(BM_ParseOfx)
    ->Args({10'000, 1})->Args({100'000, 1})->Args({1'000'000, 1})
    ->Args({10'000, 0})->Args({100'000, 0})->Args({1'000'000, 0})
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
        duplicates = 0;
        for (const auto& r : result) duplicates += r.isDuplicate ? 1 : 0;
    }
    state.counters["duplicates"] = static_cast<double>(duplicates);
}
BENCHMARK(BM_ParseCsvAgainstBooks)
    ->Args({10'000, 100'000})->Args({100'000, 1'000'000})
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// The one read of stored identifiers every parse starts with.
void BM_GetAllFitids(benchmark::State& state) {
    TempBooks& books = booksWith(static_cast<int>(state.range(0)));
    BooksDatabase db(EncryptedConnection(kPassword, books.path));
    db.getAllFitids();
    for (auto _ : state) benchmark::DoNotOptimize(db.getAllFitids());
}
BENCHMARK(BM_GetAllFitids)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
