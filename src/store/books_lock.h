#pragma once
// One program per books: an advisory lock on "<books file>.lock" beside the books. A process that
// opens the books holds it shared for the rest of its life; the operations that replace or delete
// the books (restore, master reset, ledger purge) hold it exclusively while they run, and so refuse
// while any other process has the books open. Opening refuses too when another process holds it:
// opening takes it exclusively first and then lets it down to shared, in one step each, so that two
// programs starting together cannot both get in.
//
// The lock is an open-file-description lock on one descriptor per books file and process, kept open
// until the process ends (the kernel drops it then, however the process ends). Such a lock is the
// process's own: another descriptor, in this process or another, conflicts with it, and changing it
// between shared and exclusive keeps the old one when the new one cannot be had.
//
// What it does not do: it does not lock the database file itself (SQLite keeps its own locks there)
// and it guards no process that ignores it.
#include <string>

#include "platform/error.h"

namespace kebro::store {

// What a second program on the same books is told.
inline constexpr const char* kBooksOpenElsewhere = "Kebro is already open with these books.";
// What an operation that replaces or deletes the books says while another program has them open.
inline constexpr const char* kBooksInUseElsewhere =
    "the books are open in another Kebro window; close it and try again";

// The books are open in another process: nothing here touched them.
class BooksInUseError : public Error {
public:
    explicit BooksInUseError(const char* message = kBooksOpenElsewhere) : Error(message) {}
};

// The lock file of the books at `booksPath`.
std::string booksLockPath(const std::string& booksPath);

// Holds the books at `booksPath` open for this process from now on (shared); throws BooksInUseError
// when another process holds them, kebro::Error when the lock file cannot be made.
void holdBooksOpen(const std::string& booksPath);

// Whether another process holds the books at `booksPath` (shared or exclusive). Takes nothing.
bool booksHeldElsewhere(const std::string& booksPath);

// The books at `booksPath` for this process alone while the object lives; then shared again when
// this process had them open, else let go. Throws BooksInUseError when another process holds them.
class ExclusiveBooksUse {
public:
    explicit ExclusiveBooksUse(const std::string& booksPath);
    ExclusiveBooksUse(const ExclusiveBooksUse&) = delete;
    ExclusiveBooksUse& operator=(const ExclusiveBooksUse&) = delete;
    ~ExclusiveBooksUse();

private:
    std::string lockPath_;
    bool wasShared_ = false;
};

}  // namespace kebro::store
