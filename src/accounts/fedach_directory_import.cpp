/*
 * Reads a fixed-width directory text whole, cuts each line into a routing row and stores the rows
 * in the books. The file is checked for kind, size and UTF-8 before a transaction opens. One line
 * walker feeds both entry points through a callback: parseFedAchRecords gathers the rows in a
 * vector, while parseFedAchDirectory passes them on in chunks. A line too short or without its key
 * fields is skipped silently, but an overlong line throws, which undoes the chunks already
 * inserted.
 */
#include "accounts/fedach_directory_import.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "accounts/routing_number_lookup_service.h"
#include "platform/async/sleep.h"
#include "platform/error.h"
#include "platform/text.h"
#include "widgets/file_picker.h"

namespace kebro::accounts {

namespace {

// The last column recordOf reads is 148, so a line of 150 characters that lacks its final filler
// still holds each field.
constexpr std::size_t kMinRecordCharacters = 150;
constexpr std::size_t kRecordCharacters = 155;

// One line with its characters located: plain ASCII lines (all of a real directory) are cut by
// byte; others through their UTF-8 character offsets.
class RecordLine {
public:
    // Keeps a view and no copy, so the text must outlive the object. The character count relies on
    // valid UTF-8, which parseFedAchDirectory checks beforehand.
    explicit RecordLine(std::string_view line) : line_(line) {
        ascii_ = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        length_ = ascii_ ? line.size() : std::size_t(g_utf8_strlen(line.data(), gssize(line.size())));
    }
    std::size_t characters() const { return length_; }
    // Columns first..last, counted from 1 and inclusive, trimmed.
    std::string cut(std::size_t first, std::size_t last) const {
        // A start past the end gives an empty field, and a field cut off by the end keeps what is
        // there: columns 139 to 141 of a 140-character line give two characters.
        if (first > length_) return {};
        const std::size_t end = std::min(last, length_);
        if (ascii_) return text::trimWhitespace(line_.substr(first - 1, end - first + 1));
        const char* from = g_utf8_offset_to_pointer(line_.data(), glong(first - 1));
        const char* to = g_utf8_offset_to_pointer(line_.data(), glong(end));
        return text::trimWhitespace(std::string_view(from, std::size_t(to - from)));
    }

private:
    std::string_view line_;
    bool ascii_ = true;
    std::size_t length_ = 0;
};

// None means "skip this line", not an error; the caller goes on with the next one.
std::optional<store::RoutingNumbersCompanion> recordOf(std::string_view line) {
    const RecordLine record(line);
    if (record.characters() < kMinRecordCharacters) return std::nullopt;
    const std::string routingNumber = record.cut(1, 9);
    const std::string customerName = record.cut(36, 71);
    // Trimming shortens a number padded with blanks, so it fails the nine-byte test here.
    if (routingNumber.size() != 9 || customerName.empty()) return std::nullopt;
    const std::string street = record.cut(72, 107);
    const std::string city = record.cut(108, 127);
    const std::string state = record.cut(128, 129);
    const std::string zip = record.cut(130, 134);
    const std::string area = record.cut(139, 141);
    const std::string prefix = record.cut(142, 144);
    const std::string suffix = record.cut(145, 148);
    const auto title = [](const std::string& s) { return RoutingNumberLookupService::toTitleCase(s); };
    // State and ZIP stay as cut, since title case would turn "IL" into "Il".
    const std::string address = title(street) + ", " + title(city) + ", " + state + " " + zip;
    // The phone needs its three parts: "555", "123" and "4567" give "(555) 123-4567", and a
    // missing part leaves the phone empty.
    const std::string phone =
        !area.empty() && !prefix.empty() && !suffix.empty() ? "(" + area + ") " + prefix + "-" + suffix : std::string();
    return store::RoutingNumbersCompanion::insert(routingNumber, title(customerName), address, phone);
}

std::string readDirectoryFile(const std::string& path) {
    struct stat st {};
    // Directories, pipes and devices are turned away first, because their reported size says
    // nothing about how much can be read.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("Cannot read " + path);
    if (st.st_size > kMaxFedAchFileBytes) throw Error("The file is too large for a routing directory");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Cannot read " + path);
    std::string content(std::size_t(st.st_size), '\0');
    in.read(content.data(), std::streamsize(content.size()));
    // If the file shrank after its size was taken, the buffer is cut to the bytes really read.
    // Such a short read sets the end and fail flags, not the bad flag tested next.
    content.resize(std::size_t(in.gcount()));
    if (in.bad()) throw Error("Cannot read " + path);
    return content;
}

}  // namespace

namespace {

// Whether the line holds more than one record's characters once trailing blanks are set aside.
bool longerThanARecord(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    // A character takes at least one byte, so a line within 155 bytes cannot exceed 155 characters
    // and needs no UTF-8 count.
    if (line.size() <= kRecordCharacters) return false;
    return RecordLine(line).characters() > kRecordCharacters;
}

// Calls `take` with each accepted record of `text`, in file order. Throws kebro::Error naming the
// first line longer than a record: no directory writes one, so the file is another kind.
template <class Take>
void forEachFedAchRecord(std::string_view text, Take&& take) {
    std::size_t start = 0;
    std::size_t number = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        // Blank and skipped lines count too, so the number in the error matches what a text editor
        // shows.
        ++number;
        const std::string_view line = text.substr(start, end - start);
        // This must come before recordOf, which tests a minimum length and would cut a plausible
        // row out of a longer line.
        if (longerThanARecord(line))
            throw Error("Line " + std::to_string(number) + " is longer than a FedACH directory record (" +
                        std::to_string(kRecordCharacters) + " characters), so this is no FedACHdir.txt file. "
                        "Nothing was imported.");
        if (auto row = recordOf(line)) take(std::move(*row));
        // A line ends at LF, CR LF or CR.
        start = end + 1;
        // Without this step the LF of a CR LF pair would count as an empty line: in "a\r\nb" the
        // line "b" would be number 3 instead of 2.
        if (end < text.size() && text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

// Rows go to the books this many at a time, all inside one transaction, so a whole directory is
// never held as rows in memory at once.
constexpr std::size_t kRowsPerChunk = 2000;

}  // namespace

std::vector<store::RoutingNumbersCompanion> parseFedAchRecords(std::string_view text) {
    std::vector<store::RoutingNumbersCompanion> rows;
    forEachFedAchRecord(text, [&](store::RoutingNumbersCompanion row) { rows.push_back(std::move(row)); });
    return rows;
}

std::int64_t parseFedAchDirectory(const std::string& path, store::BooksDatabase& db) {
    const std::string content = readDirectoryFile(path);
    // With a length given, a NUL byte is rejected as well. An empty file passes and fails later
    // for holding no record.
    if (!g_utf8_validate(content.data(), gssize(content.size()), nullptr)) throw Error("The file is not valid UTF-8 text");
    std::int64_t count = 0;
    std::vector<store::RoutingNumbersCompanion> chunk;
    chunk.reserve(kRowsPerChunk);
    // One transaction: every row stored, or none.
    db.transaction([&] {
        forEachFedAchRecord(content, [&](store::RoutingNumbersCompanion row) {
            chunk.push_back(std::move(row));
            ++count;
            // 4500 rows go out as 2000 and 2000 here, and the remaining 500 after the walk.
            if (chunk.size() == kRowsPerChunk) {
                insertRoutingNumbersBatch(db, chunk);
                chunk.clear();
            }
        });
        // Counts accepted rows, so a routing number that occurs twice adds two although the later
        // row replaces the earlier.
        if (count == 0)
            throw Error("This file holds no FedACH directory record: each line of FedACHdir.txt is a record of " +
                        std::to_string(kRecordCharacters) +
                        " characters that begins with a nine-digit routing number. Nothing was imported.");
        if (!chunk.empty()) insertRoutingNumbersBatch(db, chunk);
    });
    return count;
}

void insertRoutingNumbersBatch(store::BooksDatabase& db, const std::vector<store::RoutingNumbersCompanion>& rows) {
    db.batch([&](store::BooksBatch& batch) { batch.insertAll(rows, sql::InsertMode::orReplace); });
}

// The path is taken by value so that the coroutine owns it across the suspension; the database
// must outlive the task. After the yield, the parse runs through without giving the loop another
// turn.
Task<std::int64_t> importFedAchDirectoryFile(std::string path, store::BooksDatabase* db) {
    co_await yieldToLoop();
    co_return parseFedAchDirectory(path, *db);
}

Task<std::optional<std::string>> pickFedAchDirectoryFile(Gtk::Widget* context) {
    std::vector<widgets::FileFilter> filters{{"Text files", {"*.txt", "*.TXT"}}};
    return widgets::pickFile(context, kFedAchPickerTitle, std::move(filters));
}

}  // namespace kebro::accounts
