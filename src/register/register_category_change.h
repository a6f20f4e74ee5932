#pragma once
// Re-categorising an entry from the register grid's category cell: the category picker, for a
// transfer-type category the picker of the other account ("Select Destination Account (To)" or
// "Select Origin Account (From)"), the one update of the row, and the bulk offer for its payee.
//
// Widget names of the counterpart picker: "counterpart-picker", "counterpart-row-<account id>",
// "counterpart-cancel".
#include <gtkmm.h>

#include <memory>
#include <optional>

#include "platform/async/alive.h"
#include "platform/async/task.h"
#include "register/journal_register_model.h"
#include "store/rows.h"

namespace kebro::journal {

// Starts pickRegisterCategory from the register page `context`, for as long as that page is shown.
void startRegisterCategoryChange(Gtk::Widget& context, const store::Account& account, const store::Transaction& entry);

// The accounts a transfer's other side may be: neither root nor hidden, not the register's own, by
// lower-cased name.
AccountList transferCounterpartCandidates(const AccountList& accounts, std::int64_t registerAccountId);

// The picker's card; its answer is the chosen entry's account id.
std::unique_ptr<Gtk::Widget> buildTransferCounterpartPicker(const AccountList& candidates, bool outflow,
                                                            const std::string& registerAccountName, bool dark);

// The category cell's tap: picks a category and changes the entry's.
Task<void> pickRegisterCategory(Gtk::Widget* context, Alive::Watch screen, store::Account account,
                                store::Transaction entry);

// Writes the new category (and a picked counter account) to the entry, then offers the bulk step.
Task<void> changeTransactionCategory(Gtk::Widget* context, Alive::Watch screen, store::Account account,
                                     store::Transaction entry, std::optional<std::int64_t> newCategory);

}  // namespace kebro::journal
