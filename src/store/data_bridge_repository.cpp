#include "store/data_bridge_repository.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <coroutine>
#include <limits>
#include <exception>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/text.h"
#include "store/check_numbers.h"
#include "store/ledger_id.h"

namespace kebro::store {

namespace {

constexpr const char* kClassName = "DataBridgeRepository";

// The page cache a batch adds for each of its entries: an entry changes pages of the table and of
// every entry index, about 1.3 KiB of them for each entry added to books of a million entries.
constexpr std::int64_t kBatchPageCacheKiBPerEntry = 2;

struct RootAccount {
    const char* name;
    const char* accountType;
    std::int64_t number;
};

constexpr RootAccount kRootAccounts[] = {
    {"Assets", "asset", 1},   {"Liabilities", "liability", 2}, {"Equity", "equity", 3},
    {"Income", "income", 4},  {"Expenses", "expense", 5},
};

LedgerId ledgerIdOf(const Account& account) {
    return LedgerId{.low = account.tbAccountIdLow, .high = account.tbAccountIdHigh};
}

// The names of the five values a batch entry cannot do without, or none when it has them all.
std::optional<std::string> missingRequiredField(const TransactionsCompanion& e) {
    if (!e.sourceAccountId.present()) return "sourceAccountId";
    if (!e.destinationAccountId.present()) return "destinationAccountId";
    if (!e.amount.present()) return "amount";
    if (!e.tbTransferIdHigh.present()) return "tbTransferIdHigh";
    if (!e.tbTransferIdLow.present()) return "tbTransferIdLow";
    return std::nullopt;
}

// An entry with a statement id that does not say whose statement it is gets its bank side: the side
// that is not an income or expense account (an import posts the bank account against one), else
// its source.
void fillStatementAccount(TransactionsCompanion& e, const std::unordered_map<std::int64_t, bool>& incomeOrExpense) {
    if (e.statementAccountId.present() || !e.fitid.present() || !e.fitid.value()) return;
    const auto counter = [&](std::int64_t id) {
        const auto found = incomeOrExpense.find(id);
        return found != incomeOrExpense.end() && found->second;
    };
    const std::int64_t source = e.sourceAccountId.value();
    const std::int64_t destination = e.destinationAccountId.value();
    e.statementAccountId = std::optional<std::int64_t>(counter(source) && !counter(destination) ? destination : source);
}

// The books refused a row for an id or a statement id that another row holds (the engine's
// extended result codes for a primary key and a unique index, which its errors carry).
bool isUniquenessConflict(const Error& e) {
    const std::string_view text = e.what();
    return text.ends_with("(code " + std::to_string(SQLITE_CONSTRAINT_PRIMARYKEY) + ")") ||
           text.ends_with("(code " + std::to_string(SQLITE_CONSTRAINT_UNIQUE) + ")");
}

// Which entries take the place of another row: one that gives its own id, or whose statement id of
// its statement account is stored already or comes earlier in the batch.
std::vector<bool> rowsReplacingOthers(BooksDatabase& db, const std::vector<TransactionsCompanion>& entries) {
    std::vector<bool> replacing(entries.size(), false);
    std::set<std::pair<std::int64_t, std::string>> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TransactionsCompanion& e = entries[i];
        if (e.id.present()) {
            replacing[i] = true;
            continue;
        }
        if (!e.fitid.present() || !e.fitid.value() || !e.statementAccountId.present() || !e.statementAccountId.value())
            continue;
        const std::int64_t account = *e.statementAccountId.value();
        const std::string& fitid = *e.fitid.value();
        replacing[i] = !seen.emplace(account, fitid).second ||
                       !db.customSelect("SELECT 1 FROM transactions WHERE statement_account_id = ? AND fitid = ? LIMIT 1",
                                        {sql::Value{account}, sql::Value{fitid}})
                            .empty();
    }
    return replacing;
}

std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return "Unknown error";
    }
}

