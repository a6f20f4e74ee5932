/*
 * Wires one account's register page to dialogs that live in other subsystems. journalRegisterPage
 * builds a fresh set of hooks through defaultRegisterHooks and hands it to the page, which reaches
 * the check, transfer, import and entry dialogs through them. Small lambdas adapt the calls whose
 * arguments differ; the other hooks take the functions as they are.
 */
#include "shell/main/register_page_services.h"

#include "checks/write_check_dialog.h"
#include "intake/bank_download.h"
#include "intake/quicken_import_dialog.h"
#include "register/edit_transaction_dialog.h"
#include "register/journal_register_page.h"
#include "register/record_entry_dialog.h"
#include "register/register_category_change.h"
#include "register/transfer_funds_dialog.h"

namespace kebro::shell {

namespace {
// The register uses no result of the transfer dialog: what it records arrives through the streams.
Task<void> transferFromRegister(Gtk::Widget* context, store::Account account) {
    // The account is a by-value parameter, so the coroutine keeps its own copy after the hook's
    // reference has gone.
    co_await journal::showTransferFundsDialog(*context, std::move(account));
}
}  // namespace

journal::RegisterHooks defaultRegisterHooks() {
    journal::RegisterHooks hooks;
    hooks.writeCheck = [](Gtk::Widget& context, const store::Account& account) {
        checks::showWriteCheckDialog(context, account);
    };
    hooks.transferFunds = [](Gtk::Widget& context, const store::Account& account) {
        start(transferFromRegister(&context, account), "JournalRegisterPage");
    };
    hooks.importFile = [](Gtk::Widget& context, const store::Account& account) {
        // Outside a modal host the click does nothing.
        if (widgets::ModalHost* host = widgets::ModalHost::of(context))
            intake::showQuickenImportDialog(*host, account.id, account.name);
    };
    hooks.syncBank = intake::startBankDownload;
    hooks.newEntry = journal::openRecordTransactionDialog;
    hooks.editEntry = journal::openEditTransactionDialog;
    hooks.pickCategory = journal::startRegisterCategoryChange;
    return hooks;
}

PageContent journalRegisterPage(const store::Account& account) {
    // The null callback means that later account balances are not passed to this page.
    return PageContent{std::make_unique<journal::JournalRegisterPage>(appScope(), account, defaultRegisterHooks()),
                       nullptr};
}

}  // namespace kebro::shell
