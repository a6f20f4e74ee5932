#include "shell/main/register_page_services.h"

#include "checks/write_check_dialog.h"
#include "register/edit_transaction_dialog.h"
#include "register/journal_register_page.h"
#include "register/record_entry_dialog.h"
#include "register/register_category_change.h"

namespace kebro::shell {

journal::RegisterHooks defaultRegisterHooks() {
    journal::RegisterHooks hooks;
    hooks.writeCheck = [](Gtk::Widget& context, const store::Account& account) {
        checks::showWriteCheckDialog(context, account);
    };
    hooks.newEntry = journal::openRecordTransactionDialog;
    hooks.editEntry = journal::openEditTransactionDialog;
    hooks.pickCategory = journal::startRegisterCategoryChange;
    return hooks;
}

PageContent journalRegisterPage(const store::Account& account) {
    return PageContent{std::make_unique<journal::JournalRegisterPage>(appScope(), account, defaultRegisterHooks()),
                       nullptr};
}

}  // namespace kebro::shell
