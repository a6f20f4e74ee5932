/*
 * Decides which statement rows are imported and into which account, then posts the ticked ones.
 * The constructor picks a default account, links rows of several statements to their own accounts,
 * and has the services mark duplicates. Every later edit changes the shared rows, brings the
 * totals up to date and ends in changed(). A row without its own link follows the default account
 * throughout. commitImportPreview turns the ticked rows into a plan, stores it as one batch with
 * progress reports, and locks the state against edits through isPosting_ while it runs.
 */
#include "intake/import_preview_model.h"

#include <algorithm>
#include <cmath>

#include "intake/ofx_statements.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/text.h"
#include "widgets/dollar_format.h"

namespace kebro::intake {
namespace {

constexpr std::string_view kLogClass = "ImportPreviewDialog";

bool isVisibleNonRoot(const store::AccountWithBalance& a) { return !a.account.isRoot && !a.account.isHidden; }
bool isNonRoot(const store::AccountWithBalance& a) { return !a.account.isRoot; }

// Changes ASCII letters only, byte by byte, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The candidate whose account number is `number`, both trimmed; none for an empty number.
const store::AccountWithBalance* accountNumbered(const std::vector<const store::AccountWithBalance*>& candidates,
                                                 const std::string& number) {
    const std::string wanted = text::trimWhitespace(number);
    if (wanted.empty()) return nullptr;
    // When two accounts carry the same number, the first in candidate order wins. The answer
    // points into the caller's account list.
    for (const auto* c : candidates)
        if (text::trimWhitespace(c->account.accountNumber.value_or("")) == wanted) return c;
    return nullptr;
}

// Every account that can hold a statement's rows, hidden ones too: an account number names its
// account whether or not it is shown.
std::vector<const store::AccountWithBalance*> numberedAccounts(const std::vector<store::AccountWithBalance>& accounts) {
    // Holds pointers into `accounts`, not copies: that vector must outlive the result and must not
    // be resized meanwhile.
    std::vector<const store::AccountWithBalance*> out;
    for (const auto& a : accounts)
        if (isNonRoot(a)) out.push_back(&a);
    return out;
}

// The account whose number the statement names, when the rows come from one statement (a file of
// several links each row to its own statement's account instead, see the dialog's state).
const store::AccountWithBalance* namedStatementAccount(const StatementRows& rows,
                                                       const std::vector<store::AccountWithBalance>& accounts) {
    std::optional<std::string> number;
    // Rows that name no account are passed over, so they neither supply a number nor rule one out.
    // A second, different number ends the search with none.
    for (const auto& row : rows) {
        if (!row.statement || !row.statement->account) continue;
        if (number && *number != *row.statement->account) return nullptr;
        number = row.statement->account;
    }
    return number ? accountNumbered(numberedAccounts(accounts), *number) : nullptr;
}

// Accounts whose number may be looked for in row texts: the visible ones, or the hidden ones when
// nothing is visible. Root accounts are left out even then, so the result can be empty. The
// pointers refer into `accounts`.
std::vector<const store::AccountWithBalance*> linkCandidates(const std::vector<store::AccountWithBalance>& accounts) {
    std::vector<const store::AccountWithBalance*> candidates;
    for (const auto& a : accounts)
        if (isVisibleNonRoot(a)) candidates.push_back(&a);
    if (candidates.empty()) {
        for (const auto& a : accounts)
            if (isNonRoot(a)) candidates.push_back(&a);
    }
    return candidates;
}

// The statement account most entries are posted to; on a tie the default when it is one of them,
// else the one that reached the count first.
std::int64_t accountMostPostedTo(const std::vector<store::TransactionsCompanion>& entries, std::int64_t defaultAccountId) {
    std::unordered_map<std::int64_t, std::size_t> counts;
    std::int64_t most = defaultAccountId;
    std::size_t mostCount = 0;
    for (const auto& entry : entries) {
        // An entry whose statement account is unset, or set to none, counts for the default
        // account.
        const std::int64_t account = entry.statementAccountId.valueOr(std::nullopt).value_or(defaultAccountId);
        const std::size_t count = ++counts[account];
        // With default 5 and entries for 7, 5, 7, 5, the lead goes to 7 at one, to 5 on the tie,
        // to 7 at two, and back to 5 on the last tie. Without entries the default is returned.
        if (count > mostCount || (count == mostCount && account == defaultAccountId)) {
            most = account;
            mostCount = count;
        }
    }
    return most;
}

}  // namespace

// Lists the trimmed account numbers that statements name but no non-root account carries, each
// once and in order of first appearance. Hidden accounts count as known here.
std::vector<std::string> unknownStatementAccounts(const StatementRows& rows,
                                                  const std::vector<store::AccountWithBalance>& accounts) {
    const auto numbered = numberedAccounts(accounts);
    std::vector<std::string> unknown;
    for (const auto& row : rows) {
        if (!row.statement || !row.statement->account) continue;
        const std::string number = text::trimWhitespace(*row.statement->account);
        if (number.empty() || accountNumbered(numbered, number)) continue;
        if (std::find(unknown.begin(), unknown.end(), number) == unknown.end()) unknown.push_back(number);
    }
    return unknown;
}

// Tries its sources from strongest to weakest: the account the statement names, the account the
// import started from if it is in the list, an account number found in a row's text, then the
// first visible account, the first non-root one and the first of any kind.
std::int64_t chooseDefaultLinkedAccount(const StatementRows& rows, const std::vector<store::AccountWithBalance>& accounts,
                                        std::optional<std::int64_t> initialAccountId) {
    // The account the statement itself names comes first, wherever the import was started: a
    // statement pasted while another account's register is open still belongs to its own account.
    if (const auto* named = namedStatementAccount(rows, accounts)) return named->account.id;
    if (initialAccountId) {
        for (const auto& a : accounts)
            if (a.account.id == *initialAccountId) return *initialAccountId;
    }
    const auto candidates = linkCandidates(accounts);
    // The rows form the outer loop, so the earliest row that mentions a number decides; candidate
    // order matters only within that row. The number may stand anywhere in the statement id or
    // memo.
    for (const auto& row : rows) {
        for (const auto* c : candidates) {
            const std::string number = text::trimWhitespace(c->account.accountNumber.value_or(""));
            // An empty string is found in every text, so without this skip an account without a
            // number would match the first row.
            if (number.empty()) continue;
            if (row.fitid.find(number) != std::string::npos ||
                (row.memo && row.memo->find(number) != std::string::npos))
                return c->account.id;
        }
    }
    for (const auto& a : accounts)
        if (isVisibleNonRoot(a)) return a.account.id;
    for (const auto& a : accounts)
        if (isNonRoot(a)) return a.account.id;
    if (!accounts.empty()) return accounts.front().account.id;
    return 1;
}

// Returns copies for the pickers, sorted by name regardless of case; accounts of equal name keep
// their given order. Hidden accounts appear only when no visible one exists, and if there are only
// root accounts the list comes back whole and unsorted.
std::vector<store::AccountWithBalance> offeredAccounts(const std::vector<store::AccountWithBalance>& accounts) {
    std::vector<store::AccountWithBalance> out;
    for (const auto& a : accounts)
        if (isVisibleNonRoot(a)) out.push_back(a);
    if (out.empty()) {
        for (const auto& a : accounts)
            if (isNonRoot(a)) out.push_back(a);
    }
    if (out.empty()) return accounts;
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
        return text::lowerCase(x.account.name) < text::lowerCase(y.account.name);
    });
    return out;
}

