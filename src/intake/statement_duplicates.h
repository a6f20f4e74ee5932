#pragma once
// Duplicate marking of statement rows against the stored entries. A statement id names an entry
// within the account its statement was imported into, so the staging dialog marks each row against
// the entries of the account it is posted to, and marks again when that account changes.
//
// What it does not do: it reads the books and writes nothing.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "intake/ofx_text.h"
#include "platform/sql/value.h"
#include "store/books_database.h"

namespace kebro::intake {

// The stored entries of a span of dates (one day wider on each side), found by the magnitude of
// their amount and their day: the fuzzy duplicate test of rows without a statement's own id.
class FuzzyEntryIndex {
public:
    // Every entry of [first - 1 day, last + 1 day] (Unix seconds), or, with `accountId`, those of
    // which that account is a side.
    FuzzyEntryIndex(store::BooksDatabase& database, std::int64_t first, std::int64_t last,
                    std::optional<std::int64_t> accountId = std::nullopt);
    // Whether an entry of this amount's magnitude lies within a day of `date` and, for a payee that
    // is not blank, has a payee that holds it trimmed (Unicode case folded).
    bool matches(std::int64_t cents, sql::DateTime date, std::string_view payee) const;

private:
    struct Entry {
        std::int64_t seconds;
        std::string payee;
        mutable std::optional<std::string> folded;
    };
    struct Key {
        std::uint64_t magnitude;
        std::int64_t day;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept {
            return std::hash<std::uint64_t>()(k.magnitude * 1'000'003u + static_cast<std::uint64_t>(k.day));
        }
    };
    std::unordered_map<Key, std::vector<Entry>, KeyHash> entries_;
};

using StatementRows = std::vector<StatementTransaction>;
using RowAccount = std::function<std::int64_t(const StatementTransaction&)>;

// Marks `rows` (those at `indexes`, or all) against the entries of the account each is posted to
// (`accountOf`): a duplicate when its id is stored for that account, or, for an id the reader made
// up, when an entry of that account passes the fuzzy test. A row whose mark changes is ticked when
// it is new and unticked when it is a duplicate; the others keep their ticks.
void markDuplicatesInAccounts(store::BooksDatabase& database, StatementRows& rows, const RowAccount& accountOf,
                              const std::optional<std::vector<std::size_t>>& indexes = std::nullopt);

}  // namespace kebro::intake
