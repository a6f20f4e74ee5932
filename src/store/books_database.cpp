#include "store/books_database.h"

#include <fcntl.h>

#include <algorithm>

#include <limits>
#include <optional>


#include <glib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/error.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "store/books_lock.h"
#include "store/books_schema.h"
#include "store/migrations.h"

// SQLCipher's keying call; its header declares it only where SQLITE_HAS_CODEC is defined first.
extern "C" int sqlite3_key_v2(sqlite3* db, const char* zDbName, const void* pKey, int nKey);

namespace kebro::store {

namespace {

// How long a statement waits for another connection's write to end before it fails as busy: a
// backup folding the log in, or another program's short write, must not fail an entry.
constexpr int kBusyTimeoutMs = 5000;

// The page cache while every entry is read in one scan: enough for the date index's path and the
// page being read.
constexpr std::int64_t kScanCacheKiB = 2 * 1024;

void wipe(std::string& s) {
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

// SQLite's temporary directory is one setting of the whole process.
void setSqliteTemporaryDirectory(const std::string& dir) {
    if (sqlite3_temp_directory && dir == sqlite3_temp_directory) return;
    char* previous = sqlite3_temp_directory;
    sqlite3_temp_directory = sqlite3_mprintf("%s", dir.c_str());
    sqlite3_free(previous);
}

std::string parentDirectory(const std::string& path) {
    gchar* dir = g_path_get_dirname(path.c_str());
    std::string out = dir;
    g_free(dir);
    return out;
}

// Unicode white space off both ends.
std::string trimmed(const std::string& s) {
    const char* begin = s.c_str();
    const char* end = begin + s.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char_validated(begin, end - begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (!last || !g_unichar_isspace(g_utf8_get_char_validated(last, end - last))) break;
        end = last;
    }
    return std::string(begin, end);
}

// The books hold the user's finances: only the user may read them. SQLite gives the write-ahead log
// and the shared-memory file the main file's mode, so setting it here covers all three.
void makeBooksFilePrivate(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Error("Could not open the database file " + path + ": " + std::strerror(errno));
    struct stat st{};
    int rc = ::fstat(fd, &st);
    if (rc == 0 && (st.st_mode & 077) != 0) rc = ::fchmod(fd, st.st_mode & 0700);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) throw Error("Could not make the database file " + path + " private: " + std::strerror(saved));
}

std::string lowerCase(const std::string& s) {
    gchar* lower = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
    std::string out = lower ? lower : s;
    g_free(lower);
    return out;
}

// The one connection kept between a proved password's probe and the books object made after it.
struct ParkedConnection {
    std::string path;
    std::string passwordDigest;
    sql::Connection connection;
};

std::optional<ParkedConnection>& parkedConnection() {
    static std::optional<ParkedConnection> parked;
    return parked;
}

std::uint64_t& keyings() {
    static std::uint64_t count = 0;
    return count;
}

// A keyed digest of the password, to tell whether two openings used the same one without keeping
// the password itself; the key is random for each run. OpenSSL wipes the hash state it fed the
// password into; GLib's checksums free theirs with the password's last block still in them.
std::string passwordDigest(const std::string& password) {
    static const std::string key = [] {
        std::string k(32, '\0');
        for (char& c : k) c = static_cast<char>(g_random_int_range(0, 256));
        return k;
    }();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(password.data()),
              password.size(), digest, &length))
        throw Error("The password could not be digested");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The kept connection when it was opened on `path` with the same password; any other kept
// connection is closed, so that none outlives the unlock it was kept for.
std::optional<sql::Connection> takeParkedConnection(const std::string& path, const std::string& digest) {
    std::optional<ParkedConnection>& parked = parkedConnection();
    if (!parked) return std::nullopt;
    std::optional<sql::Connection> taken;
    if (parked->path == path && parked->passwordDigest == digest) {
        taken = std::move(parked->connection);
    }
    parked.reset();
    return taken;
}

}  // namespace

std::uint64_t keyDerivationCount() { return keyings(); }

std::string booksFilePath() { return paths::join(paths::applicationSupportDirectory(), kBooksFileName); }

// ------------------------------------------------------------------------------------------------
// EncryptedConnection

EncryptedConnection::EncryptedConnection(std::string password, std::string filePath)
    : password_(std::move(password)), filePath_(std::move(filePath)) {}

