#pragma once
// What the administrative flows leave behind on purpose or by accident, tidied once the master
// password has been proved: scratch files of a backup or restore killed midway (plain archives and
// decrypted books among them), and the copy of the books a restore replaced, which is kept only until
// the restored books have opened once.
#include <string>

namespace kebro::admin {

// Never throws: what cannot be removed is logged and left for the next start.
void removeLeftoversAfterUnlock(const std::string& supportDirectory) noexcept;

}  // namespace kebro::admin