// What the postings of one chunk share: how many are still running, the first failure, which of
// them failed, and the coroutine that waits for the last of them.
struct ChunkJoin {
    std::size_t pending = 0;
    std::exception_ptr failure;
    std::vector<std::size_t> failed;
    std::coroutine_handle<> waiter;

    void finishOne(std::size_t index, std::exception_ptr error) {
        if (error) {
            failed.push_back(index);
            if (!failure) failure = std::move(error);
        }
        if (--pending == 0 && waiter) std::exchange(waiter, {}).resume();
    }
};

// Runs one posting on its own (started detached) and reports its end to the chunk; a posting that
// answers false did not take the transfer.
Task<void> postOne(Task<bool> posting, std::size_t index, std::shared_ptr<ChunkJoin> join) {
    std::exception_ptr error;
    try {
        if (!co_await posting) throw Error("The ledger refused a transfer");
    } catch (...) {
        error = std::current_exception();
    }
    join->finishOne(index, std::move(error));
}

// Suspends until every posting of the chunk has ended; a waiter destroyed meanwhile is forgotten,
// so a late posting never resumes a dead frame.
class ChunkJoinAwaiter {
public:
    explicit ChunkJoinAwaiter(std::shared_ptr<ChunkJoin> join) : join_(std::move(join)) {}
    ChunkJoinAwaiter(const ChunkJoinAwaiter&) = delete;
    ChunkJoinAwaiter& operator=(const ChunkJoinAwaiter&) = delete;
    ~ChunkJoinAwaiter() { join_->waiter = {}; }

    bool await_ready() const noexcept { return join_->pending == 0; }
    void await_suspend(std::coroutine_handle<> h) noexcept { join_->waiter = h; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<ChunkJoin> join_;
};

// Posts `transfers` and keeps what the ledger did not take in `behind`; the failure's text, if any.
// A batch's transfers log no line each (`line`): its caller logs one for all.
Task<std::optional<std::string>> postKeepingWhatIsMissed(TigerBeetleClient* client, std::vector<LedgerTransfer> transfers,
                                                        std::shared_ptr<std::vector<LedgerTransfer>> behind,
                                                        TransferLine line = TransferLine::logged) {
    LedgerPost post = [client, line](const LedgerTransfer& t) { return client->executeTransfer(t, line); };
    std::vector<LedgerTransfer> missed;
    auto failure = co_await postTransfersInChunks(std::move(transfers), kLedgerChunkSize, std::move(post), &missed);
    behind->insert(behind->end(), missed.begin(), missed.end());
    co_return failure;
}

// Posts a batch's transfers with one summary line for those the ledger took.
Task<std::optional<std::string>> postBatch(TigerBeetleClient* client, std::vector<LedgerTransfer> transfers,
                                           std::shared_ptr<std::vector<LedgerTransfer>> behind) {
    const std::size_t count = transfers.size();
    const std::size_t before = behind->size();
    auto failure = co_await postKeepingWhatIsMissed(client, std::move(transfers), behind, TransferLine::none);
    const std::size_t posted = count - (behind->size() - before);
    if (posted > 0) TigerBeetleClient::logBatch(posted);
    co_return failure;
}

}  // namespace

Task<std::optional<std::string>> postTransfersInChunks(std::vector<LedgerTransfer> transfers,
                                                       std::size_t chunkSize, LedgerPost post,
                                                       std::vector<LedgerTransfer>* unposted) {
    chunkSize = std::max<std::size_t>(chunkSize, 1);
    for (std::size_t start = 0; start < transfers.size(); start += chunkSize) {
        const std::size_t end = std::min(start + chunkSize, transfers.size());
        auto join = std::make_shared<ChunkJoin>();
        join->pending = end - start;
        for (std::size_t i = start; i < end; ++i) {
            try {
                postOne(post(transfers[i]), i, join).detach(kClassName);
            } catch (...) {
                join->finishOne(i, std::current_exception());
            }
        }
        co_await ChunkJoinAwaiter(join);
        if (join->failure) {
            if (unposted) {
                std::sort(join->failed.begin(), join->failed.end());
                for (std::size_t i : join->failed) unposted->push_back(transfers[i]);
                unposted->insert(unposted->end(), transfers.begin() + static_cast<std::ptrdiff_t>(end), transfers.end());
            }
            co_return failureText(join->failure);
        }
    }
    co_return std::nullopt;
}

