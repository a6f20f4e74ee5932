#pragma once
// DataBridgeRepository: the one way new accounts and journal entries enter the books. Entries are
// committed to the books first and only then posted to the in-memory ledger, which mirrors the
// books and never holds what they refused; the repository only inserts (screens change, void and
// delete rows through the books object themselves). Its state between calls is the kept balances
// and the transfers the ledger failed to take after their commit, posted again before the next write.
//
// It also carries the balances of the books, behind accountsWithBalancesProvider: every account of
// the program's namespace with its balance, counted by SQL once and then kept up to date with each
// committed write (see kept_balances.h).
//
//   auto& repo = appScope().read(repositoryProvider);        // throws while locked
//   std::int64_t cash = co_await repo.createAccount("asset", "Cash", 1);
//   co_await repo.recordTransaction(1250, date, cash, std::nullopt, "Opening", equityId);
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.h"
#include "platform/error.h"
#include "platform/providers.h"
#include "store/books_database.h"
#include "store/books_providers.h"
#include "store/companions.h"
#include "store/kept_balances.h"
#include "store/kept_flow_sums.h"
#include "store/rows.h"
#include "store/tiger_beetle_client.h"

namespace kebro::store {

// The ledger number and namespace of every account the program creates.
inline constexpr std::int64_t kProgramLedgerNumber = 1000;
inline constexpr const char* kProgramNamespace = "kebro";
// How many transfers a batch posts to the ledger before waiting for them.
inline constexpr std::size_t kLedgerChunkSize = 100;

// Posts one transfer to the ledger; completes with true.
using LedgerPost = std::function<Task<bool>(const LedgerTransfer&)>;

// Posts `transfers` in list order in consecutive chunks of `chunkSize` (the last one shorter):
// every posting of a chunk is started, then all of them are awaited before the next chunk starts.
// A chunk in which any posting failed (or answered false) ends the posting; the answer is then that
// failure's own words, else none. With `unposted`, the transfers that failed and
// those never started are added to it, in list order.
Task<std::optional<std::string>> postTransfersInChunks(std::vector<LedgerTransfer> transfers,
                                                       std::size_t chunkSize, LedgerPost post,
                                                       std::vector<LedgerTransfer>* unposted = nullptr);

// The books took a batch, the in-memory ledger did not take all of it. Nothing is lost: the entries
// are stored, and the transfers the ledger missed are posted again before the repository's next
// write (the ledger starts anew from nothing at every start of the program in any case).
class LedgerBehindError : public Error {
public:
    LedgerBehindError(std::size_t stored, std::size_t missed, const std::string& reason);
    std::size_t stored() const { return stored_; }
    std::size_t missed() const { return missed_; }

private:
    std::size_t stored_;
    std::size_t missed_;
};

struct CreateAccountOptions {
    std::string currency = "USD";
    std::optional<std::string> accountNumber;
    std::optional<std::string> routingNumber;
    std::optional<std::string> address;
    std::optional<std::string> phoneNumber;
    std::optional<std::string> contactPerson;
    std::optional<std::string> url;
    std::optional<std::string> nickname;
    std::optional<std::string> subtype;
    std::optional<std::string> plaidAccessToken;
    std::int64_t nextCheckNumber = 1001;
};

// One side of an entry named rather than given: the first account of exactly `accountType` whose
// name matches `name` without regard to case (stored order, every namespace, root and hidden ones
// included), or else a new one of that type and name under root `rootNumber` in `currency`, stored
// in the same commit as the entry.
struct NamedAccount {
    bool destination = true;  // the debited side, else the credited one
    std::string accountType;
    std::string name;
    std::int64_t rootNumber = 5;
    std::string currency = "USD";
};

struct RecordTransactionOptions {
    bool imported = false;
    std::optional<std::int64_t> categoryId;
    std::optional<std::string> checkNumber;
    // When set, the side it names is this account and the id given for that side is ignored.
    std::optional<NamedAccount> namedSide;
    // The account whose next check number moves past `checkNumber` (when that reads as a whole
    // number the sequence can move past) in the same commit as the entry, so that no crash between
    // the two can hand the number out again.
    std::optional<std::int64_t> checkSequenceOf;
};

// The whole number a check number text stands for, blanks around it ignored; none for any other text.
std::optional<std::int64_t> wholeCheckNumber(std::string_view text);

// Told after each chunk of a batch's ledger step (which follows the books' commit) with the number
// of entries posted so far, and awaited before the next chunk: a long import shows its progress
// between chunks. A throw there stops the reports, not the posting, and reaches the caller after it.
struct BatchProgress {
    std::size_t chunkSize = 200;
    std::function<Task<void>(std::size_t posted)> afterChunk;
    // Run in the books' transaction that stores the entries, before they are written, and taken
    // back with them: what they need made first (the new categories an import names) is made there
    // and filled into them.
    std::function<void(std::vector<TransactionsCompanion>& entries)> beforeWrite;
};

class DataBridgeRepository {
public:
    // Neither is owned: both belong to the provider scope and outlive the repository.
    DataBridgeRepository(BooksDatabase& database, TigerBeetleClient& ledgerClient)
        : database_(database), ledgerClient_(ledgerClient),
          keptBalances_(std::make_unique<KeptBalances>(database, kProgramNamespace)) {}
    DataBridgeRepository(const DataBridgeRepository&) = delete;
    DataBridgeRepository& operator=(const DataBridgeRepository&) = delete;