std::string accountEntryText(const store::AccountWithBalance& entry) {
    return entry.account.name + " (" + upper(entry.account.accountType) +
           ") - Bal: " + widgets::createDollarFormat().formatCents(entry.balance);
}

// Builds the message from a fixed first sentence plus one for each count above zero, so an import
// that stored 3 entries and found 2 already there mentions both, while a plain import gets one
// sentence. The ledger text comes last, as it was caught.
std::string importSuccessMessage(const ImportCommitResult& result) {
    std::string message =
        "Successfully imported and linked " + std::to_string(result.posted) + " journal transactions.";
    if (result.alreadyStored > 0)
        message += " " + std::to_string(result.alreadyStored) + " already in the books were left unchanged.";
    if (result.unreadable > 0)
        message += " " + std::to_string(result.unreadable) + " unreadable rows were not imported.";
    if (result.ledgerBehind) message += " " + *result.ledgerBehind;
    return message;
}

// offered_ is computed from the member accounts_ because the parameter has been moved from by
// then. Members are initialised in declaration order, so accounts_ must stay declared ahead of
// offered_.
ImportPreviewDialogState::ImportPreviewDialogState(std::shared_ptr<StatementRows> rows,
                                                   std::vector<store::AccountWithBalance> accounts,
                                                   std::optional<std::int64_t> initialAccountId,
                                                   ImportPostingServices services)
    : rows_(std::move(rows)), accounts_(std::move(accounts)), offered_(offeredAccounts(accounts_)),
      services_(std::move(services)) {
    // Must be set before duplicates are marked and stored rows counted below, as both use it for
    // rows without a link.
    defaultAccountId_ = chooseDefaultLinkedAccount(*rows_, accounts_, initialAccountId);
    // Only warns when the statement overrode an existing starting account. Reading accountNumber
    // without a check is sound here, because `named` was found by matching a number that is not
    // empty.
    if (const auto* named = namedStatementAccount(*rows_, accounts_); named && initialAccountId) {
        const auto* initial = accountById(*initialAccountId);
        if (initial && initial->account.id != named->account.id) {
            redirectNotice_ = "This statement names account " + text::trimWhitespace(*named->account.accountNumber) +
                              ", the account number of " + named->account.name + ", so its rows are linked to " +
                              named->account.name + " rather than to " + initial->account.name +
                              ", where the import was started. Change the default linked account to post them elsewhere.";
        }
    }
    // Collects the distinct statement labels in row order. A row whose statement gives neither
    // account nor currency adds none.
    for (const auto& row : *rows_) {
        if (!row.statement || (!row.statement->account && !row.statement->currency)) continue;
        std::string label = statementLabel(row.statement->account, row.statement->currency);
        if (std::find(statementLabels_.begin(), statementLabels_.end(), label) == statementLabels_.end())
            statementLabels_.push_back(std::move(label));
    }
    // Rows of a file of several statements go to the account whose number their statement names.
    if (holdsSeveralStatements()) {
        // Links already present are kept. A row whose number matches no account stays unlinked and
        // so follows the default account.
        const auto numbered = numberedAccounts(accounts_);
        for (auto& row : *rows_) {
            if (row.linkedAccountId || !row.statement || !row.statement->account) continue;
            if (const auto* named = accountNumbered(numbered, *row.statement->account)) row.linkedAccountId = named->account.id;
        }
    }
    unknownAccounts_ = unknownStatementAccounts(*rows_, accounts_);
    // Runs after the links are settled, because the marking asks for each row's account and a link
    // set later would leave marks made for the wrong one.
    markDuplicates();
    countUnchanged();
}

