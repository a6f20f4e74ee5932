/*
 * Matches archive entries to the file they restore by name ending alone, and picks the entry that
 * counts for each.
 */
#include "shell/admin/backup_archive.h"

namespace kebro::admin {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    // The length test must come first: with "a.sql" and ".sqlite", 5 - 7 would wrap around and
    // compare would throw.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

EntryTarget entryTargetOf(const std::string& name) {
    if (endsWith(name, ".sqlite")) return EntryTarget::books;
    if (endsWith(name, ".tigerbeetle")) return EntryTarget::ledgerData;
    return EntryTarget::none;
}

ZipReader::ZipReader(const std::string& archivePath, ArchiveLimits limits)
    : reader_(archivePath, kebro::zip::Limits{limits.maxEntries, limits.maxEntryBytes},
              kebro::zip::Wording{"The backup archive", "The backup entry", "is larger than a restore accepts"}) {}

std::optional<ArchiveEntry> ZipReader::lastEntryFor(EntryTarget target) const {
    std::optional<ArchiveEntry> found;
    // The loop runs on after a match, so "old.sqlite" followed by "new.sqlite" yields the latter.
    for (const ArchiveEntry& e : entries())
        if (entryTargetOf(e.name) == target) found = e;
    return found;
}

}  // namespace kebro::admin
