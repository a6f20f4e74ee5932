// An encrypted backup of generated books of 100,000 and 1,000,000 journal entries, and its restore,
// with the real openssl, as the tools screen runs them: the books open in the program's books object,
// without a ledger server and then with one (the stand-in). Besides the time, the counters give the
// longest gap between two ticks of a 10 ms timer on the main loop while the operation ran (how long
// the window could not draw), and, for the backup, how long writing the archive takes when done on
// the main loop in one go (the stall the window had when the archive was written there). Each backup
// starts with a few hundred edited pages in the books' write-ahead log, as after a session's work.
// BM_IdleLoop gives the same gap with nothing to do.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "bench/display_bench.h"
#include "bench/generated_books.h"
#include "platform/async/task.h"
#include "platform/paths.h"
#include "platform/zip.h"
#include "shell/admin/backup_manager.h"
#include "store/books_database.h"
#include "store/sidecar_manager.h"

namespace {

using namespace kebro;

constexpr const char* kVaultPassword = "vault password";

// The private folder of this run; HOME, XDG_DATA_HOME and TMPDIR point into it.
std::string& privateRoot() {
    static std::string root;
    return root;
}

std::string makePrivateRoot() {
    gchar* made = g_dir_make_tmp("kebro-bench-XXXXXX", nullptr);
    privateRoot() = made;
    g_free(made);
    g_setenv("HOME", privateRoot().c_str(), TRUE);
    g_setenv("XDG_DATA_HOME", (privateRoot() + "/data").c_str(), TRUE);
    g_setenv("TMPDIR", privateRoot().c_str(), TRUE);
    return privateRoot();
}

const bench::BooksFile& generated(int entries) {
    static std::map<int, std::unique_ptr<bench::BooksFile>> made;
    auto& slot = made[entries];
    if (!slot) slot = std::make_unique<bench::BooksFile>(static_cast<std::size_t>(entries));
    return *slot;
}

// Records the longest gap between two ticks of a 10 ms timer while it lives.
class LoopWatch {
public:
    LoopWatch() : last_(now()) { source_ = g_timeout_add(10, &LoopWatch::tick, this); }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;
    ~LoopWatch() { g_source_remove(source_); }
    // The longest gap so far, the one still open included.
    double longestGapMs() const { return std::max(longest_, now() - last_); }

private:
    static double now() { return static_cast<double>(g_get_monotonic_time()) / 1000.0; }
    static gboolean tick(gpointer data) {
        auto* self = static_cast<LoopWatch*>(data);
        const double t = now();
        self->longest_ = std::max(self->longest_, t - self->last_);
        self->last_ = t;
        return G_SOURCE_CONTINUE;
    }

    double last_;
    double longest_ = 0;
    guint source_ = 0;
};

// The support folder with a copy of the generated books, the program's books object open on it, and
// a backup manager over both.
struct Vault {
    explicit Vault(int entries, SidecarConfig ledger = SidecarConfig::defaults())
        : support(paths::join(privateRoot(), "support-" + std::to_string(entries))),
          sidecar(withSupport(std::move(ledger), support)) {
        paths::ensureDirectory(support, 0700);
        booksPath = paths::join(support, store::kBooksFileName);
        bench::copyFile(generated(entries).path(), booksPath);
        // Books the program has used are on disk, not a fresh copy still waiting in the page cache,
        // which the backup's first checkpoint would have to write out.
        const int fd = ::open(booksPath.c_str(), O_RDONLY);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
        openBooks();
    }
    void openBooks() {
        books = std::make_unique<store::BooksDatabase>(store::EncryptedConnection(bench::kBenchPassword, booksPath));
        books->getAllAccounts();
    }
    // Books in use hold the session's latest edits in their write-ahead log, which a backup folds in
    // first: one entry in 2,500 edited, a few hundred pages at 1M entries.
    void editSome() {
        books->customStatement("UPDATE transactions SET memo = 'edited before the backup' WHERE id % 2500 = 0;", {},
                               {"transactions"});
    }
    admin::BackupManager manager() {
        admin::BackupConfig c;
        c.supportDirectory = [dir = support] { return dir; };
        c.books = [this] { return books.get(); };
        c.masterPassword = [] { return std::optional<std::string>(bench::kBenchPassword); };
        c.now = [] { return std::int64_t(1700000000); };
        return admin::BackupManager(sidecar, c);
    }