EncryptedConnection::EncryptedConnection(EncryptedConnection&& o) noexcept
    : password_(std::move(o.password_)), filePath_(std::move(o.filePath_)) {
    wipe(o.password_);
}

EncryptedConnection& EncryptedConnection::operator=(EncryptedConnection&& o) noexcept {
    if (this != &o) {
        wipe(password_);
        password_ = std::move(o.password_);
        filePath_ = std::move(o.filePath_);
        wipe(o.password_);
    }
    return *this;
}

EncryptedConnection::~EncryptedConnection() { wipe(password_); }

EncryptedConnection openEncryptedConnection(std::string password) { return EncryptedConnection(std::move(password)); }

// ------------------------------------------------------------------------------------------------
// Opening

BooksDatabase::BooksDatabase(EncryptedConnection connection)
    : settings_(std::move(connection)), mapper_([this]() -> sql::Connection& { return this->connection(); }) {}

BooksDatabase::~BooksDatabase() = default;

sql::Connection& BooksDatabase::connection() {
    switch (state_) {
        case State::open:
            return connection_;
        case State::failed:
            if (failureError_) std::rethrow_exception(failureError_);
            throw Error(failure_);
        case State::closed:
            throw Error("The database is closed");
        case State::opening:
            // Only a statement issued by the opening itself could get here; it runs on the raw
            // connection instead, so this is a fault of the program.
            throw Error("The database is still opening");
        case State::made:
            break;
    }
    open();
    return connection_;
}

void BooksDatabase::applyDatabaseKey() {
    ++keyings();
    // The engine's own call, as the key pragma makes it, rather than the pragma's text: a statement
    // holding the password would leave copies of it in memory the engine frees without wiping.
    const int rc = sqlite3_key_v2(connection_.handle(), "main", settings_.password_.data(),
                                  static_cast<int>(settings_.password_.size()));
    // The engine's message could quote the password.
    if (rc != SQLITE_OK) throw Error("The database key could not be applied");
}

