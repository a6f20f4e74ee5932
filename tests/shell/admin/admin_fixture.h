#pragma once
// A private application-support folder with real books (SQLCipher, in WAL mode, kept open as the
// program keeps them), a sidecar manager on the stand-in ledger server, and a backup manager wired
// to both, for the backup, restore, reset and purge tests.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/task.h"
#include "platform/paths.h"
#include "shell/admin/backup_manager.h"
#include "store/books_database.h"
#include "store/sidecar_manager.h"
#include "store/sidecar_test_support.h"
#include "support/test_env.h"

namespace kebro::admin::test {

inline const std::string kMasterPassword = "master pass";

// The file names in a folder, dot files included, sorted.
inline std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline int modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return int(st.st_mode & 07777);
}

inline std::int64_t sizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_size;
}

// Writes an executable script.
inline void writeScript(const std::string& path, const std::string& body) {
    kebro::test::writeFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

class AdminFixture : public ::testing::Test {
protected:
    void SetUp() override {
        support = kebro::test::makeTempDir("support");
        scratch = kebro::test::makeTempDir("scratch");
        sidecarConfig.supportDirectory = [dir = support] { return dir; };
        sidecarConfig.probePort = kebro::test::closedLoopbackPort();
        const int ports = kebro::test::freeLoopbackPortBlock(3);
        sidecarConfig.firstPort = ports;
        sidecarConfig.lastPort = ports + 2;
        sidecarConfig.assetPath = KEBRO_STANDIN_PATH;
        sidecarConfig.executableDirectory = scratch;
        // The stand-in is up at once; the program's own pause after the spawn only slows the tests.
        sidecarConfig.afterSpawnMs = 20;
        sidecar = std::make_unique<SidecarManager>(sidecarConfig);
        openBooks();
    }

    void TearDown() override {
        if (sidecar && sidecar->hasProcess()) runSync(sidecar->stopSidecar(), 10000);
    }

    // (Re)opens the program's books object on the books file with the master password.
    void openBooks(const std::string& password = kMasterPassword) {
        books = std::make_unique<store::BooksDatabase>(store::EncryptedConnection(password, booksPath()));
        books->getAllAccounts();
    }

    BackupConfig backupConfig() {
        BackupConfig c;
        c.supportDirectory = [dir = support] { return dir; };
        c.books = [this] { return books.get(); };
        c.masterPassword = [] { return std::optional<std::string>(kMasterPassword); };
        c.now = [] { return std::int64_t(1700000000); };
        return c;
    }
    BackupManager manager() { return BackupManager(*sidecar, backupConfig()); }

    std::string booksPath() const { return paths::join(support, "sorvane_kebro.sqlite"); }
    std::string ledgerPath() const { return paths::join(paths::join(support, "data"), "0_0.tigerbeetle"); }
    std::string backupsDir() const { return paths::join(support, "backups"); }

    // Records an entry between the first two accounts straight into the books.
    void addEntry(const std::string& payee, std::int64_t cents) {
        static std::int64_t nextLow = 1000;
        auto accounts = books->getAllAccounts();
        books->insert(store::TransactionsCompanion::insert(nextLow++, accounts[0].id, accounts[1].id, cents,
                                                           sql::fromUnixSeconds(1700000000), payee));
    }

    // Every entry of the given books as "payee:cents", sorted.
    static std::vector<std::string> entriesOf(store::BooksDatabase& db) {
        std::vector<std::string> out;
        for (const auto& t : db.allTransactions()) out.push_back(t.payee + ":" + std::to_string(t.amount));
        std::sort(out.begin(), out.end());
        return out;
    }
    // The entries of the books file as a fresh start of the program would see them.
    std::vector<std::string> entriesOnDisk(const std::string& password = kMasterPassword) {
        store::BooksDatabase fresh(store::EncryptedConnection(password, booksPath()));
        auto out = entriesOf(fresh);
        fresh.closeDatabase();
        return out;
    }

    std::string support;
    std::string scratch;
    SidecarConfig sidecarConfig = SidecarConfig::defaults();
    std::unique_ptr<SidecarManager> sidecar;
    std::unique_ptr<store::BooksDatabase> books;
};

}  // namespace kebro::admin::test
