#pragma once
// The Federal Reserve's FedACH participant directory ("FedACHdir.txt"): fixed-width records of 155
// characters, one a line, read into the books' routing directory so that local lookups know every ACH
// participant. Columns are counted in characters from 1, inclusive, and trimmed.
//
// What it does not do: it tests no checksum, touches no built-in directory entry, and stores nothing
// at all when the file cannot be read, is not UTF-8, or is larger than any real directory.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.h"
#include "store/books_database.h"

namespace Gtk {
class Widget;
}

namespace kebro::accounts {

inline constexpr const char* kFedAchPickerTitle = "Select Federal Reserve ACH Routing Directory (FedACHdir.txt)";
// The published file is about 3 MB; anything far larger is not a directory.
inline constexpr std::int64_t kMaxFedAchFileBytes = std::int64_t(32) << 20;

// The rows of a directory text, in file order (no database involved). Throws kebro::Error naming
// the first line longer than a record.
std::vector<store::RoutingNumbersCompanion> parseFedAchRecords(std::string_view text);

// Reads the file, parses it and stores its rows in one batch; answers how many were stored.
// Throws kebro::Error, storing nothing, when the file cannot be read, is too large, is not UTF-8,
// holds a line longer than a record or holds no record at all.
std::int64_t parseFedAchDirectory(const std::string& path, store::BooksDatabase& db);

// One insert-or-replace batch: all stored, or none; a later row replaces an earlier one.
void insertRoutingNumbersBatch(store::BooksDatabase& db, const std::vector<store::RoutingNumbersCompanion>& rows);

// The import as the tools screen runs it: lets the screen paint its status first, then parses.
Task<std::int64_t> importFedAchDirectoryFile(std::string path, store::BooksDatabase* db);

// The file-open dialog for the directory ("txt" files).
Task<std::optional<std::string>> pickFedAchDirectoryFile(Gtk::Widget* context);

}  // namespace kebro::accounts
