#pragma once
// ReaderConnections: further connections to open books, for reading one long list on several
// threads at once (a million entries read by one connection keep the screen waiting a second).
//
// Each connection needs the books' key. Deriving it from the password costs as much as opening
// the books, so it is done once, on a thread of its own, while the books open: the same function,
// salt and rounds the engine itself uses. The key is kept in locked memory and wiped when the
// books close. A key that does not open the books only means the list is read on one thread.
//
//   auto readers = ReaderConnections::start(password, path, rounds, "PBKDF2_HMAC_SHA512");
//   if (std::optional<sql::Connection> c = readers->open()) { /* read on this thread */ }
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <sys/types.h>

#include "platform/sql/connection.h"

namespace kebro::store {

class ReaderConnections {
public:
    // Starts deriving the key of the books at `path` from `password` with the engine's key
    // function `algorithm` and `rounds`; none when the function is not one the program knows.
    static std::shared_ptr<ReaderConnections> start(const std::string& password, std::string path,
                                                    std::int64_t rounds, const std::string& algorithm);
    ~ReaderConnections();
    ReaderConnections(const ReaderConnections&) = delete;
    ReaderConnections& operator=(const ReaderConnections&) = delete;

    // A new connection to the books, keyed and read-only, with a small page cache of `cacheKiB`;
    // none when the key could not be derived or does not open them (then never again). Waits for
    // the key while it is still being derived. Safe to call from several threads.
    std::optional<sql::Connection> open(std::int64_t cacheKiB);

private:
    struct State;
    explicit ReaderConnections(std::string path);
    std::string path_;
    std::optional<std::pair<dev_t, ino_t>> identity_;
    std::shared_ptr<State> state_;
};

}  // namespace kebro::store