LedgerBehindError::LedgerBehindError(std::size_t stored, std::size_t missed, const std::string& reason)
    : Error("The " + std::to_string(stored) + " entries were stored in the books, but the ledger did not take " +
            std::to_string(missed) + " of them (" + reason + "); it takes them before the next entry is recorded."),
      stored_(stored), missed_(missed) {}

Task<void> DataBridgeRepository::catchUpLedger() {
    if (behind_->empty()) co_return;
    std::vector<LedgerTransfer> again = std::move(*behind_);
    behind_->clear();
    auto failure = co_await postBatch(&ledgerClient_, std::move(again), behind_);
    if (failure) logLine(kClassName, "TigerBeetle batch note: " + *failure);
}

namespace {

// The row of a new account of the program's namespace, registered under ledger id `id`.
AccountsCompanion newAccountRow(std::string accountType, const std::string& name, std::int64_t rootNumber,
                                CreateAccountOptions options, const LedgerId& id) {
    const LedgerId parent = ledgerIdFromInt(rootNumber);
    AccountsCompanion row;
    row.name = name;
    row.accountType = std::move(accountType);
    row.tbAccountIdHigh = id.high;
    row.tbAccountIdLow = id.low;
    row.parentTbIdHigh = parent.high;
    row.parentTbIdLow = parent.low;
    row.isRoot = false;
    row.currency = std::move(options.currency);
    row.accountNumber = std::move(options.accountNumber);
    row.routingNumber = std::move(options.routingNumber);
    row.nextCheckNumber = options.nextCheckNumber;
    row.address = std::move(options.address);
    row.phoneNumber = std::move(options.phoneNumber);
    row.contactPerson = std::move(options.contactPerson);
    row.url = std::move(options.url);
    row.nickname = std::move(options.nickname);
    row.subtype = std::move(options.subtype);
    row.plaidAccessToken = std::move(options.plaidAccessToken);
    row.tbLedgerId = kProgramLedgerNumber;
    row.projectNamespace = std::string(kProgramNamespace);
    return row;
}

void logAccountCreated(const std::string& name, std::int64_t rowId) {
    logLine(kClassName, "Account \"" + name + "\" created in namespace [" + kProgramNamespace +
                            "] (Ledger: " + std::to_string(kProgramLedgerNumber) + ", ID: " + std::to_string(rowId) +
                            ")");
}

std::optional<Account> findNamedAccount(BooksDatabase& db, const NamedAccount& named) {
    const std::string key = text::lowerCase(named.name);
    for (Account& a : db.select(db.accounts(), {}, {sql::ascending(db.accounts().col("id"))})) {
        if (a.accountType == named.accountType && text::lowerCase(a.name) == key) return std::move(a);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> wholeCheckNumber(std::string_view text) {
    const std::string trimmed = text::trimWhitespace(text);
    std::int64_t n = 0;
    const char* end = trimmed.data() + trimmed.size();
    const auto [stop, ec] = std::from_chars(trimmed.data(), end, n);
    if (trimmed.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return n;
}

Task<std::int64_t> DataBridgeRepository::createAccount(std::string accountType, std::string name,
                                                       std::int64_t rootNumber, CreateAccountOptions options) {
    co_return insertAccount(std::move(accountType), std::move(name), rootNumber, std::move(options));
}

std::int64_t DataBridgeRepository::insertAccount(std::string accountType, std::string name, std::int64_t rootNumber,
                                                 CreateAccountOptions options) {
    const LedgerId id = generateLedgerId();
    const std::int64_t rowId = database_.insert(newAccountRow(std::move(accountType), name, rootNumber, std::move(options), id));
    registerOnCommit({id});
    database_.whenCommitted([name, rowId](bool committed) {
        if (committed) logAccountCreated(name, rowId);
    });
    return rowId;
}

void DataBridgeRepository::registerOnCommit(std::vector<LedgerId> ids) {
    // The client belongs to the provider scope and outlives a commit group that ends after the
    // repository.
    TigerBeetleClient* client = &ledgerClient_;
    database_.whenCommitted([client, ids = std::move(ids)](bool committed) {
        if (!committed) return;
        for (const LedgerId& id : ids) client->registerLedgerAccount(LedgerAccount{id}).detach(kClassName);
    });
}

Task<std::int64_t> DataBridgeRepository::recordTransaction(std::int64_t amount, DateTime date,
                                                           std::int64_t destinationAccountId,
                                                           std::optional<std::string> memo, std::string payee,
                                                           std::int64_t sourceAccountId,
                                                           RecordTransactionOptions options) {
    // The named side: an account found now, or one made in the entry's commit.
    std::optional<Account> named;
    std::optional<AccountsCompanion> made;
    if (options.namedSide) {
        named = findNamedAccount(database_, *options.namedSide);
        if (named) {
            (options.namedSide->destination ? destinationAccountId : sourceAccountId) = named->id;
        } else {
            const NamedAccount& n = *options.namedSide;
            CreateAccountOptions accountOptions;
            accountOptions.currency = n.currency;
            made = newAccountRow(n.accountType, n.name, n.rootNumber, std::move(accountOptions), generateLedgerId());
            named = Account{};
            named->tbAccountIdHigh = made->tbAccountIdHigh.value();
            named->tbAccountIdLow = made->tbAccountIdLow.value();
        }
    }
    const bool namedDestination = options.namedSide && options.namedSide->destination;
    const bool namedSource = options.namedSide && !options.namedSide->destination;
    const std::optional<Account> source = namedSource ? named : database_.getAccountById(sourceAccountId);
    const std::optional<Account> destination = namedDestination ? named : database_.getAccountById(destinationAccountId);
    if (!source || !destination) {
        throw Error("Account not found (Source ID: " + std::to_string(sourceAccountId) +
                    ", Dest ID: " + std::to_string(destinationAccountId) + ")");
    }

    const LedgerId transferId = generateLedgerId();
    const LedgerTransfer transfer{transferId, ledgerIdOf(*destination), ledgerIdOf(*source), amount};

    TransactionsCompanion row;
    row.tbTransferIdHigh = transferId.high;
    row.tbTransferIdLow = transferId.low;
    row.sourceAccountId = sourceAccountId;
    row.destinationAccountId = destinationAccountId;
    row.categoryId = options.categoryId;
    row.amount = amount;
    row.date = date;
    row.payee = payee;
    row.memo = std::move(memo);
    row.checkNumber = options.checkNumber;
    row.fitid = std::optional<std::string>();
    row.imported = options.imported;
    std::optional<std::int64_t> usedNumber;
    if (options.checkSequenceOf && options.checkNumber) usedNumber = wholeCheckNumber(*options.checkNumber);
    // A number the sequence cannot move past is stored on the entry and leaves the sequence alone.
    if (usedNumber == std::numeric_limits<std::int64_t>::max()) usedNumber.reset();

    std::int64_t madeId = 0;
    std::int64_t rowId = 0;
    database_.transaction([&] {
        if (options.checkSequenceOf && options.checkNumber) {
            refuseUsedCheckNumber(database_, *options.checkSequenceOf, *options.checkNumber);
        }
        if (made) {
            madeId = database_.insert(*made);
            row.destinationAccountId = namedDestination ? madeId : destinationAccountId;
            row.sourceAccountId = namedSource ? madeId : sourceAccountId;
        }
        rowId = database_.insert(row);
        if (usedNumber) database_.raiseNextCheckNumber(*options.checkSequenceOf, *usedNumber);
    });

    if (made) {
        registerOnCommit({ledgerIdOf(*named)});
        logAccountCreated(options.namedSide->name, madeId);
    }

    // The ledger follows the books: an entry they refused is never posted.
    Task<void> catchingUp = catchUpLedger();
    co_await catchingUp;
    std::vector<LedgerTransfer> one{transfer};
    auto failure = co_await postKeepingWhatIsMissed(&ledgerClient_, std::move(one), behind_);

    const std::string dollars = format::formatShortest(static_cast<double>(amount) / 100.0);
    logLine(kClassName, "Recorded Double-Entry Transaction #" + std::to_string(rowId) + " (" + payee + ": $" +
                            dollars + ")");
    if (failure) throw LedgerBehindError(1, 1, *failure);
    co_return rowId;
}

Task<void> DataBridgeRepository::recordTransactionBatch(std::vector<TransactionsCompanion> entries,
                                                       BatchProgress progress) {
    if (entries.empty()) co_return;

    std::unordered_map<std::int64_t, LedgerId> ledgerIds;
    std::unordered_map<std::int64_t, bool> incomeOrExpense;
    for (const Account& account : database_.getAllAccounts()) {
        ledgerIds.emplace(account.id, ledgerIdOf(account));
        incomeOrExpense.emplace(account.id, account.accountType == "income" || account.accountType == "expense");
    }

    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto missing = missingRequiredField(entries[i])) {
            throw Error("Journal entry " + std::to_string(i + 1) + " of the batch has no " + *missing);
        }
        fillStatementAccount(entries[i], incomeOrExpense);
    }

    std::vector<LedgerTransfer> transfers;
    transfers.reserve(entries.size());
    for (const TransactionsCompanion& e : entries) {
        const auto source = ledgerIds.find(e.sourceAccountId.value());
        const auto destination = ledgerIds.find(e.destinationAccountId.value());
        // Such an entry cannot be posted; the foreign keys will refuse it when the rows are written.
        if (source == ledgerIds.end() || destination == ledgerIds.end()) continue;
        transfers.push_back(LedgerTransfer{LedgerId{.low = e.tbTransferIdLow.value(), .high = e.tbTransferIdHigh.value()},
                                           destination->second, source->second, e.amount.value()});
    }

    if (entries.size() >= kLargestFollowedBatch) keptBalances_->standAside();
    // The books first: what they refuse never reaches the ledger.
    // Every page the batch changes stays in memory until its commit; when they outgrow the cache
    // they are encrypted and written out mid-batch, then read back and decrypted to change again.
    const auto extraKiB = static_cast<std::int64_t>(entries.size()) * kBatchPageCacheKiBPerEntry;
    // New rows go in by a plain insert, which the engine makes for less than a replace. Rows that
    // take the place of stored ones are rare (the import screens leave out what the books hold), so
    // the batch is tried as new rows first, and written again with a replace for the conflicting
    // rows only when the books refuse it as such.
    const auto write = [&] {
        try {
            database_.batch([&](BooksBatch& batch) { batch.insertAllInPlace(entries, 0, entries.size()); });
        } catch (const Error& e) {
            if (!isUniquenessConflict(e)) throw;
            const std::vector<bool> replacing = rowsReplacingOthers(database_, entries);
            database_.batch([&](BooksBatch& batch) {
                for (std::size_t start = 0; start < entries.size();) {
                    std::size_t end = start + 1;
                    while (end < entries.size() && replacing[end] == replacing[start]) ++end;
                    batch.insertAllInPlace(entries, start, end,
                                           replacing[start] ? sql::InsertMode::orReplace : sql::InsertMode::plain);
                    start = end;
                }
            });
        }
    };
    database_.withLargerPageCache(extraKiB, [&] {
        if (!progress.beforeWrite) return write();
        database_.transaction([&] {
            progress.beforeWrite(entries);
            write();
        });
    });

    // Inside a commit group the rows are durable only when the group commits: the ledger waits for
    // that, and takes nothing of a group that is rolled back.
    // The probe outlives this call when a group holds it back, so it owns what it writes to.
    auto committedNow = std::make_shared<std::optional<bool>>();
    database_.whenCommitted([committedNow](bool committed) { *committedNow = committed; });
    if (!*committedNow) {
        TigerBeetleClient* client = &ledgerClient_;
        auto behind = behind_;
        auto pending = std::make_shared<std::vector<LedgerTransfer>>(std::move(transfers));
        database_.whenCommitted([client, behind, pending](bool committed) {
            if (!committed) return;
            postBatch(client, std::move(*pending), behind).detach(kClassName);
        });
        logLine(kClassName, "Batch Recorded " + std::to_string(entries.size()) + " Transactions");
        co_return;
    }

    Task<void> catchingUp = catchUpLedger();
    co_await catchingUp;
    const std::size_t chunk = progress.afterChunk ? std::max<std::size_t>(progress.chunkSize, 1) : transfers.size();
    std::optional<std::string> ledgerFailure;
    std::exception_ptr progressFailure;
    std::size_t missed = 0;
    for (std::size_t start = 0; start < transfers.size(); start += chunk) {
        const std::size_t end = std::min(start + chunk, transfers.size());
        std::vector<LedgerTransfer> part(transfers.begin() + static_cast<std::ptrdiff_t>(start),
                                         transfers.begin() + static_cast<std::ptrdiff_t>(end));
        if (ledgerFailure) {
            behind_->insert(behind_->end(), part.begin(), part.end());
            missed += part.size();
        } else {
            const std::size_t before = behind_->size();
            ledgerFailure = co_await postKeepingWhatIsMissed(&ledgerClient_, std::move(part), behind_, TransferLine::none);
            missed += behind_->size() - before;
        }
        if (progress.afterChunk && !progressFailure) {
            try {
                co_await progress.afterChunk(end);
            } catch (...) {
                progressFailure = std::current_exception();
            }
        }
    }
    if (transfers.size() > missed) TigerBeetleClient::logBatch(transfers.size() - missed);
    logLine(kClassName, "Batch Recorded " + std::to_string(entries.size()) + " Transactions");
    if (ledgerFailure) {
        logLine(kClassName, "TigerBeetle batch note: " + *ledgerFailure);
        throw LedgerBehindError(entries.size(), missed, *ledgerFailure);
    }
    if (progressFailure) std::rethrow_exception(progressFailure);
}

Task<void> DataBridgeRepository::seedRootAccounts() {
    if (!database_.select(database_.accounts(), {}, {}, 1).empty()) co_return;

    logLine(kClassName, "Seeding 5 System Root Anchor Control Accounts for Sorvane Kebro (Ledger: 1000)...");
    std::vector<LedgerId> ids;
    database_.transaction([&] {
        for (const RootAccount& root : kRootAccounts) {
            ids.push_back(ledgerIdFromInt(root.number));
            AccountsCompanion row;
            row.name = std::string(root.name);
            row.accountType = std::string(root.accountType);
            row.tbAccountIdHigh = 0;
            row.tbAccountIdLow = root.number;
            row.parentTbIdHigh = 0;
            row.parentTbIdLow = 0;
            row.isRoot = true;
            row.tbLedgerId = kProgramLedgerNumber;
            row.projectNamespace = std::string(kProgramNamespace);
            database_.insert(row);
        }
    });
    registerOnCommit(std::move(ids));
    co_return;
}

std::vector<FlowSum> DataBridgeRepository::flowSums(const std::optional<DateSpan>& span) {
    std::optional<std::pair<std::int64_t, std::int64_t>> key;
    if (span) key = std::make_pair(span->start, span->end);
    auto at = keptFlowSums_.find(key);
    if (at == keptFlowSums_.end()) {
        // Spans left behind as the user picks others are let go rather than followed for ever.
        if (keptFlowSums_.size() >= 8) keptFlowSums_.clear();
        at = keptFlowSums_.emplace(key, std::make_unique<KeptFlowSums>(database_, *keptBalances_, kProgramNamespace, span)).first;
    }
    return at->second->deliver();
}

}  // namespace kebro::store
