#pragma once
// The bulk QIF workspace importer's state and actions: one workspace file, dropped or picked, is
// parsed, its counts shown, and on request its categories, accounts and transactions are written
// into the books, every transaction deduplicated by its import id against the stored statement ids
// and against the ids already seen in the run. A file naming a category the books would refuse (a
// path nested deeper than a category may be, a name too long) is refused as it is read, before
// anything is written. Every record is accounted for in the result: imported, already in the books,
// or left out with its reason. The accounts and categories are written in the commit that holds the
// first entries; a run that posts no entry writes nothing.
//
// What it does not do: it draws nothing and opens no dialog itself; the view lends it the file
// picker. Once the dialog goes, a running import still finishes its writes (and invalidates the
// providers), but touches no state.
//
// States: empty ──file──▶ parsing ──▶ ready ──import──▶ importing ──▶ done
//            ▲  parse failure ┘          ▲                  │ failure (statusText in red)
//            └────────────────────       └──────────────────┘
#include <sigc++/sigc++.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "intake/qif_workspace_parser.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "store/books_database.h"
#include "store/data_bridge_repository.h"

namespace kebro::intake {

inline constexpr std::size_t kBulkQifBatchSize = 100;
// Batches written between two commits of the books.
inline constexpr std::size_t kBulkQifBatchesPerCommit = 50;

// How many transactions pass between two validation updates: total ÷ 40, held to 2..100.
std::size_t bulkQifUpdateInterval(std::size_t total);
// How the records of one run are accounted for: each is posted, or not, for one reason.
struct BulkQifTally {
    std::size_t imported = 0;
    // Stored by an earlier import, or repeated within the file.
    std::size_t duplicates = 0;
    // Their date or amount could not be read.
    std::size_t unreadable = 0;
    std::size_t zeroAmount = 0;
    // Records of an investment account, which this import does not read.
    std::size_t investment = 0;
};
// What a finished run says: "Successfully imported …" only when it posted an entry.
std::string bulkQifResultText(const BulkQifTally& tally);

// What a failed import says: the reason, and how many transactions it kept in the books (a run of
// the same file adds only the others, since stored ones are skipped).
std::string bulkQifFailureText(const std::string& failure, std::size_t kept);

struct BulkAccountClass {
    std::string type;
    std::int64_t root = 1;
};
// "liability" under root 2 for the QIF types "ccard", "oth l" and "liability" (any case), else
// "asset" under root 1.
BulkAccountClass bulkAccountClassFor(const std::string& qifType);

// What the dialog lends its state.
struct BulkQifImportServices {
    std::function<store::BooksDatabase&()> database;
    std::function<store::DataBridgeRepository&()> repository;
    // Stores one batch of entries (the repository's batch, all or none).
    std::function<Task<void>(std::vector<store::TransactionsCompanion>)> recordBatch;
    // The file-open dialog for one workspace file; none when cancelled.
    std::function<Task<std::optional<std::string>>()> pickFile;
    // Makes the balances, entries and categories streams query anew.
    std::function<void()> invalidateProviders;
    // The short pause after each progress step that lets the window redraw.
    std::function<Task<void>()> pause;
};

class BulkQifImportDialogState {
public:
    explicit BulkQifImportDialogState(BulkQifImportServices services) : services_(std::move(services)) {}

    bool isDragging() const { return isDragging_; }
    bool isProcessing() const { return isProcessing_; }
    bool isComplete() const { return isComplete_; }
    const std::optional<std::string>& statusText() const { return statusText_; }
    const std::shared_ptr<const QifWorkspace>& workspace() const { return workspace_; }
    std::size_t totalTransactions() const { return totalTransactions_; }
    std::size_t progressCount() const { return progressCount_; }
    // Whether the status reports a failed import (the ready state shows it in red).
    bool importFailed() const { return importFailed_; }
    // How many categories the import of the loaded workspace makes in the books as they stand.
    std::size_t categoriesToMake() const { return categoriesToMake_; }
    // The finished run posted no entry (and wrote nothing).
    bool importedNothing() const { return importedNothing_; }

    void markDropHover();
    void clearDropHover();

    Task<void> onBulkQifFileDropped(std::vector<std::string> paths);
    Task<void> pickBulkQifFile();
    Task<void> parseBulkQifFile(std::string text);
    Task<void> runBulkQifImport();

    // The dialog is going: running steps stop touching the state.
    void dispose() { alive_.revoke(); }
    sigc::signal<void()>& changed() { return changed_; }

private:
    static Task<void> report(BulkQifImportDialogState* self, Alive::Watch shown, std::size_t count, std::string status,
                             std::function<Task<void>()> pause);
    // Parses the text a drop or the picker read; a failed read shows `failurePrefix` and the reason.
    Task<void> parseReadText(Alive::Watch shown, std::optional<std::string> text, std::optional<std::string> failure,
                             std::string failurePrefix);
    void notify() { changed_.emit(); }
    void setStatus(std::string text);

    BulkQifImportServices services_;
    bool isDragging_ = false;
    bool isProcessing_ = false;
    bool isComplete_ = false;
    bool importFailed_ = false;
    bool importedNothing_ = false;
    std::size_t categoriesToMake_ = 0;
    std::optional<std::string> statusText_;
    std::shared_ptr<const QifWorkspace> workspace_;
    std::size_t totalTransactions_ = 0;
    std::size_t progressCount_ = 0;
    sigc::signal<void()> changed_;
    Alive alive_;
};

}  // namespace kebro::intake
