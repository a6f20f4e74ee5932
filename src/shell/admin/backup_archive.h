#pragma once
// The zip inside a backup: writing it from the books file and the ledger data file, and reading
// one back. An entry's name only decides which of the two files it restores (by the end of its
// name); it never becomes a path. Folders, symbolic links and other entries that are not plain files
// are never written out, and the reader refuses archives with too many entries or an entry that
// inflates beyond the limit.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/zip.h"

namespace kebro::admin {

inline constexpr const char* kBooksEntryName = "sorvane_kebro.sqlite";
inline constexpr const char* kLedgerDataEntryName = "0_0.tigerbeetle";

struct ArchiveLimits {
    std::uint64_t maxEntries = 64;
    // Also the most a restore writes for one file.
    std::uint64_t maxEntryBytes = std::uint64_t(16) << 30;
};

using ArchiveSource = kebro::zip::Source;

// Writes a zip of the sources, in order, to archivePath (its content replaced). Throws kebro::Error.
inline void writeZipArchive(const std::string& archivePath, const std::vector<ArchiveSource>& sources) {
    kebro::zip::writeArchive(archivePath, sources);
}

enum class EntryTarget { books, ledgerData, none };

// What an entry of a backup restores: a name ending in ".sqlite" the books, else one ending in
// ".tigerbeetle" the ledger data file; the test is case-sensitive and an entry in a folder counts.
EntryTarget entryTargetOf(const std::string& name);

using ArchiveEntry = kebro::zip::Entry;

// An archive opened for reading (consistency checked), its plain-file entries in archive order.
// Throws kebro::Error when it cannot be read or has more entries than the limit allows.
class ZipReader {
public:
    ZipReader(const std::string& archivePath, ArchiveLimits limits);

    const std::vector<ArchiveEntry>& entries() const { return reader_.entries(); }
    // The last entry of each target, as a restore uses them (later entries win).
    std::optional<ArchiveEntry> lastEntryFor(EntryTarget target) const;
    // Inflates one entry into the open file descriptor; throws kebro::Error when the entry cannot be
    // read, fails its checksum or grows beyond the limit.
    void extract(const ArchiveEntry& entry, int fd, const std::string& fdPath) const {
        reader_.extract(entry, fd, fdPath);
    }
    // The first `bytes` of an entry, inflated without the rest.
    std::string readHead(const ArchiveEntry& entry, std::size_t bytes) const { return reader_.readHead(entry, bytes); }

private:
    kebro::zip::Reader reader_;
};

}  // namespace kebro::admin