// Works out which ticked, readable rows the books already hold, flagging each in leftUnchanged_
// and totalling them in unchanged_. Without the storedFitids service both stay clear.
void ImportPreviewDialogState::countUnchanged() {
    ++countsMade_;
    leftUnchanged_.assign(rows_->size(), false);
    unchanged_ = 0;
    if (!services_.storedFitids) return;
    StoredIdCheck check([this](std::int64_t accountId) {
        // Asks the service for an account's ids on first need and keeps them in storedIds_, so
        // later recounts after a tick or link change reuse them.
        auto found = storedIds_.find(accountId);
        if (found == storedIds_.end()) found = storedIds_.emplace(accountId, services_.storedFitids(accountId)).first;
        return found->second;
    });
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        const StatementTransaction& row = (*rows_)[i];
        if (!row.isSelected || row.unreadable) continue;
        if (check.leftOut(row.linkedAccountId.value_or(defaultAccountId_), row.fitid)) {
            leftUnchanged_[i] = true;
            ++unchanged_;
        }
    }
}

// With 10 rows ticked and 3 already stored it reads "7 will be imported; 3 already in the
// books...". Both counts must describe the same ticks: the subtraction is unsigned, and unchanged_
// is a subset of ticked_ only when both are current.
std::string ImportPreviewDialogState::unchangedNotice() const {
    if (unchanged_ == 0) return {};
    return std::to_string(ticked_ - unchanged_) + " will be imported; " + std::to_string(unchanged_) +
           " already in the books will be left unchanged.";
}

