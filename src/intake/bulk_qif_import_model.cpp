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
            if (t.category && !t.transferAccount && !t.openingBalance && !t.unreadable && !t.investment)
                if (auto refusal = check(*t.category)) return refusal;
    return std::nullopt;
}

enum class Fate { post, duplicate, unreadable, zeroAmount, investment };

void count(BulkQifTally& tally, Fate fate) {
    switch (fate) {
        case Fate::post: ++tally.imported; break;
        case Fate::duplicate: ++tally.duplicates; break;
        case Fate::unreadable: ++tally.unreadable; break;
        case Fate::zeroAmount: ++tally.zeroAmount; break;
        case Fate::investment: ++tally.investment; break;
    }
}

// Decides what becomes of each record, account by account, as a run takes them: nothing is written.
// Statement ids name entries within their account: each stored account's own are read once.
class RecordSorter {
public:
    RecordSorter(store::BooksDatabase& db, const std::unordered_map<std::string, std::int64_t>& storedAccounts)
        : db_(db), storedAccounts_(storedAccounts) {}

    void enter(const std::string& accountName) {
        const auto id = storedAccounts_.find(accountName);
        if (id == storedAccounts_.end()) {
            stored_ = &none_;
        } else {
            auto known = storedOf_.find(id->second);
            if (known == storedOf_.end()) known = storedOf_.emplace(id->second, db_.fitidsOfAccount(id->second)).first;
            stored_ = &known->second;
        }
        prefix_ = accountName + '\x1F';
    }

    Fate fate(const QifTransaction& t) {
        if (seen_.contains(prefix_ + t.importId)) return Fate::duplicate;
        if (t.unreadable) return Fate::unreadable;
        if (stored_->contains(t.importId)) return Fate::duplicate;
        if (t.investment) return Fate::investment;
        if (t.amountCents == 0) return Fate::zeroAmount;
        seen_.insert(prefix_ + t.importId);
        return Fate::post;
    }

private:
    store::BooksDatabase& db_;
    const std::unordered_map<std::string, std::int64_t>& storedAccounts_;
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> storedOf_;
    const std::unordered_set<std::string> none_;
    const std::unordered_set<std::string>* stored_ = &none_;
    std::unordered_set<std::string> seen_;
    std::string prefix_;
};

// Every stored account by name, any namespace: an existing account of the name is used as it stands.
std::unordered_map<std::string, std::int64_t> accountIdsByName(const std::vector<store::Account>& accounts) {
    std::unordered_map<std::string, std::int64_t> ids;
    for (const auto& a : accounts) ids.emplace(a.name, a.id);
    return ids;
}

// The category a posted record files its entry under, as the L line writes it; none for a transfer.
const std::string* categoryNamed(const QifTransaction& t) {
    return t.category && !t.transferAccount && !t.openingBalance ? &*t.category : nullptr;
}

// How many category rows a run posting `posted` makes: those of the file's list and of the posted
// records, each part of a path that neither the books nor an earlier path of the run holds.
std::size_t categoriesMadeFor(const QifWorkspace& workspace, store::BooksDatabase& db,
                              const std::vector<const QifTransaction*>& posted) {
    if (posted.empty()) return 0;
    std::unordered_set<std::string> names;
    for (const auto& c : db.allCategories()) names.insert(c.name);
    const QifCategoryPaths stored(db);
    std::unordered_set<std::string> made;
    std::size_t count = 0;
    const auto add = [&](const std::string& name) {
        if (!names.insert(name).second) return;
        std::vector<std::string> prefix;
        std::string key;
        for (const std::string& part : qifCategoryPath(name)) {
            prefix.push_back(part);
            key += (key.empty() ? "" : ":") + text::lowerCase(part);
            if (!made.contains(key) && !stored.find(prefix)) {
                made.insert(key);
                ++count;
            }
        }
    };
    for (const store::Category& c : workspace.categories) add(c.name);
    for (const QifTransaction* t : posted)
        if (const std::string* name = categoryNamed(*t)) add(*name);
    return count;
}

