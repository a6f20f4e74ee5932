#pragma once
// Writing a zip of files, and reading zip archives that come from outside: the plain-file entries in archive order (folders,
// symbolic links and other special entries skipped), each inflated into a file descriptor or into
// memory. An entry's name is only ever data for the caller to look at; nothing here turns it into a
// path. The caller sets the caps: an archive with more entries than allowed is refused whole, and an
// entry that inflates beyond its cap fails, whatever size the archive states for it.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct zip;

namespace kebro::zip {

struct Source {
    std::string entryName;
    std::string filePath;
    // Stored rather than deflated: for content that does not shrink (an encrypted database).
    bool store = false;
};

// Writes a zip of the sources, in order, to archivePath (its content replaced). Throws kebro::Error.
// `onProgress`, when given, hears the share written so far (0 to 1) now and then, on the calling
// thread.
void writeArchive(const std::string& archivePath, const std::vector<Source>& sources,
                  const std::function<void(double)>& onProgress = {});

struct Limits {
    // Entries of every kind, folders included.
    std::uint64_t maxEntries = 0;
    std::uint64_t maxEntryBytes = 0;
};

// How failures read, so that each caller speaks of its own kind of file.
struct Wording {
    // "<archive> cannot be read: <reason>", "<archive> holds too many entries (<n>)".
    std::string archive = "The archive";
    // "<entry> <name> cannot be read: <reason>", "<entry> <name> <tooLarge>".
    std::string entry = "The archive entry";
    std::string tooLarge = "is larger than allowed";
};

struct Entry {
    // The entry's position among all entries of the archive.
    std::uint64_t index = 0;
    std::string name;
    // The size the archive states, which may lie: inflating stops once it is passed.
    std::uint64_t size = 0;
    bool sizeStated = false;
    // The bytes the entry takes in the archive, as stated there.
    std::uint64_t compressedSize = 0;
    bool compressedSizeStated = false;
};

// An archive opened for reading (its consistency checked). Throws kebro::Error when it cannot be
// read or holds more entries than the limit.
class Reader {
public:
    Reader(const std::string& archivePath, Limits limits, Wording wording = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The plain-file entries, in archive order.
    const std::vector<Entry>& entries() const { return entries_; }
    // Inflates one entry into the open file descriptor (fdPath names it in messages); throws
    // kebro::Error when the entry cannot be read, fails its checksum, grows beyond the limit, or the
    // descriptor cannot be written.
    void extract(const Entry& entry, int fd, const std::string& fdPath) const;
    // Inflates one entry into memory, with the same checks.
    std::string read(const Entry& entry) const;
    // Inflates only the first `bytes` of an entry (all of a shorter one), so that a caller can look
    // at what the entry is before writing it all out; the checksum of an entry read in part is not
    // checked.
    std::string readHead(const Entry& entry, std::size_t bytes) const;

private:
    template <typename Sink>
    void inflate(const Entry& entry, Sink&& sink) const;

    ::zip* zip_ = nullptr;
    Limits limits_;
    Wording wording_;
    std::vector<Entry> entries_;
};

}  // namespace kebro::zip