void BooksDatabase::open() {
    state_ = State::opening;
    ++openings_;
    keptSumsChecked_ = false;
    // Steps 1 to 5: a failure here leaves the object as it was made, to try again.
    try {
        std::string path = settings_.filePath_.empty() ? booksFilePath() : settings_.filePath_;
        setSqliteTemporaryDirectory(paths::temporaryDirectory());
        std::string digest = passwordDigest(settings_.password_);
        // Before anything reads or creates the file: books another program has open are not opened.
        paths::ensureDirectory(parentDirectory(path));
        holdBooksOpen(path);
        if (std::optional<sql::Connection> proved = takeParkedConnection(path, digest)) {
            // Keyed and checked by the probe that proved this password moments ago.
            connection_ = std::move(*proved);
        } else {
            makeBooksFilePrivate(path);
            connection_ = sql::Connection::open(path);
            sqlite3_busy_timeout(connection_.handle(), kBusyTimeoutMs);
            applyDatabaseKey();
            // SQLCipher reports a wrong key on standard error by itself; the caller reports it instead.
            connection_.tryExecute("PRAGMA cipher_log_source = NONE;");
            // A build without SQLCipher ignores the key and would write the books in plaintext.
            auto cipher = connection_.query("PRAGMA cipher_version;");
            if (cipher.empty() || cipher[0].size() == 0 || sql::isNull(cipher[0].value(0)) ||
                sql::valueText(cipher[0].value(0)).empty())
                throw Error("The books cannot be opened: this SQLite build does not encrypt (SQLCipher is missing)");
        }
        openedPath_ = std::move(path);
        passwordDigest_ = std::move(digest);
    } catch (...) {
        connection_.close();
        state_ = State::made;
        throw;
    }
    wipe(settings_.password_);

    // Steps 6 to 9: a failure from here on stays with the object.
    try {
        // The first read of the file: a key that does not fit shows here as "not a database". Any
        // other failure is damage (or a disk fault) and must not be taken for a forgotten password.
        const sql::ExecResult first = connection_.tryExecute("SELECT count(*) FROM sqlite_master;");
        if ((first.code & 0xff) == SQLITE_NOTADB) throw WrongKeyError(first.message);
        if (!first.ok()) throw Error(first.message);
        auto version = connection_.query("PRAGMA user_version;");
        int stored = version.empty() ? 0 : static_cast<int>(version[0].integer("user_version").value_or(0));
        // Rewriting the version of books a newer program wrote would hand them back to it damaged.
        if (stored > kSchemaVersion) throw NewerBooksError();
        migrations::Migrator migrator(connection_);
        if (stored == 0) {
            migrations::onCreate(migrator);
        } else if (stored != kSchemaVersion) {
            migrations::onUpgrade(migrator, stored, kSchemaVersion);
        }
        migrations::beforeOpen(connection_);
        if (stored != kSchemaVersion) connection_.execute("PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";");
    } catch (const std::exception& e) {
        const auto* ours = dynamic_cast<const Error*>(&e);
        failure_ = ours ? ours->message() : std::string(e.what());
        failureError_ = ours ? std::current_exception() : std::make_exception_ptr(Error(failure_));
        connection_.close();
        state_ = State::failed;
        std::rethrow_exception(failureError_);
    }
    state_ = State::open;
}

void BooksDatabase::closeDatabase() {
    mapper_.disconnectListeners();
    // What a long import wrote so far stays in the books.
    mapper_.commitOpenGroup();
    connection_.close();
    state_ = State::closed;
}

void BooksDatabase::handOverConnection() {
    if (state_ != State::open) throw Error("Only open books can hand their connection over");
    // The next object must not adopt a transaction nobody will commit.
    mapper_.commitOpenGroup();
    // As a close would: what the opening wrote (a new file's tables and seed rows) moves from the
    // write-ahead log into the file, so that the file alone holds the books should the program end
    // without closing them, and a later attempt with a wrong password finds nothing to fold in.
    connection_.query("PRAGMA wal_checkpoint(TRUNCATE);");
    mapper_.disconnectListeners();
    // Statements prepared by this object stay with the connection; they are reset and hold no rows.
    parkedConnection() = ParkedConnection{openedPath_, passwordDigest_, std::move(connection_)};
    connection_ = sql::Connection();
    state_ = State::closed;
}

// ------------------------------------------------------------------------------------------------
// Statements

std::vector<const sql::TableDef*> BooksDatabase::allTables() const { return schema::allTableDefinitions(); }

std::vector<sql::ResultRow> BooksDatabase::customSelect(std::string_view sql, const std::vector<sql::Value>& args) {
    return mapper_.customSelect(sql, args);
}

std::int64_t BooksDatabase::customStatement(std::string_view sql, const std::vector<sql::Value>& args,
                                            const std::set<std::string>& writes) {
    return mapper_.customStatement(sql, args, writes);
}

std::int64_t BooksDatabase::maxBoundValues() {
    return sqlite3_limit(connection().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

void BooksDatabase::withLargerPageCache(std::int64_t extraKiB, const std::function<void()>& body) {
    sql::Connection& c = connection();
    // The setting reads back as it was given: negative in KiB, positive in pages.
    const std::int64_t setting = c.query("PRAGMA cache_size;").at(0).integer("cache_size").value_or(0);
    const std::int64_t pageSize =
        c.query("SELECT CAST(page_size AS INTEGER) AS n FROM pragma_page_size();").at(0).integer("n").value_or(4096);
    const std::int64_t currentKiB = setting < 0 ? -setting : setting * pageSize / 1024;
    const std::int64_t kib = std::min(currentKiB + std::max<std::int64_t>(extraKiB, 0), kMaxWritePageCacheKiB);
    if (kib <= currentKiB) {
        body();
        return;
    }
    const std::string restore = "PRAGMA cache_size = " + std::to_string(setting) + ";";
    c.execute("PRAGMA cache_size = -" + std::to_string(kib) + ";");
    try {
        body();
    } catch (...) {
        c.tryExecute(restore);
        throw;
    }
    c.execute(restore);
}

void BooksDatabase::transaction(const std::function<void()>& body) { mapper_.transaction(body); }

void BooksDatabase::batch(const std::function<void(BooksBatch&)>& fill) {
    mapper_.batch([&](sql::Batch& b) {
        BooksBatch typed(b);
        fill(typed);
    });
}

// ------------------------------------------------------------------------------------------------
// Shared queries

sql::OrderTerm byNameAscending() { return sql::ascending(schema::accounts().column("name")); }
sql::OrderTerm byDateDescending() { return sql::descending(schema::transactions().column("date")); }
sql::OrderTerm byIdDescending() { return sql::descending(schema::transactions().column("id")); }

std::vector<Account> BooksDatabase::getAllAccounts() { return select(accounts_, {}, {byNameAscending()}); }

std::optional<Account> BooksDatabase::getAccountById(std::int64_t id) {
    return selectOne(accounts_, sql::equals(accounts_.col("id"), id));
}

bool BooksDatabase::updateAccount(const Account& account) { return replace(account); }

std::optional<std::int64_t> BooksDatabase::raiseNextCheckNumber(std::int64_t accountId, std::int64_t usedNumber) {
    if (usedNumber == std::numeric_limits<std::int64_t>::max()) throw Error("Check number out of range");
    customStatement("UPDATE accounts SET next_check_number = MAX(next_check_number, ?) WHERE id = ?",
                    {sql::Value{usedNumber + 1}, sql::Value{accountId}}, {"accounts"});
    auto rows = customSelect("SELECT next_check_number FROM accounts WHERE id = ?", {sql::Value{accountId}});
    if (rows.empty()) return std::nullopt;
    return rows[0].integer("next_check_number");
}

std::optional<RoutingNumber> BooksDatabase::findRoutingNumber(const std::string& routingNumber) {
    return selectOne(routingNumbers_, sql::equals(routingNumbers_.col("routing_number"), routingNumber));
}

std::optional<sql::DateTime> BooksDatabase::getLastReconciledDate(std::int64_t accountId) {
    auto rows = customSelect(kLastReconciledDateSql, {sql::Value{accountId}});
    if (rows.empty()) return std::nullopt;
    auto seconds = rows[0].integer("max_date");
    if (!seconds) return std::nullopt;
    return sql::fromUnixSeconds(*seconds);
}

double BooksDatabase::getReconciledBalance(std::int64_t accountId) {
    return static_cast<double>(getReconciledBalanceCents(accountId)) / 100.0;
}

std::int64_t BooksDatabase::getReconciledBalanceCents(std::int64_t accountId) {
    auto rows = customSelect(kReconciledSidesSql, {sql::Value{accountId}});
    if (rows.empty()) return 0;
    const std::int64_t in = rows[0].integer("debits").value_or(0);
    const std::int64_t out = rows[0].integer("credits").value_or(0);
    std::int64_t total = 0;
    if (__builtin_sub_overflow(in, out, &total)) throw Error("Amount out of range");
    return total;
}

void BooksDatabase::checkKeptSums() {
    if (keptSumsChecked_) return;
    sql::Connection& c = connection();
    // A count made inside a transaction may yet be rolled back with it: the next reading checks again.
    const bool idle = sqlite3_get_autocommit(c.handle()) != 0;
    migrations::countAccountSumsIfEntriesDiffer(c);
    keptSumsChecked_ = idle;
}

AccountSums BooksDatabase::accountSums(std::int64_t accountId) {
    auto rows = customSelect(kAccountSumsSql, {sql::Value{accountId}});
    if (rows.empty()) return {};
    return AccountSums{rows[0].integer("debits").value_or(0), rows[0].integer("credits").value_or(0)};
}

std::unordered_set<std::string> BooksDatabase::getAllFitids() {
    return readFitids("SELECT COUNT(fitid) FROM transactions WHERE fitid IS NOT NULL",
                      "SELECT fitid FROM transactions WHERE fitid IS NOT NULL", std::nullopt);
}

std::unordered_set<std::string> BooksDatabase::fitidsOfAccount(std::int64_t accountId) {
    // Walks the unique (statement_account_id, fitid) index: one account's ids only, and the ids of
    // entries between two own accounts stored before ids had an account, which either side holds.
    return readFitids("SELECT (SELECT COUNT(fitid) FROM transactions WHERE statement_account_id = ?1 AND fitid IS NOT "
                      "NULL) + (SELECT COUNT(fitid) FROM transactions WHERE statement_account_id IS NULL AND fitid IS "
                      "NOT NULL AND ?1 IN (source_account_id, destination_account_id))",
                      "SELECT fitid FROM transactions WHERE statement_account_id = ?1 AND fitid IS NOT NULL UNION ALL "
                      "SELECT fitid FROM transactions WHERE statement_account_id IS NULL AND fitid IS NOT NULL AND ?1 "
                      "IN (source_account_id, destination_account_id)",
                      accountId);
}

std::unordered_set<std::string> BooksDatabase::readFitids(const char* countSql, const char* selectSql,
                                                          std::optional<std::int64_t> accountId) {
    // Read straight from the statement: an import reads every identifier of books that may hold a
    // million entries, and a row object per identifier would cost more than the reading itself.
    std::unordered_set<std::string> out;
    sql::Statement count = connection().prepare(countSql);
    if (accountId) count.bind(1, sql::Value{*accountId});
    if (count.step()) out.reserve(static_cast<std::size_t>(sqlite3_column_int64(count.handle(), 0)));
    sql::Statement statement = connection().prepare(selectSql);
    if (accountId) statement.bind(1, sql::Value{*accountId});
    while (statement.step()) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.handle(), 0));
        if (text) out.emplace(text, static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), 0)));
    }
    return out;
}

