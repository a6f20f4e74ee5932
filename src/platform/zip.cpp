/*
 * Writes and reads zip archives through libzip, reporting failures as Error. writeArchive first
 * registers its sources, and their data is read and compressed only in zip_close. A Reader opens
 * the archive and lists its plain files once, in the constructor. After that extract, read and
 * readHead all go through inflate, which enforces the size limits and hands each block to a sink
 * that can stop it early. They share one archive handle, which the destructor discards.
 */
#include "platform/zip.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/error.h"

namespace kebro::zip {

namespace {

std::string archiveError(zip_t* z) { return zip_error_strerror(zip_get_error(z)); }

// A failed zip_open gives a code but no handle to ask, so the text comes from a temporary error
// object. It is copied before zip_error_fini releases that object.
std::string openError(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return text;
}

// Whether the entry is a plain file: not a folder by name, and, when made on Unix, of the regular
// file type (a mode without a type counts as a file, as some zippers write it).
bool isPlainFile(zip_t* z, zip_uint64_t index, const std::string& name) {
    if (name.empty() || name.back() == '/') return false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // An entry whose attributes cannot be read is left out rather than taken for a file.
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return true;
    // Unix archives keep the mode in the upper 16 bits: 0x81A40000 gives octal 100644, a regular
    // file, while 0xA1FF0000 gives 120777, a symbolic link, which is left out.
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    const mode_t type = mode & S_IFMT;
    return type == 0 || type == S_IFREG;
}

void writeAll(int fd, const char* p, std::size_t left, const std::string& fdPath) {
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw Error("Could not write " + fdPath + ": " + std::strerror(errno));
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace

void writeArchive(const std::string& archivePath, const std::vector<Source>& sources,
                  const std::function<void(double)>& onProgress) {
    int code = 0;
    zip_t* z = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!z) throw Error("Could not create the archive " + archivePath + ": " + openError(code));
    try {
        if (onProgress) {
            // libzip does all the writing inside zip_close and reports from there, every 1 %.
            zip_progress_callback report = [](zip_t*, double share, void* ud) {
                (*static_cast<const std::function<void(double)>*>(ud))(share);
            };
            // libzip keeps only a pointer to the caller's function, so onProgress must stay alive
            // until zip_close has returned. The callback puts back the const that is cast away
            // here.
            zip_register_progress_callback_with_state(z, 0.01, report, nullptr,
                                                      const_cast<std::function<void(double)>*>(&onProgress));
        }
        for (const Source& s : sources) {
            // The source covers the file from offset 0 to its end (-1). Its data is read in
            // zip_close, so the file must stay in place until then.
            zip_source_t* src = zip_source_file(z, s.filePath.c_str(), 0, -1);
            if (!src) throw Error("Could not read " + s.filePath + ": " + archiveError(z));
            const zip_int64_t index = zip_file_add(z, s.entryName.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // The archive owns the source only once zip_file_add has succeeded; after a
                // failure it must be freed here.
                zip_source_free(src);
                throw Error("Could not add " + s.entryName + " to the archive: " + archiveError(z));
            }
            if (s.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        }
        if (zip_close(z) != 0) throw Error("Could not write the archive " + archivePath + ": " + archiveError(z));
    } catch (...) {
        // A failed zip_close leaves the handle open, so that case ends here too. After a
        // successful one the handle is gone, and nothing in the try block runs that could throw.
        zip_discard(z);
        throw;
    }
}

Reader::Reader(const std::string& archivePath, Limits limits, Wording wording)
    : limits_(limits), wording_(std::move(wording)) {
    int code = 0;
    zip_ = zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip_) throw Error(wording_.archive + " cannot be read: " + openError(code));
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits_.maxEntries) {
        // The destructor does not run when a constructor throws, so the handle has to be released
        // before the throw.
        zip_discard(zip_);
        zip_ = nullptr;
        throw Error(wording_.archive + " holds too many entries (" + std::to_string(count) + ")");
    }
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(zip_, i, ZIP_FL_ENC_GUESS);
        Entry e;
        e.index = i;
        e.name = raw ? raw : "";
        // Skipped entries still use up an index, so an entry's index can be higher than its
        // position in entries_.
        if (!isPlainFile(zip_, i, e.name)) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        // When this fails the entry stays in the list with both sizes 0 and marked as not stated.
        if (zip_stat_index(zip_, i, 0, &st) == 0) {
            e.sizeStated = (st.valid & ZIP_STAT_SIZE) != 0;
            if (e.sizeStated) e.size = st.size;
            e.compressedSizeStated = (st.valid & ZIP_STAT_COMP_SIZE) != 0;
            if (e.compressedSizeStated) e.compressedSize = st.comp_size;
        }
        entries_.push_back(std::move(e));
    }
}

Reader::~Reader() {
    if (zip_) zip_discard(zip_);
}

template <typename Sink>
void Reader::inflate(const Entry& entry, Sink&& sink) const {
    const std::string tooLarge = wording_.entry + " " + entry.name + " " + wording_.tooLarge;
    // Refuses early on the stated size, for readHead as well. An unstated size is 0 and passes,
    // which leaves the check to the running total below.
    if (entry.size > limits_.maxEntryBytes) throw Error(tooLarge);
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen_index(zip_, entry.index, 0), zip_fclose);
    if (!file) throw Error(wording_.entry + " " + entry.name + " cannot be read: " + archiveError(zip_));
    std::uint64_t total = 0;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0)
            throw Error(wording_.entry + " " + entry.name + " cannot be read: " +
                        std::string(zip_error_strerror(zip_file_get_error(file.get()))));
        // Reading on until 0 matters: libzip compares the checksum when it reaches the end of the
        // data.
        if (n == 0) break;
        // The stated size can lie; count what really comes out.
        total += static_cast<std::uint64_t>(n);
        // An entry that grows past the size it states is damaged, whatever the cap; stopping here keeps
        // it from filling the disk up to the cap.
        if (entry.sizeStated && total > entry.size)
            throw Error(wording_.entry + " " + entry.name + " is damaged: it holds more than the " +
                        std::to_string(entry.size) + " bytes it states");
        // Both limits are tested before the sink is called, so the block that crosses one is not
        // passed on. Earlier blocks already have been, so extract may leave part of an entry in
        // the descriptor when it throws.
        if (total > limits_.maxEntryBytes) throw Error(tooLarge);
        if (!sink(buffer, static_cast<std::size_t>(n))) return;
    }
}

void Reader::extract(const Entry& entry, int fd, const std::string& fdPath) const {
    inflate(entry, [&](const char* data, std::size_t size) {
        writeAll(fd, data, size, fdPath);
        return true;
    });
}

std::string Reader::read(const Entry& entry) const {
    std::string out;
    inflate(entry, [&](const char* data, std::size_t size) {
        out.append(data, size);
        return true;
    });
    return out;
}

std::string Reader::readHead(const Entry& entry, std::size_t bytes) const {
    std::string out;
    if (bytes == 0) return out;
    inflate(entry, [&](const char* data, std::size_t size) {
        // For 100000 bytes and full blocks, the first 65536 are taken whole and the second block
        // is cut to 34464. The sink then returns false, which ends the inflating.
        out.append(data, std::min(size, bytes - out.size()));
        return out.size() < bytes;
    });
    return out;
}

}  // namespace kebro::zip
