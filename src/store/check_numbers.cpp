#include "store/check_numbers.h"

#include "platform/format.h"
#include "platform/text.h"

namespace kebro::store {

CheckNumberUsedError::CheckNumberUsedError(const std::string& number, const Transaction& earlier)
    : Error("Check #" + text::trimWhitespace(number) + " is already used for " +
            (earlier.payee.empty() ? std::string("an entry without payee") : earlier.payee.str()) + " on " +
            format::formatUsDate(sql::toUnixSeconds(earlier.date)) + ".") {}

std::optional<Transaction> findCheckNumberUse(BooksDatabase& db, std::int64_t accountId, const std::string& number,
                                              std::optional<std::int64_t> exceptId) {
    const std::string trimmed = text::trimWhitespace(number);
    if (trimmed.empty()) return std::nullopt;
    const auto rows = db.customSelect(
        "SELECT id FROM transactions WHERE source_account_id = ? AND TRIM(check_number) = ? AND id <> ? "
        "ORDER BY date, id LIMIT 1",
        {sql::Value{accountId}, sql::Value{trimmed}, sql::Value{exceptId.value_or(0)}});
    if (rows.empty()) return std::nullopt;
    const auto& t = db.transactions();
    return db.selectOne(t, sql::equals(t.col("id"), rows[0].integer("id").value_or(0)));
}

std::unordered_set<std::string> usedCheckNumbers(BooksDatabase& db, std::int64_t accountId) {
    std::unordered_set<std::string> out;
    for (const auto& row : db.customSelect("SELECT DISTINCT TRIM(check_number) AS number FROM transactions "
                                           "WHERE source_account_id = ? AND TRIM(check_number) <> ''",
                                           {sql::Value{accountId}})) {
        if (auto number = row.text("number")) out.insert(std::move(*number));
    }
    return out;
}

void refuseUsedCheckNumber(BooksDatabase& db, std::int64_t accountId, const std::string& number,
                           std::optional<std::int64_t> exceptId) {
    if (auto earlier = findCheckNumberUse(db, accountId, number, exceptId)) throw CheckNumberUsedError(number, *earlier);
}

}  // namespace kebro::store
