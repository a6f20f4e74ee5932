#pragma once
// The import staging dialog's state and actions: the parsed rows with their ticks and links, the
// default linked account, and the commit that posts the ticked rows (see import_posting.h).
//
// What it does not do: it draws nothing and knows no widget. The view renders it after every
// signalChanged. The rows belong to the opener and are changed in place (ticks and links).
//
// States: staging ──commit──▶ posting ──done──▶ closed by the view with the result's accountId
//                               └──failure──▶ staging again, ticks kept, errorText set
#include <sigc++/sigc++.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "intake/import_posting.h"
#include "intake/ofx_qfx_parser.h"
#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "store/data_bridge_repository.h"

namespace kebro::intake {

// The account a statement is posted to unless a row has its own: the non-root account (hidden ones
// too) whose account number is the one the statement names (OFX ACCTID), wherever the import was
// started; else the opener's account when it is among `accounts`; else the candidate (visible
// non-root accounts, else non-root ones) whose account number occurs in a row's identifier or memo;
// else the first visible non-root account, the first non-root one, the first of all; 1 when there
// are none.
std::int64_t chooseDefaultLinkedAccount(const StatementRows& rows, const std::vector<store::AccountWithBalance>& accounts,
                                        std::optional<std::int64_t> initialAccountId);

// The account numbers the rows' statements name that no non-root account carries, in order.
std::vector<std::string> unknownStatementAccounts(const StatementRows& rows,
                                                  const std::vector<store::AccountWithBalance>& accounts);

// What both account pickers offer: the visible non-root accounts by lower-case name; else the
// non-root ones, likewise; else every account as given.
std::vector<store::AccountWithBalance> offeredAccounts(const std::vector<store::AccountWithBalance>& accounts);

// "Checking (ASSET) - Bal: $1,234.50"
std::string accountEntryText(const store::AccountWithBalance& entry);

enum class HeaderTick { ticked, clear, mixed };

struct ImportCommitResult {
    std::size_t posted = 0;
    std::size_t alreadyStored = 0;
    // Rows listed as unreadable, none of which is posted.
    std::size_t unreadable = 0;
    // The entries are stored, but the in-memory ledger did not take them all: what it said.
    std::optional<std::string> ledgerBehind;
    // The account most of the posted rows went to (the default account on a tie it is part of, or
    // when none was posted): the register to show after the commit.
    std::int64_t accountId = 0;
};

// "Successfully imported and linked n journal transactions." and, when rows were left out, how
// many; when the ledger fell behind, what it said instead of the success alone.
std::string importSuccessMessage(const ImportCommitResult& result);

class ImportPreviewDialogState {
public:
    ImportPreviewDialogState(std::shared_ptr<StatementRows> rows, std::vector<store::AccountWithBalance> accounts,
                             std::optional<std::int64_t> initialAccountId, ImportPostingServices services);

    StatementRows& rows() { return *rows_; }
    const StatementRows& rows() const { return *rows_; }
    const std::vector<store::AccountWithBalance>& accounts() const { return accounts_; }
    std::int64_t defaultAccountId() const { return defaultAccountId_; }
    bool isPosting() const { return isPosting_; }
    std::size_t postedCount() const { return postedCount_; }
    std::size_t totalCount() const { return totalCount_; }
    const std::optional<std::string>& errorText() const { return errorText_; }

    std::size_t tickedCount() const { return ticked_; }
    std::size_t duplicateCount() const { return duplicates_; }
    std::size_t unreadableCount() const { return unreadable_; }
    std::size_t tickedDuplicateCount() const { return tickedDuplicates_; }
    // The ticked rows the commit will leave unchanged, by the commit's own rule: their statement id
    // is already in the books for the account they are posted to, or an earlier ticked row of that
    // account carries it.
    std::size_t unchangedCount() const { return unchanged_; }
    bool leftUnchanged(std::size_t index) const { return index < leftUnchanged_.size() && leftUnchanged_[index]; }
    // "4 will be imported; 2 already in the books will be left unchanged.", or "" when none is.
    std::string unchangedNotice() const;
    HeaderTick headerTick() const;