// Joins up to three messages, each on its own line: the redirect, the list of statements and the
// unknown account numbers. Empty when none applies.
std::string ImportPreviewDialogState::statementNotice() const {
    std::string notice = redirectNotice_;
    if (holdsSeveralStatements()) {
        std::string labels;
        for (const auto& label : statementLabels_) labels += (labels.empty() ? "" : ", ") + label;
        notice += std::string(notice.empty() ? "" : "\n") + "This file holds " +
                  std::to_string(statementLabels_.size()) + " statements: " + labels +
                 ". Each row shows its statement; check the account it is linked to.";
    }
    if (unknownAccounts_.size() == 1) {
        notice += std::string(notice.empty() ? "" : "\n") + "This file names account " + unknownAccounts_.front() +
                  ", which no account of these books carries as its account number: check the account its rows "
                  "are linked to.";
    } else if (unknownAccounts_.size() > 1) {
        std::string numbers;
        // Joins with commas and a final "and": for A, B, C the second gets ", " and the third,
        // where i + 1 equals 3, gets " and ", giving "A, B and C".
        for (std::size_t i = 0; i < unknownAccounts_.size(); ++i)
            numbers += (i == 0 ? "" : i + 1 == unknownAccounts_.size() ? " and " : ", ") + unknownAccounts_[i];
        notice += std::string(notice.empty() ? "" : "\n") + "This file names accounts " + numbers +
                  ", which no account of these books carries as its account number: check the account each row is "
                  "linked to.";
    }
    return notice;
}

std::string ImportPreviewDialogState::rowStatement(std::size_t index) const {
    if (index >= rows_->size()) return {};
    const auto& row = (*rows_)[index];
    return row.statement ? statementLabel(row.statement->account, row.statement->currency) : std::string();
}

// Hands the service a function that resolves each row's account, with the default captured by
// value, so defaultAccountId_ must be updated before this call. The totals are recounted over all
// rows even when `indexes` names a few or there is no service.
void ImportPreviewDialogState::markDuplicates(const std::optional<std::vector<std::size_t>>& indexes) {
    if (services_.markDuplicates) {
        const std::int64_t fallback = defaultAccountId_;
        services_.markDuplicates(
            *rows_, [fallback](const StatementTransaction& row) { return row.linkedAccountId.value_or(fallback); },
            indexes);
    }
    recount();
}

void ImportPreviewDialogState::recount() {
    ++countsMade_;
    ticked_ = 0;
    duplicates_ = 0;
    tickedDuplicates_ = 0;
    unreadable_ = 0;
    for (const auto& r : *rows_) {
        ticked_ += r.isSelected ? 1 : 0;
        duplicates_ += r.isDuplicate ? 1 : 0;
        tickedDuplicates_ += (r.isDuplicate && r.isSelected) ? 1 : 0;
        unreadable_ += r.unreadable ? 1 : 0;
    }
}

// Measures against the rows that can be ticked: of 10 rows with 2 unreadable, 8 ticks show as
// ticked and 3 as mixed.
HeaderTick ImportPreviewDialogState::headerTick() const {
    if (ticked_ == rows_->size() - unreadable_) return HeaderTick::ticked;
    if (ticked_ == 0) return HeaderTick::clear;
    return HeaderTick::mixed;
}

void ImportPreviewDialogState::setRowSelected(std::size_t index, bool selected) {
    // Leaving early when nothing changes also protects the running totals, which would otherwise
    // count the same tick twice.
    if (isPosting_ || index >= rows_->size() || (*rows_)[index].isSelected == selected) return;
    // A row that did not read cannot be posted, so it cannot be ticked.
    if (selected && (*rows_)[index].unreadable) return;
    (*rows_)[index].isSelected = selected;
    // Adding std::size_t(-1) subtracts one by unsigned wrap-around, so 5 becomes 4. It cannot pass
    // below zero while the totals are current, since only a ticked row gets here to be unticked.
    ticked_ += selected ? 1 : std::size_t(-1);
    if ((*rows_)[index].isDuplicate) tickedDuplicates_ += selected ? 1 : std::size_t(-1);
    changed();
}

void ImportPreviewDialogState::setRowLink(std::size_t index, std::int64_t accountId) {
    if (isPosting_ || index >= rows_->size()) return;
    (*rows_)[index].linkedAccountId = accountId;
    // A statement id is another account's entry there: the row is marked anew for its account.
    markDuplicates(std::vector<std::size_t>{index});
    changed();
}

