/*
 * Opens an encrypted books file, by default a new one in a temporary folder, and puts a ledger
 * client and a repository over it. The import code reaches them through the callbacks that
 * services() returns: reads and category or date changes go straight to the database, while a
 * batch of entries goes through the repository, which writes the books and then the ledger. A test
 * replaces a single callback to make one step fail and leaves the others real. The callbacks point
 * into the ImportBooks object, so it must stay in place and outlive them.
 */
#pragma once
// Real keyed books, ledger and repository for the import tests, with posting services over them
// that a test may wrap to inject a failure.
#include <memory>
#include <string>

#include "intake/import_posting.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"
#include "support/test_env.h"

namespace kebro::intake::test {

// A ledger that takes `accept` transfers, then fails every one.
class FailingLedger : public store::TigerBeetleClient {
public:
    explicit FailingLedger(std::size_t accept) : accept_(accept) {}
    Task<bool> executeTransfer(store::LedgerTransfer transfer, store::TransferLine line = store::TransferLine::logged) override {
        // Tested before the decrement, so the unsigned count cannot wrap below zero. With 200
        // accepted, transfer 201 throws and nothing of it reaches the real client.
        if (accept_ == 0) throw Error("ledger down");
        --accept_;
        return store::TigerBeetleClient::executeTransfer(transfer, line);
    }
    // Public so that a test can raise it midway and let the ledger recover.
    std::size_t accept_;
};

struct ImportBooks {
    // New books, or the books file at `existing` (keyed with kPassword), opened and upgraded.
    explicit ImportBooks(std::string existing = kebro::test::makeTempDir("books") + "/sorvane_kebro.sqlite")
        : path(std::move(existing)),
          db(std::make_unique<store::BooksDatabase>(store::EncryptedConnection(kPassword, path))),
          repo(*db, ledger) {}

    static constexpr const char* kPassword = "import";

    std::int64_t account(const std::string& name, const std::string& type = "asset",
                         store::AccountsCompanion others = {}) {
        // The counter drops before use, so the first account gets -101 and the next -102, and no
        // two made here share a ledger id.
        return db->insert(store::AccountsCompanion::insert(--nextLedgerLow, name, type, others));
    }

    ImportPostingServices services() {
        ImportPostingServices s;
        store::BooksDatabase* books = db.get();
        store::DataBridgeRepository* repository = &repo;
        s.allAccounts = [books] { return books->getAllAccounts(); };
        s.storedFitids = [books](std::int64_t accountId) { return books->fitidsOfAccount(accountId); };
        s.markDuplicates = [books](StatementRows& rows, const RowAccount& accountOf,
                                   const std::optional<std::vector<std::size_t>>& indexes) {
            markDuplicatesInAccounts(*books, rows, accountOf, indexes);
        };
        s.recordBatch = [repository](std::vector<store::TransactionsCompanion> entries, store::BatchProgress progress) {
            return repository->recordTransactionBatch(std::move(entries), std::move(progress));
        };
        s.setLastDownloadDate = [books](std::int64_t id, sql::DateTime when) {
            // The companion has just this field set, so the account's other columns keep their
            // values.
            store::AccountsCompanion change;
            change.lastDownloadDate = std::optional<sql::DateTime>(when);
            books->update(change, sql::equals(books->accounts().col("id"), id));
        };
        // Gives the loop a turn instead of sleeping, so an import of many chunks takes no real
        // waiting time.
        s.pause = []() -> Task<void> { co_await yieldToLoop(); };
        s.makeCategories = [books](std::vector<store::TransactionsCompanion>& entries, const NewCategories& made) {
            makeNewCategories(*books, entries, made);
        };
        return s;
    }

    std::vector<store::Transaction> entries() { return db->select(db->transactions()); }

    // The order of these members matters: the path is filled before the database opens it, and the
    // repository, built last over the database and the ledger, is also destroyed first.
    std::string path;
    std::unique_ptr<store::BooksDatabase> db;
    store::TigerBeetleClient ledger;
    store::DataBridgeRepository repo;
    std::int64_t nextLedgerLow = -100;
};

}  // namespace kebro::intake::test