bool BooksDatabase::isDuplicateTransaction(std::int64_t amountCents, sql::DateTime date, const std::string& payee) {
    const std::int64_t day = 24 * 60 * 60;
    const std::int64_t at = sql::toUnixSeconds(date);
    // Stored entries hold the amount without sign while statement rows carry it, so the two compare
    // by magnitude. The payee test runs here rather than in LIKE: LIKE would take "%" and "_" in a
    // payee as wildcards, and SQL's LOWER folds ASCII only.
    const std::int64_t magnitude = amountCents < 0 ? -amountCents : amountCents;
    const auto rows = customSelect(
        "SELECT payee FROM transactions WHERE (amount = ? OR amount = ?) AND date >= ? AND date <= ?",
        {sql::Value{magnitude}, sql::Value{-magnitude}, sql::Value{at - day}, sql::Value{at + day}});
    const std::string needle = lowerCase(trimmed(payee));
    if (needle.empty()) return !rows.empty();
    for (const auto& row : rows) {
        if (lowerCase(row.text("payee").value_or("")).find(needle) != std::string::npos) return true;
    }
    return false;
}

std::vector<Account> BooksDatabase::visibleAccounts() {
    return select(accounts_,
                  sql::equals(accounts_.col("is_root"), false) &&
                      sql::equals(accounts_.col("project_namespace"), "kebro") &&
                      sql::equals(accounts_.col("is_hidden"), false),
                  {byNameAscending()});
}

