#include "shell/main/register_page_services.h"

#include "checks/write_check_dialog.h"
#include "register/journal_register_page.h"

namespace kebro::shell {

journal::RegisterHooks defaultRegisterHooks() {
    journal::RegisterHooks hooks;
    hooks.writeCheck = [](Gtk::Widget& context, const store::Account& account) {
        checks::showWriteCheckDialog(context, account);
    };
    return hooks;
}

PageContent journalRegisterPage(const store::Account& account) {
    return PageContent{std::make_unique<journal::JournalRegisterPage>(appScope(), account, defaultRegisterHooks()),
                       nullptr};
}

}  // namespace kebro::shell
