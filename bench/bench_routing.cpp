// The routing directory at scale: the real FedACH directory (when the shared corpus is there) read
// and stored, a generated directory of 182,000 lines, and the local lookup among 182,000 stored rows.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "accounts/fedach_directory_import.h"
#include "accounts/routing_number_lookup_service.h"
#include "store/books_database.h"

namespace {

using kebro::accounts::parseFedAchDirectory;
using kebro::accounts::RoutingNumberLookupService;
using kebro::store::BooksDatabase;
using kebro::store::EncryptedConnection;

constexpr int kGeneratedLines = 182000;
const std::string kRealDirectory = "/work/shared/corpus/fedach/FedACHdir.txt";

// A private folder for one benchmark. g_rmdir removes just an empty directory, so a file of
// another name written here must be added to the destructor's list, or the folder stays behind.
struct TempDir {
    std::string dir;
    TempDir() {
        gchar* made = g_dir_make_tmp("kebro-bench-routing-XXXXXX", nullptr);
        dir = made;
        g_free(made);
    }
    ~TempDir() {
        for (const char* name : {"/books.sqlite", "/books.sqlite-wal", "/books.sqlite-shm", "/books.sqlite.lock", "/FedACHdir.txt"})
            g_remove((dir + name).c_str());
        g_rmdir(dir.c_str());
    }
};

// A routing number with a valid checksum made from a counter.
std::string routingNumberOf(int n) {
    char eight[9];
    std::snprintf(eight, sizeof eight, "%08d", n % 100000000);
    const int w[] = {3, 7, 1, 3, 7, 1, 3, 7};
    int sum = 0;
    for (int i = 0; i < 8; ++i) sum += w[i] * (eight[i] - '0');
    // The check digit brings the weighted sum up to a multiple of ten. For n = 1 the digits
    // 00000001 weigh 7 and get a 3, giving 000000013; the outer remainder turns 10 into 0 when the
    // sum already ends in 0, as it does for n = 0.
    return std::string(eight) + char('0' + (10 - sum % 10) % 10);
}

std::string generatedDirectory(int lines) {
    std::string text;
    text.reserve(std::size_t(lines) * 156);
    for (int i = 0; i < lines; ++i) {
        // Fixed-width columns: each replace below puts in as many characters as it takes out, so
        // the line stays 155 long. The longest name has 31 characters and ends before offset 66,
        // short of the address at 71.
        std::string line(155, ' ');
        const std::string rn = routingNumberOf(i);
        const std::string name = "FIRST STATE BANK OF TOWN " + std::to_string(i);
        line.replace(0, 9, rn);
        line.replace(35, name.size(), name);
        line.replace(71, 20, "100 MAIN STREET EAST");
        line.replace(107, 11, "SPRINGFIELD");
        line.replace(127, 7, "IL62701");
        line.replace(138, 10, "2175550100");
        text += line;
        text += '\n';
    }
    return text;
}

void writeFile(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// On Linux ru_maxrss is the process's high-water mark in kilobytes and does not fall when memory
// is freed, so the difference of two readings shows how far the peak rose in between.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void storeFile(benchmark::State& state, const std::string& path) {
    for (auto _ : state) {
        state.PauseTiming();
        // New books for each iteration, so that no import finds the rows of an earlier one.
        TempDir books;
        {
            BooksDatabase db(EncryptedConnection("bench", books.dir + "/books.sqlite"));
            db.getAllAccounts();  // opens and creates the books outside the timing
            state.ResumeTiming();
            benchmark::DoNotOptimize(parseFedAchDirectory(path, db));
            // The clock stops before the block ends, which leaves the destruction of db outside
            // the timing and puts it ahead of the folder's removal.
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
}

void BM_RealDirectoryParsedAndStored(benchmark::State& state) {
    if (!g_file_test(kRealDirectory.c_str(), G_FILE_TEST_IS_REGULAR)) {
        state.SkipWithError("the shared FedACH corpus is not on this machine");
        return;
    }
    storeFile(state, kRealDirectory);
}
BENCHMARK(BM_RealDirectoryParsedAndStored)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GeneratedDirectoryParsedAndStored(benchmark::State& state) {
    TempDir source;
    const std::string path = source.dir + "/FedACHdir.txt";
    const std::string text = generatedDirectory(kGeneratedLines);
    writeFile(path, text);
    // Read after the text has been built and written, so the counter leaves out what generating it
    // took.
    const long before = peakRssKb();
    storeFile(state, path);
    state.counters["file_MB"] = double(text.size()) / 1e6;
    state.counters["peak_growth_MB"] = double(peakRssKb() - before) / 1e3;
}
BENCHMARK(BM_GeneratedDirectoryParsedAndStored)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LocalLookupAmong182kRows(benchmark::State& state) {
    TempDir books;
    const std::string path = books.dir + "/FedACHdir.txt";
    writeFile(path, generatedDirectory(kGeneratedLines));
    BooksDatabase db(EncryptedConnection("bench", books.dir + "/books.sqlite"));
    parseFedAchDirectory(path, db);
    int i = 0;
    // The stride spreads neighbouring lookups over the table: iterations 0, 1 and 23 ask for rows
    // 0, 7919 and 137 (182,137 less 182,000).
    for (auto _ : state) benchmark::DoNotOptimize(RoutingNumberLookupService::lookupRoutingNumber(routingNumberOf(i++ * 7919 % kGeneratedLines), db));
}
BENCHMARK(BM_LocalLookupAmong182kRows)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