std::vector<Category> BooksDatabase::allCategories() {
    return select(categories_, {}, {sql::ascending(categories_.col("name"))});
}

namespace {

// Newest first: by date, then by id among entries of one date.
template <class A, class B>
bool newer(const A& a, const B& b) {
    return a.date != b.date ? a.date > b.date : a.id > b.id;
}

void putNewestFirst(std::vector<Transaction>& entries) {
    // Entries are mostly written in the order of their dates, so the list read by id, newest id
    // first, is often in order already.
    if (std::is_sorted(entries.begin(), entries.end(), newer<Transaction, Transaction>)) return;
    // Sorted as small keys, then each row moved once to its place: sorting the rows themselves
    // would move a row of 128 bytes some twenty times.
    struct Key {
        DateTime date;
        std::int64_t id;
        std::uint32_t from;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({entries[i].date, entries[i].id, static_cast<std::uint32_t>(i)});
    std::sort(keys.begin(), keys.end(), newer<Key, Key>);
    // Follows each cycle of the permutation: place i takes the row at keys[i].from.
    constexpr std::uint32_t kDone = std::numeric_limits<std::uint32_t>::max();
    for (std::size_t start = 0; start < keys.size(); ++start) {
        if (keys[start].from == kDone || keys[start].from == start) continue;
        Transaction held = std::move(entries[start]);
        std::size_t at = start;
        while (keys[at].from != start) {
            const std::size_t next = keys[at].from;
            entries[at] = std::move(entries[next]);
            keys[at].from = kDone;
            at = next;
        }
        entries[at] = std::move(held);
        keys[at].from = kDone;
    }
}

// The entries with ids from `lowest` to `highest`, newest id first, read on `c` into `out`.
template <class List>
void readEntryRange(sql::Connection& c, std::int64_t lowest, std::int64_t highest, List& out) {
    sql::CachedUse use(c.cached("SELECT * FROM transactions WHERE id >= ?1 AND id <= ?2 ORDER BY id DESC"));
    use->bindAll({sql::Value{lowest}, sql::Value{highest}});
    // Equal texts of the range (an entry's payee, say) are kept once.
    InternScope texts;
    RowReader<Transaction> reader;
    while (use->step()) {
        out.emplace_back();
        try {
            reader.readInto(out.back(), *use);
        } catch (...) {
            out.pop_back();
            throw;
        }
    }
}

}  // namespace

void BooksDatabase::withScanCache(const std::function<void()>& body) {
    sql::Connection& c = connection();
    // Pages a write has changed stay in the cache until it commits: they are left alone.
    if (sqlite3_get_autocommit(c.handle()) == 0) {
        body();
        return;
    }
    const std::int64_t cachePages = c.query("PRAGMA cache_size;").at(0).integer("cache_size").value_or(0);
    c.execute("PRAGMA cache_size = -" + std::to_string(kScanCacheKiB) + ";");
    try {
        body();
    } catch (...) {
        c.tryExecute("PRAGMA cache_size = " + std::to_string(cachePages) + ";");
        throw;
    }
    c.execute("PRAGMA cache_size = " + std::to_string(cachePages) + ";");
}

std::vector<Transaction> BooksDatabase::allTransactions() {
    std::vector<Transaction> out;
    withScanCache([&] {
        sql::Connection& c = connection();
        const std::int64_t count = c.query("SELECT count(*) AS n FROM transactions;").at(0).integer("n").value_or(0);
        // Read in the table's own order and put newest first here: walking the date index would
        // look every entry up in the table besides, and read the index's pages too.
        // Room for the whole list at once: no copy as it grows, and its memory mapped in one call.
        reserveMapped(out, static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        readEntryRange(c, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), out);
    });
    putNewestFirst(out);
    return out;
}

std::vector<Transaction> BooksDatabase::accountTransactions(std::optional<std::int64_t> accountId, std::int64_t limit) {
    if (!accountId) return select(transactions_, {}, {byDateDescending(), byIdDescending()}, limit);
    std::vector<Transaction> out;
    if (limit <= 0) return out;
    // Two arms, each walking its (account, date, id) index newest first, merged here row by row
    // into the list: a plain OR would read and sort every entry of the account before the limit
    // applies, and a compound query copies each arm's rows into a sorter once more.
    static const std::string kSourceArm =
        "SELECT * FROM transactions WHERE source_account_id = ?1 ORDER BY date DESC, id DESC LIMIT ?2";
    static const std::string kDestinationArm =
        "SELECT * FROM transactions WHERE destination_account_id = ?1 AND source_account_id <> ?1 "
        "ORDER BY date DESC, id DESC LIMIT ?2";
    sql::Connection& c = connection();
    const std::vector<sql::Value> args{sql::Value{*accountId}, sql::Value{limit}};
    // A long list gets its room at once: the account's entries on either side bound it.
    std::int64_t room = limit;
    if (limit > 4096) {
        sql::CachedUse count(c.cached("SELECT (SELECT count(*) FROM transactions WHERE source_account_id = ?1) + "
                                      "(SELECT count(*) FROM transactions WHERE destination_account_id = ?1) AS n"));
        count->bindAll({args[0]});
        if (count->step()) room = std::min(room, count->columnInteger(0));
    }
    reserveMapped(out, static_cast<std::size_t>(std::max<std::int64_t>(room, 0)));

    struct Arm {
        sql::CachedUse use;
        RowReader<Transaction> reader;
        int date = -1;
        int id = -1;
        bool live = false;
        explicit Arm(sql::Statement& s) : use(s) {}
        void next() { live = use->step(); }
    };
    Arm source(c.cached(kSourceArm));
    Arm destination(c.cached(kDestinationArm));
    for (Arm* arm : {&source, &destination}) {
        arm->use->bindAll(args);
        for (int k = 0; k < arm->use->columnCount(); ++k) {
            if (arm->use->columnName(k) == "date") arm->date = k;
            if (arm->use->columnName(k) == "id") arm->id = k;
        }
        arm->next();
    }
    auto key = [](Arm& a) { return std::pair(a.use->columnInteger(a.date), a.use->columnInteger(a.id)); };
    // Equal texts of the list (an entry's payee, say) are kept once.
    InternScope texts;
    while ((source.live || destination.live) && static_cast<std::int64_t>(out.size()) < limit) {
        Arm& arm = !destination.live || (source.live && key(source) > key(destination)) ? source : destination;
        out.emplace_back();
        try {
            arm.reader.readInto(out.back(), *arm.use);
        } catch (...) {
            out.pop_back();
            throw;
        }
        arm.next();
    }
    return out;
}

}  // namespace kebro::store
