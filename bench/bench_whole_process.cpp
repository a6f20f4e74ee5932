// Whole processes on generated books of 1,000,000 journal entries, timed by the processor time the
// process used (user and system, its threads included), as the kernel counts it:
//   - key_derivation_floor keying one connection and reading the schema in a process that loads
//     SQLCipher alone, as the database shell does: the key derivation's own cost, the floor every
//     opening pays;
//   - whole_process_driver doing the same with the program's library (and GTK under it) loaded: what
//     loading them costs shows as its multiple of the floor;
//   - the driver opening the books with the password and printing every balance, and printing a
//     monthly report for 2024 (from the books' sums, and for comparison from every entry);
//   - the `ledger` command (when installed) on the same entries written as a plain-text journal:
//     `balance`, and a monthly `register` of the income and expense accounts for 2024.
// Each benchmark's time is its processor time; the counters give it as a multiple of the floor, and
// ledger's as a multiple of ours. The books and the journal are removed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/generated_books.h"

extern char** environ;

namespace {

using namespace kebro;

constexpr std::size_t kEntries = 1'000'000;
constexpr int kRuns = 3;

// The generated books, a copy of them for the drivers (this process keeps the books it made open
// to itself), and the same entries as a journal for ledger, in private folders.
struct Books {
    bench::BooksFile file{kEntries};
    std::string folder;
    std::string copy;
    std::string journal;

    Books() {
        gchar* made = g_dir_make_tmp("kebro-whole-XXXXXX", nullptr);
        folder = made;
        g_free(made);
        copy = folder + "/books.sqlite";
        bench::copyFile(file.path(), copy);
        journal = folder + "/books.ledger";
        writeJournal();
    }
    ~Books() {
        for (const char* suffix : {"", "-wal", "-shm", ".lock"}) g_remove((copy + suffix).c_str());
        g_remove(journal.c_str());
        g_rmdir(folder.c_str());
    }

    // Every entry that is not voided, oldest first: the destination takes the amount, the source gives it.
    void writeJournal() const {
        static const std::map<std::string, std::string> roots{
            {"asset", "Assets"}, {"liability", "Liabilities"}, {"equity", "Equity"}, {"income", "Income"}, {"expense", "Expenses"}};
        std::vector<std::string> names;
        for (std::size_t i = 0; i < file.ids().accountTypes.size(); ++i)
            names.push_back(roots.at(file.ids().accountTypes[i]) + ":Account " + std::to_string(i + 1));
        std::FILE* out = std::fopen(journal.c_str(), "w");
        if (out == nullptr) return;
        for (const auto& e : bench::generateEntries(kEntries)) {
            if (e.voided) continue;
            const std::time_t t = static_cast<std::time_t>(e.date);
            std::tm parts{};
            localtime_r(&t, &parts);
            std::fprintf(out, "%04d/%02d/%02d %s\n    %s  $%lld.%02lld\n    %s\n\n", parts.tm_year + 1900, parts.tm_mon + 1,
                         parts.tm_mday, e.payee.c_str(), names[e.destination].c_str(),
                         static_cast<long long>(e.amount / 100), static_cast<long long>(e.amount % 100),
                         names[e.source].c_str());
        }
        std::fclose(out);
    }
};

Books& books() {
    static Books b;
    return b;
}

// Runs `args` with `input` on its standard input and its output thrown away; answers the
// processor seconds it used, none when it could not be run or failed.
std::optional<double> processorSeconds(const std::vector<std::string>& args, const std::string& input) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    if (spawned != 0) {
        close(pipeFds[1]);
        return std::nullopt;
    }
    const std::string line = input + "\n";
    if (!input.empty() && write(pipeFds[1], line.data(), line.size()) < 0) {
        // The process reads nothing: its answer tells.
    }
    close(pipeFds[1]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The least processor time of `runs` runs: what is left when nothing else disturbs the process.
std::optional<double> leastOf(int runs, const std::vector<std::string>& args, const std::string& input) {
    std::optional<double> least;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> s = processorSeconds(args, input);
        if (!s) return std::nullopt;
        least = least ? std::min(*least, *s) : *s;
    }
    return least;
}

std::vector<std::string> driver(const std::string& mode) {
    if (mode == "floor") return {KEBRO_KEY_DERIVATION_FLOOR, books().copy};
    std::vector<std::string> args{KEBRO_WHOLE_PROCESS_DRIVER, mode, books().copy};
    if (mode.rfind("monthly", 0) == 0) args.push_back("2024");
    return args;
}

double keyDerivationSeconds() {
    static const std::optional<double> s = leastOf(kRuns, driver("floor"), bench::kBenchPassword);
    return s.value_or(0);
}

bool ledgerInstalled() {
    gchar* found = g_find_program_in_path("ledger");
    const bool there = found != nullptr;
    g_free(found);
    return there;
}

// `mode` 0: the floor, key derivation alone without the program's libraries; 1: the same in the
// driver; 2: balances; 3: monthly report from sums; 4: the same from every entry.
void BM_WholeProcess(benchmark::State& state) {
    static const char* const modes[] = {"floor", "key", "balances", "monthly", "monthly-entries"};
    const std::string mode = modes[state.range(0)];
    const double key = keyDerivationSeconds();
    std::optional<double> ours;
    for (auto _ : state) {
        ours = leastOf(kRuns, driver(mode), bench::kBenchPassword);
        if (!ours) {
            state.SkipWithError("the driver failed");
            return;
        }
        state.SetIterationTime(*ours);
    }
    state.SetLabel(mode);
    state.counters["cpu_ms"] = *ours * 1000;
    if (key > 0) state.counters["x_key_derivation"] = *ours / key;
    if (mode == "floor" || mode == "key" || mode == "monthly-entries") return;
    if (!ledgerInstalled()) {
        state.SetLabel(mode + " (ledger is not installed)");
        return;
    }
    const std::string& journal = books().journal;
    const std::vector<std::string> ledgerArgs =
        mode == "balances" ? std::vector<std::string>{"ledger", "-f", journal, "balance"}
                           : std::vector<std::string>{"ledger", "-f", journal, "--monthly", "-p", "2024", "register",
                                                      "^Income", "^Expenses"};
    if (const std::optional<double> theirs = leastOf(1, ledgerArgs, "")) {
        state.counters["ledger_cpu_ms"] = *theirs * 1000;
        state.counters["ledger_x_ours"] = *theirs / *ours;
    } else {
        state.SetLabel(mode + " (ledger failed)");
    }
}
BENCHMARK(BM_WholeProcess)->ArgName("floor0_key1_balances2_monthly3_entries4")->DenseRange(0, 4)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