    // ---- controls (ignored while posting)
    void setRowSelected(std::size_t index, bool selected);
    void setRowLink(std::size_t index, std::int64_t accountId);
    void setDefaultAccountId(std::int64_t accountId);
    void selectAll();
    void newRecordsOnly();
    void deselectAll();
    // The header box delivered `state`: mixed counts as ticked.
    void setHeaderTick(HeaderTick state);
    // Unticks every duplicate when one is ticked, else ticks them all.
    void toggleDuplicates();

    // ---- what the pickers show
    // The offered accounts, plus the account with `accountId` when it exists but is not offered
    // (a hidden or root account chosen elsewhere), so a picker always shows what the commit uses.
    std::vector<store::AccountWithBalance> pickerEntries(std::optional<std::int64_t> accountId) const;
    // The index in pickerEntries(accountId) the picker shows: that account, or the first entry.
    std::size_t pickerIndex(std::optional<std::int64_t> accountId) const;
    // The name of the account a row is posted to.
    std::string linkedAccountName(std::size_t index) const;

    // The statements the rows come from ("5550001 · USD"), in order of first appearance; a file of
    // several says so above the rows, and each row then shows its own.
    const std::vector<std::string>& statementLabels() const { return statementLabels_; }
    bool holdsSeveralStatements() const { return statementLabels_.size() > 1; }
    // "This file holds 2 statements: ... Each row shows its statement; check the account it is linked
    // to." and, when the file names an account no account of the books carries as its number, so.
    std::string statementNotice() const;
    std::string rowStatement(std::size_t index) const;

    // "Posting journal entry 200 of 450..." and its whole per cent.
    std::string progressText() const;
    int progressPercent() const;

    sigc::signal<void()>& signalChanged() { return changed_; }

    // How many times the counts above were made by walking every row: a commit's progress reports
    // make none, so a long commit stays linear in its rows.
    std::size_t countsMade() const { return countsMade_; }

private:
    friend Task<std::optional<ImportCommitResult>> commitImportPreview(std::shared_ptr<ImportPreviewDialogState>,
                                                                      Alive::Watch);
    static Task<void> reportPosted(ImportPreviewDialogState* state, Alive::Watch shown, std::size_t posted,
                                   std::function<Task<void>()> pause);
    void recount();
    // Marks the rows (at `indexes`, or all) against the account each is posted to, then recounts.
    void markDuplicates(const std::optional<std::vector<std::size_t>>& indexes = std::nullopt);
    // The rows or their ticks changed: what is already in the books is counted again.
    void changed() {
        countUnchanged();
        changed_.emit();
    }
    // Only the posting state or its progress changed: the rows and ticks are as counted, and a report
    // per chunk must not walk every row again.
    void progressed() { changed_.emit(); }
    void countUnchanged();
    const store::AccountWithBalance* accountById(std::int64_t id) const;

    std::shared_ptr<StatementRows> rows_;
    std::vector<store::AccountWithBalance> accounts_;
    std::vector<store::AccountWithBalance> offered_;
    ImportPostingServices services_;
    std::int64_t defaultAccountId_ = 1;
    bool isPosting_ = false;
    std::size_t postedCount_ = 0;
    std::size_t totalCount_ = 0;
    std::optional<std::string> errorText_;
    std::size_t ticked_ = 0;
    std::size_t duplicates_ = 0;
    std::size_t tickedDuplicates_ = 0;
    std::size_t unreadable_ = 0;
    std::size_t unchanged_ = 0;
    std::size_t countsMade_ = 0;
    std::vector<bool> leftUnchanged_;
    // The statement ids stored per account, read once while the dialog is open.
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> storedIds_;
    std::vector<std::string> statementLabels_;
    std::vector<std::string> unknownAccounts_;
    // Said when the account the statement names is not the one the import was started from.
    std::string redirectNotice_;
    sigc::signal<void()> changed_;
};

// Posts the ticked rows. None when nothing is ticked (nothing happens) or when the commit failed
// (the state is back to staging with its errorText). Progress and the final state change only while
// `shown` lives; the writing goes on to its end either way.
Task<std::optional<ImportCommitResult>> commitImportPreview(std::shared_ptr<ImportPreviewDialogState> state,
                                                           Alive::Watch shown);

}  // namespace kebro::intake