    static SidecarConfig withSupport(SidecarConfig config, const std::string& support) {
        config.supportDirectory = [support] { return support; };
        return config;
    }

    std::string support;
    std::string booksPath;
    SidecarManager sidecar;
    std::unique_ptr<store::BooksDatabase> books;
};

// The same watch over an idle main loop for a second: on a busy machine the loop waits its turn for
// a core too, and this is the part of the gaps above that no backup causes.
void BM_IdleLoop(benchmark::State& state) {
    double longestGap = 0;
    for (auto _ : state) {
        LoopWatch watch;
        bench::spinUntil([] { return false; }, 1000);
        longestGap = std::max(longestGap, watch.longestGapMs());
    }
    state.counters["longest_loop_gap_ms"] = longestGap;
}
BENCHMARK(BM_IdleLoop)->Unit(benchmark::kMillisecond)->Iterations(3);

void vaultSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("entries")->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
}

// Backs the vault up once per iteration, timing it and watching the main loop's gaps.
void timeBackups(benchmark::State& state, Vault& vault) {
    double longestGap = 0;
    for (auto _ : state) {
        vault.editSome();
        LoopWatch watch;
        const auto started = std::chrono::steady_clock::now();
        runSync(vault.manager().createBackup(kVaultPassword), 600000);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        longestGap = std::max(longestGap, watch.longestGapMs());
    }
    state.counters["longest_loop_gap_ms"] = longestGap;
}

void BM_Backup(benchmark::State& state) {
    Vault vault(static_cast<int>(state.range(0)));
    timeBackups(state, vault);

    // The same archive written on this thread, as a measure of the stall it replaces.
    const std::string plain = paths::join(vault.support, "plain.zip");
    const auto started = std::chrono::steady_clock::now();
    zip::writeArchive(plain, {{admin::kBooksEntryName, vault.booksPath, true}});
    state.counters["zip_on_loop_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    g_remove(plain.c_str());
}
BENCHMARK(BM_Backup)->Apply(vaultSizes);

// A port nothing listens on: bound once at the kernel's choice, then released.
int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}

// The backup as the running program makes it, with the ledger server (the stand-in) running: the
// server is stopped for the file work and started again after, and its restart counts in the gap.
void BM_BackupWithLedgerServer(benchmark::State& state) {
    SidecarConfig ledger = SidecarConfig::defaults();
    ledger.assetPath = KEBRO_STANDIN_PATH;
    ledger.probePort = closedLoopbackPort();
    Vault vault(static_cast<int>(state.range(0)), ledger);
    runSync(vault.sidecar.startSidecar(), 60000);
    timeBackups(state, vault);
    if (!vault.sidecar.hasProcess()) state.SkipWithError("the ledger server did not start again");
    runSync(vault.sidecar.stopSidecar(), 60000);
}
BENCHMARK(BM_BackupWithLedgerServer)->Apply(vaultSizes);

void BM_Restore(benchmark::State& state) {
    Vault vault(static_cast<int>(state.range(0)));
    const std::string backup = runSync(vault.manager().createBackup(kVaultPassword), 600000);
    double longestGap = 0;
    for (auto _ : state) {
        if (!vault.books->isOpen()) vault.openBooks();
        LoopWatch watch;
        const auto started = std::chrono::steady_clock::now();
        runSync(vault.manager().restoreBackup(backup, kVaultPassword), 600000);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        longestGap = std::max(longestGap, watch.longestGapMs());
    }
    state.counters["longest_loop_gap_ms"] = longestGap;
}
BENCHMARK(BM_Restore)->Apply(vaultSizes);

}  // namespace

int main(int argc, char** argv) {
    const std::string root = makePrivateRoot();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::removeFolder(root);
    return 0;
}
