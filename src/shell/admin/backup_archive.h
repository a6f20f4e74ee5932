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

struct zip;

namespace kebro::admin {

inline constexpr const char* kBooksEntryName = "sorvane_kebro.sqlite";
inline constexpr const char* kLedgerDataEntryName = "0_0.tigerbeetle";

struct ArchiveLimits {
    std::uint64_t maxEntries = 64;
    // Also the most a restore writes for one file.
    std::uint64_t maxEntryBytes = std::uint64_t(16) << 30;
};

struct ArchiveSource {
    std::string entryName;
    std::string filePath;
    // Stored rather than deflated: for content that does not shrink (an encrypted database).
    bool store = false;
};

// Writes a zip of the sources, in order, to archivePath (its content replaced). Throws kebro::Error.
void writeZipArchive(const std::string& archivePath, const std::vector<ArchiveSource>& sources);

enum class EntryTarget { books, ledgerData, none };

// What an entry of a backup restores: a name ending in ".sqlite" the books, else one ending in
// ".tigerbeetle" the ledger data file; the test is case-sensitive and an entry in a folder counts.
EntryTarget entryTargetOf(const std::string& name);

struct ArchiveEntry {
    std::uint64_t index = 0;
    std::string name;
    // A plain file, as opposed to a folder, a symbolic link or another special entry.
    bool isFile = false;
    std::uint64_t size = 0;
};

// An archive opened for reading (consistency checked). Throws kebro::Error when it cannot be read
// or has more entries than the limit allows.
class ZipReader {
public:
    ZipReader(const std::string& archivePath, ArchiveLimits limits);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const std::vector<ArchiveEntry>& entries() const { return entries_; }
    // The last plain-file entry of each target, as a restore uses them (later entries win).
    std::optional<ArchiveEntry> lastEntryFor(EntryTarget target) const;
    // Inflates one entry into the open file descriptor; throws kebro::Error when the entry cannot be
    // read, fails its checksum or grows beyond the limit.
    void extract(const ArchiveEntry& entry, int fd, const std::string& fdPath) const;

private:
    ::zip* zip_ = nullptr;
    ArchiveLimits limits_;
    std::vector<ArchiveEntry> entries_;
};

}  // namespace kebro::admin