// Rows with a link of their own keep their account and marks; only those that follow the default
// are marked again.
void ImportPreviewDialogState::setDefaultAccountId(std::int64_t accountId) {
    if (isPosting_ || accountId == defaultAccountId_) return;
    defaultAccountId_ = accountId;
    std::vector<std::size_t> following;
    for (std::size_t i = 0; i < rows_->size(); ++i)
        if (!(*rows_)[i].linkedAccountId) following.push_back(i);
    markDuplicates(following);
    changed();
}

void ImportPreviewDialogState::selectAll() {
    if (isPosting_) return;
    for (auto& r : *rows_) r.isSelected = !r.unreadable;
    recount();
    changed();
}

void ImportPreviewDialogState::newRecordsOnly() {
    if (isPosting_) return;
    for (auto& r : *rows_) r.isSelected = !r.isDuplicate && !r.unreadable;
    recount();
    changed();
}

void ImportPreviewDialogState::deselectAll() {
    if (isPosting_) return;
    for (auto& r : *rows_) r.isSelected = false;
    // Set directly rather than by recount(), because the duplicate and unreadable totals do not
    // depend on ticks.
    ticked_ = 0;
    tickedDuplicates_ = 0;
    changed();
}

// Mixed is handled like ticked: anything but clear selects every readable row.
void ImportPreviewDialogState::setHeaderTick(HeaderTick state) {
    if (state == HeaderTick::clear)
        deselectAll();
    else
        selectAll();
}

void ImportPreviewDialogState::toggleDuplicates() {
    if (isPosting_) return;
    // One ticked duplicate is enough to make this untick them all; they are ticked only when none
    // was. Rows that are not duplicates keep their ticks.
    const bool tick = tickedDuplicateCount() == 0;
    for (auto& r : *rows_)
        if (r.isDuplicate) r.isSelected = tick;
    recount();
    changed();
}

// Searches the full list, hidden and root accounts included. The pointer refers into accounts_;
// null means the id is unknown.
const store::AccountWithBalance* ImportPreviewDialogState::accountById(std::int64_t id) const {
    for (const auto& a : accounts_)
        if (a.account.id == id) return &a;
    return nullptr;
}

// An account in use but not offered, such as a hidden one, is appended after the sorted entries so
// a picker can still show it. An unknown id adds nothing.
std::vector<store::AccountWithBalance> ImportPreviewDialogState::pickerEntries(std::optional<std::int64_t> accountId) const {
    std::vector<store::AccountWithBalance> entries = offered_;
    if (accountId) {
        const bool offered = std::any_of(entries.begin(), entries.end(),
                                         [&](const auto& e) { return e.account.id == *accountId; });
        if (!offered) {
            if (const auto* extra = accountById(*accountId)) entries.push_back(*extra);
        }
    }
    return entries;
}

// The index is valid for pickerEntries called with the same id. With 3 offered accounts, a hidden
// linked one gets index 3; no id or an unknown one gives 0.
std::size_t ImportPreviewDialogState::pickerIndex(std::optional<std::int64_t> accountId) const {
    if (!accountId) return 0;
    const auto entries = pickerEntries(accountId);
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].account.id == *accountId) return i;
    return 0;
}

// The index must be within the rows, as it is not checked here. If the account id is unknown, the
// first offered account's name stands in.
std::string ImportPreviewDialogState::linkedAccountName(std::size_t index) const {
    const std::int64_t id = (*rows_)[index].linkedAccountId.value_or(defaultAccountId_);
    if (const auto* a = accountById(id)) return a->account.name;
    return offered_.empty() ? std::string() : offered_.front().account.name;
}

std::string ImportPreviewDialogState::progressText() const {
    return "Posting journal entry " + std::to_string(postedCount_) + " of " + std::to_string(totalCount_) + "...";
}

int ImportPreviewDialogState::progressPercent() const {
    // The floor of 1 avoids dividing by zero before a total is set. Halves round up: 1 of 8 is
    // 12.5 and shows as 13.
    const double share = static_cast<double>(postedCount_) / static_cast<double>(std::max<std::size_t>(totalCount_, 1));
    return static_cast<int>(std::lround(share * 100.0));
}

