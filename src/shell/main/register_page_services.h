#pragma once
// The journal register as the main screen shows it: the page and the hooks through which its
// buttons open the dialogs of the other subsystems.
#include "register/register_hooks.h"
#include "shell/main/main_screen_services.h"
#include "store/rows.h"

namespace kebro::shell {

// The register's hooks as far as their dialogs exist; the others stay empty.
journal::RegisterHooks defaultRegisterHooks();

// The register page of one account, on the application's scope.
PageContent journalRegisterPage(const store::Account& account);

}  // namespace kebro::shell
