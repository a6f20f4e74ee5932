#pragma once
// What the register opens of other subsystems and of its own dialogs, filled by the shell. While a
// hook is empty its button shows a "… is not available yet." message instead.
//
// `context` is a widget of the register page: dialogs and messages go to the modal host enclosing
// it. The lists are the present provider values (empty while a provider has none).
#include <gtkmm.h>

#include <functional>
#include <vector>

#include "store/data_bridge_repository.h"
#include "store/rows.h"

namespace kebro::journal {

struct RegisterHooks {
    using AccountAction = std::function<void(Gtk::Widget& context, const store::Account& account)>;
    // "Sync Bank": the bank download for the account.
    AccountAction syncBank;
    // "Import File": the Quicken import for the account.
    AccountAction importFile;
    // "Write Check": the check-writing dialog for the account.
    AccountAction writeCheck;
    // "Transfer Funds": the transfer dialog with the account as the initial one.
    AccountAction transferFunds;
    // "New Entry": the record entry dialog.
    std::function<void(Gtk::Widget& context, const store::Account& account,
                       const std::vector<store::AccountWithBalance>& accounts,
                       const std::vector<store::Category>& categories)>
        newEntry;
    // A tap on a row or its pencil: the edit dialog of the entry.
    std::function<void(Gtk::Widget& context, const store::Account& account, const store::Transaction& entry,
                       const std::vector<store::AccountWithBalance>& accounts,
                       const std::vector<store::Category>& categories)>
        editEntry;
    // A tap on the category cell: the category change of the entry.
    std::function<void(Gtk::Widget& context, const store::Account& account, const store::Transaction& entry)>
        pickCategory;
};

// The messages shown while a hook is empty.
inline constexpr const char* kBankSyncUnavailable = "Bank sync is not available yet.";
inline constexpr const char* kFileImportUnavailable = "Statement import is not available yet.";
inline constexpr const char* kWriteCheckUnavailable = "Check writing is not available yet.";
inline constexpr const char* kTransferUnavailable = "Transfers between accounts are not available yet.";
inline constexpr const char* kNewEntryUnavailable = "Recording entries is not available yet.";
inline constexpr const char* kEditEntryUnavailable = "Editing entries is not available yet.";
inline constexpr const char* kPickCategoryUnavailable = "Changing categories is not available yet.";

}  // namespace kebro::journal
