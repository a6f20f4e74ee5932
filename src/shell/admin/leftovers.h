#pragma once
// What the administrative flows leave behind on purpose or by accident. Before the books are
// unlocked: books a crashed restore left missing are put back from what it kept, and its ledger
// data file follows the books it belongs with. Once the master password has been proved: scratch
// files of a backup or restore killed midway (plain archives and decrypted books among them), and
// the copy of the books a restore replaced, which is kept only until the restored books have opened
// once.
#include <optional>
#include <string>

namespace kebro::admin {

// When the books file is missing but a restore kept the books it replaced ("….before-restore") or
// left its checked new books behind, puts that file (the kept one first) in place and answers what
// the person should be told; nothing when the books are there or nothing can stand in for them.
// Then finishes a restore killed between its two swaps: its ledger data file, marked for the books
// now in place, is put in too (the present one kept aside), or, when its backup held none, the
// present one is set aside; one marked for other books is removed.
// Leaves books another program holds alone. Throws kebro::Error when a file cannot be put back, so
// that no new books are made over the ones kept.
std::optional<std::string> restoreMissingBooks(const std::string& supportDirectory);

// Never throws: what cannot be removed is logged and left for the next start. Removes the copy a
// restore kept aside only while books stand in their place: the run calling this has opened them.
void removeLeftoversAfterUnlock(const std::string& supportDirectory) noexcept;

}  // namespace kebro::admin
