#include "shell/main/register_page_services.h"

#include "register/journal_register_page.h"

namespace kebro::shell {

journal::RegisterHooks defaultRegisterHooks() {
    journal::RegisterHooks hooks;
    return hooks;
}

PageContent journalRegisterPage(const store::Account& account) {
    return PageContent{std::make_unique<journal::JournalRegisterPage>(appScope(), account, defaultRegisterHooks()),
                       nullptr};
}

}  // namespace kebro::shell
