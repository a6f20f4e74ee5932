#pragma once
// The purge's confirmation: the user types "PURGE" (any letter case, blanks around it allowed) to
// enable "PURGE TRANSACTIONS", which answers true; "Cancel" answers false; a tap outside gives no
// answer, which counts as no.
#include <gtkmm.h>

#include <memory>
#include <string>

#include "widgets/modal_host.h"

namespace kebro::admin {
using namespace kebro::widgets;

// Whether the typed text confirms the purge: trimmed of white space and in upper case it is "PURGE".
bool isPurgeConfirmation(const std::string& typed);

kebro::widgets::ModalOptions purgeDialogOptions();
std::unique_ptr<Gtk::Widget> buildPurgeConfirmDialog(bool dark);

}  // namespace kebro::admin
