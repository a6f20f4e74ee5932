#include "intake/bulk_qif_import_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "intake/qif_categories.h"
#include "intake/quicken_import_model.h"
#include "intake/statement_file.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"
#include "store/ledger_id.h"

namespace kebro::intake {
namespace {

constexpr const char* kLogClass = "BulkQifImportDialog";
// Lines parsed between two returns to the main loop, so a large workspace does not freeze the window.
constexpr std::size_t kParseLinesPerStep = 50000;

std::int64_t counterAccount(const std::vector<store::Account>& accounts, const std::string& type, std::int64_t rootId) {
    for (const auto& a : accounts)
        if (a.accountType == type) return a.id;
    for (const auto& a : accounts)
        if (a.id == rootId) return a.id;
    if (accounts.empty()) throw Error("The books hold no account to post against");
    return accounts.front().id;
}

std::size_t rounded(double value) { return static_cast<std::size_t>(std::llround(value)); }

// The first category of the workspace the books would refuse, checked before anything is written.
std::optional<std::string> categoryRefusalOf(const QifWorkspace& workspace) {
    const auto check = [](const std::string& name) { return qifCategoryRefusal(name, qifCategoryPath(name)); };
    for (const store::Category& c : workspace.categories)
        if (auto refusal = check(c.name)) return refusal;
    for (const auto& list : workspace.transactionsByAccount)
        for (const QifTransaction& t : list.transactions)
            if (t.category && !t.transferAccount && !t.openingBalance && !t.unreadable)
                if (auto refusal = check(*t.category)) return refusal;
    return std::nullopt;
}

}  // namespace

std::size_t bulkQifUpdateInterval(std::size_t total) { return std::clamp<std::size_t>(total / 40, 2, 100); }

BulkAccountClass bulkAccountClassFor(const std::string& qifType) {
    const std::string type = text::lowerCase(qifType);
    if (type == "ccard" || type == "oth l" || type == "liability") return {"liability", 2};
    return {"asset", 1};
}

void BulkQifImportDialogState::markDropHover() {
    if (isDragging_) return;
    isDragging_ = true;
    notify();
}

void BulkQifImportDialogState::clearDropHover() {
    if (!isDragging_) return;
    isDragging_ = false;
    notify();
}

void BulkQifImportDialogState::setStatus(std::string text) {
    statusText_ = std::move(text);
    notify();
}

Task<void> BulkQifImportDialogState::onBulkQifFileDropped(std::vector<std::string> paths) {
    clearDropHover();
    if (paths.empty() || isProcessing_) co_return;
    const std::string path = paths.front();
    const std::string extension = quickenFileExtension(lastPathSegment(path, path));
    if (extension != "qif" && extension != "qxf" && extension != "txt") {
        importFailed_ = false;
        setStatus("Invalid file extension. Please select a .QIF or workspace data file.");
        co_return;
    }
    const Alive::Watch shown = alive_.watch();
    std::optional<std::string> text, failure;
    try {
        Task<std::string> reading = readStatementFile(path);
        text = co_await reading;
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    Task<void> parsing = parseReadText(shown, std::move(text), std::move(failure), "Failed to read file: ");
    co_await parsing;
}

Task<void> BulkQifImportDialogState::pickBulkQifFile() {
    if (isProcessing_ || !services_.pickFile) co_return;
    const Alive::Watch shown = alive_.watch();
    std::optional<std::string> text, failure;
    try {
        Task<std::optional<std::string>> picking = services_.pickFile();
        const std::optional<std::string> path = co_await picking;
        if (!shown || !path) co_return;
        Task<std::string> reading = readStatementFile(*path);
        text = co_await reading;
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    Task<void> parsing = parseReadText(shown, std::move(text), std::move(failure), "File Picker Error: ");
    co_await parsing;
}

Task<void> BulkQifImportDialogState::parseReadText(Alive::Watch shown, std::optional<std::string> text,
                                                   std::optional<std::string> failure, std::string failurePrefix) {
    if (!shown || isProcessing_) co_return;
    if (failure || !text) {
        importFailed_ = false;
        setStatus(failurePrefix + failure.value_or("no text"));
        co_return;
    }
    Task<void> parsing = parseBulkQifFile(std::move(*text));
    co_await parsing;
}

Task<void> BulkQifImportDialogState::parseBulkQifFile(std::string text) {
    if (isProcessing_) co_return;
    const Alive::Watch shown = alive_.watch();
    const auto pause = services_.pause;
    isProcessing_ = true;
    isComplete_ = false;
    importFailed_ = false;
    statusText_ = "Parsing QIF file...";
    workspace_.reset();
    notify();
    std::optional<std::string> failure;
    std::shared_ptr<QifWorkspace> parsed;
    try {
        QifWorkspaceParser parser(qifDateOrderOf(text), qifDecimalMarkOf(text));
        std::string_view rest(text);
        while (!rest.empty()) {
            std::size_t count = 0;
            std::size_t next = rest.size();
            forEachQifLine(rest, [&](std::string_view line) {
                parser.readLine(line);
                next = static_cast<std::size_t>(line.data() + line.size() - rest.data());
                return ++count < kParseLinesPerStep;
            });
            if (count < kParseLinesPerStep) break;
            // Past the line break that ended the last line read.
            if (next < rest.size() && rest[next] == '\r') ++next;
            if (next < rest.size() && rest[next] == '\n') ++next;
            rest.remove_prefix(next);
            if (pause) {
                co_await pause();
                if (!shown) co_return;
            }
        }
        parsed = std::make_shared<QifWorkspace>(parser.finish());
        // Refused before anything is written, as the category-list import refuses such a name.
        failure = categoryRefusalOf(*parsed);
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    if (!shown) co_return;
    isProcessing_ = false;
    if (failure) {
        setStatus("Failed to parse QIF: " + *failure);
        co_return;
    }
    totalTransactions_ = parsed->transactionCount();
    progressCount_ = 0;
    workspace_ = std::move(parsed);
    notify();
}

Task<void> BulkQifImportDialogState::report(BulkQifImportDialogState* self, Alive::Watch shown, std::size_t count,
                                            std::string status, std::function<Task<void>()> pause) {
    if (shown) {
        self->progressCount_ = count;
        self->statusText_ = std::move(status);
        self->notify();
    }
    if (pause) co_await pause();
}

Task<void> BulkQifImportDialogState::runBulkQifImport() {
    if (!workspace_ || isProcessing_ || isComplete_) co_return;
    const Alive::Watch shown = alive_.watch();
    // The frame keeps what it uses: the dialog may go while the writes run on.
    const std::shared_ptr<const QifWorkspace> workspace = workspace_;
    const BulkQifImportServices services = services_;
    const std::size_t total = totalTransactions_;
    BulkQifImportDialogState* self = this;

    isProcessing_ = true;
    importFailed_ = false;
    progressCount_ = 0;
    statusText_ = "Initializing system root accounts...";
    notify();

    std::optional<std::string> failure;
    std::size_t written = 0;
    // Of those, the ones committed to the books: what a failure leaves stored.
    std::size_t committed = 0;
    std::size_t duplicates = 0;
    std::size_t unreadable = 0;
    // The screens' queries run once at the end, not after each commit.
    sql::Mapper::ChangeHold heldChanges;
    sql::Mapper::CommitGroup commits;
    try {
        store::BooksDatabase& db = services.database();
        heldChanges = db.holdTableChanges();
        store::DataBridgeRepository& repository = services.repository();
        Task<void> seeding = repository.seedRootAccounts();
        co_await seeding;

        // Stored order, not by name: the counter accounts are the first of their type as created.
        const std::vector<store::Account> accounts =
            db.select(db.accounts(), {}, {sql::ascending(db.accounts().col("id"))});
        const std::int64_t incomeCounter = counterAccount(accounts, "income", 4);
        const std::int64_t expenseCounter = counterAccount(accounts, "expense", 5);
        const std::int64_t equityCounter = counterAccount(accounts, "equity", 3);

        // Any namespace counts: an existing account of the name is used as it stands.
        std::unordered_map<std::string, std::int64_t> accountIds;
        for (const auto& a : accounts) accountIds.emplace(a.name, a.id);
        if (!workspace->accounts.empty()) {
            Task<void> step = report(self, shown, 0,
                                     "Importing " + std::to_string(workspace->accounts.size()) + " accounts...",
                                     nullptr);
            co_await step;
            for (const store::Account& a : workspace->accounts) {
                if (accountIds.contains(a.name)) continue;
                const BulkAccountClass kind = bulkAccountClassFor(a.accountType);
                store::CreateAccountOptions options;
                options.nickname = a.nickname;
                Task<std::int64_t> creating = repository.createAccount(kind.type, a.name, kind.root, options);
                accountIds[a.name] = co_await creating;
            }
        }
        // Lists without an account record, and the accounts transfers name, get an account too.
        std::vector<std::string> named;
        for (const auto& list : workspace->transactionsByAccount) {
            named.push_back(list.accountName);
            for (const QifTransaction& t : list.transactions)
                if (t.transferAccount && !accountIds.contains(*t.transferAccount)) named.push_back(*t.transferAccount);
        }
        for (const std::string& name : named) {
            if (accountIds.contains(name)) continue;
            const bool card = text::lowerCase(name).find("ccard") != std::string::npos;
            Task<std::int64_t> creating = repository.createAccount(card ? "liability" : "asset", name, card ? 2 : 1);
            accountIds[name] = co_await creating;
        }

        // The categories are written in the transaction that holds the entries: a run that fails
        // before its first commit leaves none of them behind. The batches commit together, fifty
        // at a time: a commit per batch rewrote the pages of every entry index each time and made
        // a large import several times slower.
        commits = db.groupCommits();
        // A category is found by its whole name as stored, else by its path ("Food:Groceries" as
        // Groceries under Food), and made part by part when missing, as the one-account import does.
        std::unordered_map<std::string, std::int64_t> categoryIds;
        for (const auto& c : db.allCategories()) categoryIds[c.name] = c.id;
        QifCategoryPaths categoryPaths(db);
        const auto categoryFor = [&categoryIds, &categoryPaths](const std::string& name, const std::string& type,
                                                                std::optional<bool> tax) -> std::optional<std::int64_t> {
            if (const auto found = categoryIds.find(name); found != categoryIds.end()) return found->second;
            const auto path = qifCategoryPath(name);
            if (path.empty()) return std::nullopt;
            const std::int64_t id = categoryPaths.ensure(path, type, tax);
            categoryIds.emplace(name, id);
            return id;
        };
        if (!workspace->categories.empty()) {
            Task<void> step = report(self, shown, 0,
                                     "Importing " + std::to_string(workspace->categories.size()) + " categories...",
                                     nullptr);
            co_await step;
            for (const store::Category& c : workspace->categories) {
                if (categoryIds.contains(c.name)) continue;
                const auto path = qifCategoryPath(c.name);
                if (path.empty()) continue;
                const bool known = categoryPaths.find(path).has_value();
                const std::int64_t id = categoryPaths.ensure(path, c.type, c.isTaxDeductible);
                if (!known && c.description) {
                    store::CategoriesCompanion change;
                    change.description = c.description;
                    db.update(change, sql::equals(db.categories().col("id"), id));
                }
                categoryIds.emplace(c.name, id);
            }
        }

        // Validation: rows for the transactions neither stored nor seen before in this run.
        // Statement ids name entries within their account: each account's own are read once.
        std::unordered_map<std::int64_t, std::unordered_set<std::string>> storedOf;
        std::unordered_set<std::string> seen;
        const std::size_t interval = bulkQifUpdateInterval(total);
        std::size_t processed = 0;
        std::vector<store::TransactionsCompanion> rows;
        for (const auto& list : workspace->transactionsByAccount) {
            const std::int64_t accountId = accountIds.at(list.accountName);
            auto storedHere = storedOf.find(accountId);
            if (storedHere == storedOf.end()) storedHere = storedOf.emplace(accountId, db.fitidsOfAccount(accountId)).first;
            const std::unordered_set<std::string>& stored = storedHere->second;
            const std::string seenPrefix = std::to_string(accountId) + ":";
            for (const QifTransaction& t : list.transactions) {
                if (seen.contains(seenPrefix + t.importId)) {
                    ++processed;
                    ++duplicates;
                    continue;
                }
                if (t.unreadable) {
                    ++unreadable;
                } else if (stored.contains(t.importId)) {
                    ++duplicates;
                } else if (t.amountCents != 0) {
                    seen.insert(seenPrefix + t.importId);
                    const bool moneyOut = t.amountCents < 0;
                    const store::LedgerId transfer = store::generateLedgerId();
                    store::TransactionsCompanion row;
                    row.tbTransferIdHigh = transfer.high;
                    row.tbTransferIdLow = transfer.low;
                    // A transfer moves money between the two accounts: never income or expense.
                    const std::optional<std::int64_t> other =
                        t.transferAccount ? std::optional(accountIds.at(*t.transferAccount)) : std::nullopt;
                    const bool between = other && *other != accountId;
                    const std::int64_t moneyInFrom = t.openingBalance ? equityCounter : between ? *other : incomeCounter;
                    const std::int64_t moneyOutTo = t.openingBalance ? equityCounter : between ? *other : expenseCounter;
                    row.sourceAccountId = moneyOut ? accountId : moneyInFrom;
                    row.destinationAccountId = moneyOut ? moneyOutTo : accountId;
                    if (t.amountCents == std::numeric_limits<std::int64_t>::min()) throw Error("Amount out of range");
                    row.amount = moneyOut ? -t.amountCents : t.amountCents;
                    row.date = t.date;
                    row.payee = t.payee.empty() ? std::string("QIF Entry") : t.payee;
                    row.memo = t.memo;
                    row.checkNumber = t.number;
                    row.fitid = std::optional<std::string>(t.importId);
                    row.statementAccountId = std::optional<std::int64_t>(accountId);
                    row.imported = true;
                    if (t.category && !t.transferAccount && !t.openingBalance)
                        row.categoryId = categoryFor(*t.category, moneyOut ? "expense" : "income", std::nullopt);
                    rows.push_back(std::move(row));
                }
                ++processed;
                if (processed % interval == 0 || processed == total) {
                    Task<void> step = report(self, shown, rounded(static_cast<double>(processed) * 0.4),
                                             "Validating transaction " + std::to_string(processed) + " of " +
                                                 std::to_string(total) + "...",
                                             services.pause);
                    co_await step;
                }
            }
        }

        // Writing, 100 rows to a batch; each batch is stored whole before the next begins.
        const std::size_t count = rows.size();
        const std::size_t batches = (count + kBulkQifBatchSize - 1) / kBulkQifBatchSize;
        for (std::size_t start = 0; start < count; start += kBulkQifBatchSize) {
            const std::size_t end = std::min(start + kBulkQifBatchSize, count);
            std::vector<store::TransactionsCompanion> batch(std::make_move_iterator(rows.begin() + start),
                                                            std::make_move_iterator(rows.begin() + end));
            Task<void> recording = services.recordBatch(std::move(batch));
            co_await recording;
            const std::size_t batchNumber = start / kBulkQifBatchSize + 1;
            written = end;
            if (batchNumber % kBulkQifBatchesPerCommit == 0) {
                // Counted only once the commit has returned: a failed one rolls its batches back.
                commits.commit();
                committed = written;
            }
            const double share = static_cast<double>(end) / static_cast<double>(count);
            Task<void> step = report(self, shown,
                                     rounded(0.4 * static_cast<double>(total) + 0.6 * static_cast<double>(total) * share),
                                     "Writing batch " + std::to_string(batchNumber) + " of " +
                                         std::to_string(batches) + " (" + std::to_string(end) + " / " +
                                         std::to_string(count) + " records)...",
                                     services.pause);
            co_await step;
        }
        commits.end();
        written = count;
        committed = written;
    } catch (const std::exception& e) {
        failure = std::string(e.what());
    }
    // A batch that failed rolled back alone: the batches before it are committed now. A group that a
    // failed commit already ended holds nothing more, and what it rolled back was never kept.
    try {
        if (commits.isOpen()) {
            commits.end();
            committed = written;
        }
    } catch (const std::exception& e) {
        if (!failure) failure = std::string(e.what());
    }
    // Batches stored before a failure are in the books too: the screens must see them either way.
    heldChanges.release();
    try {
        if (services.invalidateProviders) services.invalidateProviders();
    } catch (const std::exception& e) {
        logLine(kLogClass, "Failed to refresh the screens: " + describeError(e));
    }
    if (failure) logLine(kLogClass, "Error during import: " + *failure);
    if (!shown) co_return;
    isProcessing_ = false;
    if (failure) {
        importFailed_ = true;
        setStatus(bulkQifFailureText(*failure, committed));
        co_return;
    }
    progressCount_ = total;
    isComplete_ = true;
    std::string status = "Successfully imported " + std::to_string(written) + " transactions!";
    if (duplicates >= 1) status += " (" + std::to_string(duplicates) + " duplicates skipped)";
    if (unreadable >= 1)
        status += " " + std::to_string(unreadable) + " transactions whose date or amount could not be read were not imported.";
    setStatus(std::move(status));
}

std::string bulkQifFailureText(const std::string& failure, std::size_t kept) {
    std::string text = "Error during import: " + failure;
    text += (!failure.empty() && failure.back() == '.') ? " " : ". ";
    if (kept == 0) return text + "No transactions were written.";
    text += kept == 1 ? "1 transaction was" : std::to_string(kept) + " transactions were";
    return text + " kept in the books; importing the file again adds only the rest.";
}

}  // namespace kebro::intake