    BooksDatabase& database() { return database_; }
    TigerBeetleClient& ledgerClient() { return ledgerClient_; }

    // Inserts the account under root `rootNumber` (1 asset … 5 expense; not checked against
    // accountType) in namespace "kebro" with a fresh ledger id, registered with the ledger once the
    // books have committed the row (nothing when they refuse it); answers its row id.
    Task<std::int64_t> createAccount(std::string accountType, std::string name, std::int64_t rootNumber,
                                     CreateAccountOptions options = {});
    // createAccount without waiting, for a caller's transaction: the account is registered with the
    // ledger when that transaction commits, and the row goes with it when it is taken back.
    std::int64_t insertAccount(std::string accountType, std::string name, std::int64_t rootNumber,
                               CreateAccountOptions options = {});

    // Stores in one commit the named side's new account (if one is made), the entry and the raised
    // check number, then posts its transfer (debit the destination, credit the source) to the ledger;
    // answers the entry's row id. Fails with "Account not found (Source ID: s, Dest ID: d)" before
    // anything is posted or stored when either account is missing, and with LedgerBehindError when
    // the entry is stored but the ledger did not take it.
    Task<std::int64_t> recordTransaction(std::int64_t amount, DateTime date, std::int64_t destinationAccountId,
                                         std::optional<std::string> memo, std::string payee,
                                         std::int64_t sourceAccountId, RecordTransactionOptions options = {});

    // Each entry must carry sourceAccountId, destinationAccountId, amount, tbTransferIdHigh and
    // tbTransferIdLow. Reads the accounts once and stores every entry in one transaction: all of
    // them, or none and the error, the ledger untouched. An entry replaces the stored row of its id or
    // of its statement id in its statement account (and an earlier entry of the batch with the same);
    // every other entry is a plain insert. Once that is committed
    // (inside a commit group: once the group commits) the transfers of the entries are posted in
    // chunks of kLedgerChunkSize; when the ledger fails there, the call ends with LedgerBehindError.
    // With `progress`, the ledger step runs chunk by chunk and reports after each.
    Task<void> recordTransactionBatch(std::vector<TransactionsCompanion> entries, BatchProgress progress = {});

    // The transfers of committed entries that the ledger has not taken yet.
    std::size_t ledgerTransfersBehind() const { return behind_->size(); }

    // Writes the five root accounts in one transaction, but only when the accounts table is empty,
    // and registers them with the ledger once it commits.
    Task<void> seedRootAccounts();

    // Every account of namespace "kebro", by name without regard to case, with its balance: as the
    // balances query gives it, from the figures kept since its first run (see kept_balances.h).
    std::vector<AccountWithBalance> accountsWithBalances() { return keptBalances_->deliver(); }
    KeptBalances& keptBalances() { return *keptBalances_; }

    // Income and expense sums per category over `span` (every date when none), as
    // flowSumsByCategory gives them, from the figures kept since its first run (see kept_flow_sums.h).
    std::vector<FlowSum> flowSums(const std::optional<DateSpan>& span);

private:
    // Posts what the ledger missed earlier; what it misses again stays for the next write.
    Task<void> catchUpLedger();
    // Registers the accounts of `ids` with the ledger once the writes made so far are committed;
    // never when they are taken back, so the ledger holds no account the books do not.
    void registerOnCommit(std::vector<LedgerId> ids);

    BooksDatabase& database_;
    TigerBeetleClient& ledgerClient_;
    std::unique_ptr<KeptBalances> keptBalances_;
    // One keeper per span asked for, (start, end) or none for every date; a handful at most.
    std::map<std::optional<std::pair<std::int64_t, std::int64_t>>, std::unique_ptr<KeptFlowSums>> keptFlowSums_;
    // Shared with the posting of a commit group's batches, which may end after the repository.
    std::shared_ptr<std::vector<LedgerTransfer>> behind_ = std::make_shared<std::vector<LedgerTransfer>>();
};

// The one repository of the scope, over the books object and the ledger client; made anew when
// either is.
inline const ObjectProvider<DataBridgeRepository> repositoryProvider{[](Ref& ref) {
    auto& database = ref.watch(databaseProvider);
    auto& ledgerClient = ref.watch(ledgerClientProvider);
    return std::make_shared<DataBridgeRepository>(database, ledgerClient);
}};

// Every account of namespace "kebro" with its balance, re-run after each committed write to
// accounts or transactions.
inline const StreamProvider<std::vector<AccountWithBalance>> accountsWithBalancesProvider{
    {"accounts", "transactions"}, [](Ref& ref) {
        auto& repository = ref.watch(repositoryProvider);
        ref.rerunOnWrites(repository.database().tablesChanged());
        return repository.accountsWithBalances();
    }};

}  // namespace kebro::store