Task<void> ImportPreviewDialogState::reportPosted(ImportPreviewDialogState* state, Alive::Watch shown,
                                                 std::size_t posted, std::function<Task<void>()> pause) {
    // The state is written only while the dialog is shown, but the pause is awaited either way, so
    // an import goes on at the same pace after the dialog has gone.
    if (shown) {
        state->postedCount_ = posted;
        state->progressed();
    }
    if (pause) co_await pause();
}

// Answers none when a posting is already running, nothing is ticked or the import fails; a failure
// leaves its text in errorText_ if the dialog is still shown. Success does not clear isPosting_,
// so a finished state refuses further edits and a second commit.
Task<std::optional<ImportCommitResult>> commitImportPreview(std::shared_ptr<ImportPreviewDialogState> state,
                                                           Alive::Watch shown) {
    if (state->isPosting_) co_return std::nullopt;
    // These pointers reach into the shared rows, so the rows must not be resized until the plan is
    // made.
    std::vector<const StatementTransaction*> ticked;
    for (const auto& r : *state->rows_)
        if (r.isSelected) ticked.push_back(&r);
    if (ticked.empty()) co_return std::nullopt;

    // Set before the first wait, so that a second call or an edit arriving during the posting is
    // turned away.
    state->isPosting_ = true;
    state->postedCount_ = 0;
    state->totalCount_ = ticked.size();
    state->errorText_.reset();
    state->progressed();

    std::optional<std::string> failure;
    ImportCommitResult result;
    try {
        const ImportCounterAccounts counters = findImportCounterAccounts(state->services_.allAccounts());
        ImportPlan plan =
            planImportEntries(ticked, state->defaultAccountId_, counters, state->services_.storedFitids);
        // The count and the account are taken now because plan.entries is moved into the batch
        // below.
        result.posted = plan.entries.size();
        result.accountId = accountMostPostedTo(plan.entries, state->defaultAccountId_);
        result.alreadyStored = plan.alreadyStored;
        result.unreadable = state->unreadable_;
        // Rows left out count as done from the start, so the bar still ends at the ticked total.
        const std::size_t skipped = plan.alreadyStored;
        // A plain pointer suffices for the callback: this coroutine holds the shared state in its
        // own frame until the batch has finished.
        ImportPreviewDialogState* raw = state.get();
        auto pause = state->services_.pause;
        store::BatchProgress progress;
        progress.chunkSize = kImportChunkSize;
        // With 10 rows ticked and 3 already stored, a call reporting 4 posted shows 7 of 10.
        progress.afterChunk = [raw, shown, skipped, pause](std::size_t posted) {
            return ImportPreviewDialogState::reportPosted(raw, shown, skipped + posted, pause);
        };
        // Has to come before recordBatch, which takes both the entries and the progress settings
        // by move.
        makeNewCategoriesWithEntries(plan, state->services_, progress);
        // When every ticked row is already stored there is no batch to send, and the import still
        // counts as a success with 0 posted.
        if (!plan.entries.empty()) {
            try {
                Task<void> recording = state->services_.recordBatch(std::move(plan.entries), std::move(progress));
                co_await recording;
            } catch (const store::LedgerBehindError& e) {
                // The rows are in the books: the commit stands, and the user hears of the ledger.
                logLine(kLogClass, e.message());
                result.ledgerBehind = e.message();
            }
        }
        if (shown) {
            // Fills the bar even if no chunk was reported, as when there was nothing to store.
            state->postedCount_ = state->totalCount_;
            state->progressed();
        }
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure) {
        logLine(kLogClass, "Failed to import journal transactions: " + *failure);
        if (shown) {
            state->isPosting_ = false;
            state->postedCount_ = 0;
            state->errorText_ = "Failed to import journal transactions: " + *failure;
            state->progressed();
        }
        co_return std::nullopt;
    }
    // The entries are stored by now, so a failure to save the download date is logged and does not
    // turn the result into a failed import. The date goes to the default account, whichever
    // account received most rows.
    try {
        state->services_.setLastDownloadDate(state->defaultAccountId_, sql::nowInSeconds());
    } catch (const std::exception& e) {
        logLine(kLogClass, "Failed to update lastDownloadDate: " + describeError(e));
    }
    co_return result;
}

}  // namespace kebro::intake