// The records a run would post into the books as they stand.
std::vector<const QifTransaction*> recordsToPost(const QifWorkspace& workspace, store::BooksDatabase& db) {
    const auto ids = accountIdsByName(db.select(db.accounts()));
    RecordSorter sorter(db, ids);
    std::vector<const QifTransaction*> posted;
    for (const auto& list : workspace.transactionsByAccount) {
        sorter.enter(list.accountName);
        for (const QifTransaction& t : list.transactions)
            if (sorter.fate(t) == Fate::post) posted.push_back(&t);
    }
    return posted;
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
    std::size_t categoriesToMake = 0;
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
        if (!failure && services_.database) {
            store::BooksDatabase& db = services_.database();
            categoriesToMake = categoriesMadeFor(*parsed, db, recordsToPost(*parsed, db));
        }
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
    categoriesToMake_ = categoriesToMake;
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
    BulkQifTally tally;
    // The screens' queries run once at the end, not after each commit.
    sql::Mapper::ChangeHold heldChanges;
    sql::Mapper::CommitGroup commits;
    try {
        store::BooksDatabase& db = services.database();
        heldChanges = db.holdTableChanges();

        // Validation, before anything is written: what becomes of each record. Accounts the books do
        // not hold yet have no stored statement ids.
        std::unordered_map<std::string, std::int64_t> accountIds = accountIdsByName(db.select(db.accounts()));
        RecordSorter sorter(db, accountIds);
        struct Posting {
            const QifTransaction* record;
            const std::string* account;
        };
        std::vector<Posting> postings;
        const std::size_t interval = bulkQifUpdateInterval(total);
        std::size_t processed = 0;
        for (const auto& list : workspace->transactionsByAccount) {
            sorter.enter(list.accountName);
            for (const QifTransaction& t : list.transactions) {
                const Fate fate = sorter.fate(t);
                count(tally, fate);
                if (fate == Fate::post) postings.push_back({&t, &list.accountName});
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

        // Nothing to post: nothing is made either.
        if (!postings.empty()) {
            const std::size_t validated = rounded(static_cast<double>(total) * 0.4);
            store::DataBridgeRepository& repository = services.repository();
            Task<void> seeding = repository.seedRootAccounts();
            co_await seeding;
            // Stored order, not by name: the counter accounts are the first of their type as created.
            const std::vector<store::Account> accounts =
                db.select(db.accounts(), {}, {sql::ascending(db.accounts().col("id"))});
            const std::int64_t incomeCounter = counterAccount(accounts, "income", 4);
            const std::int64_t expenseCounter = counterAccount(accounts, "expense", 5);
            const std::int64_t equityCounter = counterAccount(accounts, "equity", 3);
            accountIds = accountIdsByName(accounts);

            // The accounts and categories go into the commit that holds the first entries. The
            // batches commit together, fifty at a time: a commit per batch rewrote the pages of every
            // entry index each time and made a large import several times slower.
            commits = db.groupCommits();

            // The accounts an entry is posted into, and the other accounts the file lists, save the
            // investment accounts, whose records this import does not read: an account the parser made
            // up for a section, or an investment account, with nothing posted into it is not made.
            std::unordered_set<std::string> postedInto;
            for (const Posting& p : postings) {
                postedInto.insert(*p.account);
                if (p.record->transferAccount) postedInto.insert(*p.record->transferAccount);
            }
            std::unordered_set<std::string> listedByFile;
            for (const auto& list : workspace->transactionsByAccount)
                if (list.namedByFile) listedByFile.insert(list.accountName);
            const auto wanted = [&](const store::Account& a) {
                if (accountIds.contains(a.name)) return false;
                if (postedInto.contains(a.name)) return true;
                const std::string type = text::lowerCase(a.accountType);
                const bool investment = type.find("invst") != std::string::npos || type.find("port") != std::string::npos;
                return listedByFile.contains(a.name) && !investment;
            };
            if (!workspace->accounts.empty()) {
                Task<void> step = report(self, shown, validated,
                                         "Importing " + std::to_string(workspace->accounts.size()) + " accounts...",
                                         nullptr);
                co_await step;
                for (const store::Account& a : workspace->accounts) {
                    if (!wanted(a)) continue;
                    const BulkAccountClass kind = bulkAccountClassFor(a.accountType);
                    store::CreateAccountOptions options;
                    options.nickname = a.nickname;
                    accountIds[a.name] = repository.insertAccount(kind.type, a.name, kind.root, options);
                }
            }
            // Transfers may name an account the file does not list.
            for (const Posting& p : postings) {
                for (const std::string* name : {p.account, p.record->transferAccount ? &*p.record->transferAccount : nullptr}) {
                    if (name == nullptr || accountIds.contains(*name)) continue;
                    const bool card = text::lowerCase(*name).find("ccard") != std::string::npos;
                    accountIds[*name] = repository.insertAccount(card ? "liability" : "asset", *name, card ? 2 : 1);
                }
            }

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
                Task<void> step = report(self, shown, validated,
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

            std::vector<store::TransactionsCompanion> rows;
            rows.reserve(postings.size());
            for (const Posting& p : postings) {
                const QifTransaction& t = *p.record;
                const std::int64_t accountId = accountIds.at(*p.account);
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
                if (const std::string* category = categoryNamed(t))
                    row.categoryId = categoryFor(*category, moneyOut ? "expense" : "income", std::nullopt);
                rows.push_back(std::move(row));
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
                Task<void> step = report(
                    self, shown, rounded(0.4 * static_cast<double>(total) + 0.6 * static_cast<double>(total) * share),
                    "Writing batch " + std::to_string(batchNumber) + " of " + std::to_string(batches) + " (" +
                        std::to_string(end) + " / " + std::to_string(count) + " records)...",
                    services.pause);
                co_await step;
            }
            commits.end();
            written = count;
            committed = written;
        }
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
    importedNothing_ = tally.imported == 0;
    setStatus(bulkQifResultText(tally));
}

namespace {

// " 2 transactions whose date or amount could not be read were not imported."
std::string notImported(std::size_t n, const std::string& which, const std::string& why = "") {
    if (n == 0) return "";
    return " " + std::to_string(n) + (n == 1 ? " transaction " : " transactions ") + which +
           (n == 1 ? " was" : " were") + " not imported" + why + ".";
}

}  // namespace

std::string bulkQifResultText(const BulkQifTally& tally) {
    std::string text = tally.imported == 0
                           ? std::string(tally.duplicates + tally.unreadable + tally.zeroAmount + tally.investment == 0
                                             ? "No transactions were imported: the file holds none."
                                             : "No transactions were imported.")
                           : "Successfully imported " + std::to_string(tally.imported) + " transactions!";
    if (tally.duplicates >= 1) {
        if (tally.imported == 0) text.pop_back();
        text += " (" + std::to_string(tally.duplicates) + " duplicates skipped)";
        if (tally.imported == 0) text += ".";
    }
    text += notImported(tally.unreadable, "whose date or amount could not be read");
    text += notImported(tally.zeroAmount, "of a zero amount");
    text += notImported(tally.investment, "of an investment account",
                        ": this import does not read investment records");
    return text;
}

std::string bulkQifFailureText(const std::string& failure, std::size_t kept) {
    std::string text = "Error during import: " + failure;
    text += (!failure.empty() && failure.back() == '.') ? " " : ". ";
    if (kept == 0) return text + "No transactions were written.";
    text += kept == 1 ? "1 transaction was" : std::to_string(kept) + " transactions were";
    return text + " kept in the books; importing the file again adds only the rest.";
}

}  // namespace kebro::intake
