/*
 * Answers whether an account has used a check number, from two places: journal entries in
 * `transactions`, matched by their source account, and batch-printed checks in `printed_checks`.
 * Numbers are compared as trimmed text, and a blank one counts as no number at all. The two
 * lookups do not consult each other, so a caller that must respect both has to ask both. The
 * messages about printed checks are built from the record the lookup returns, and leave it to the
 * caller whether to stop or only warn.
 */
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
    // The stored side is trimmed too, since recordTransaction keeps the number as it was given: "
    // 1002" in the table matches 1002. The comparison is textual, so 01002 is another number.
    // Without `exceptId` the query excludes id 0, which shuts out no entry because the engine
    // numbers new rows from 1.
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
    // A NULL number stays NULL through TRIM and fails the comparison, so entries without a check
    // drop out together with blank ones.
    for (const auto& row : db.customSelect("SELECT DISTINCT TRIM(check_number) AS number FROM transactions "
                                           "WHERE source_account_id = ? AND TRIM(check_number) <> ''",
                                           {sql::Value{accountId}})) {
        if (auto number = row.text("number")) out.insert(std::move(*number));
    }
    return out;
}

void refuseUsedCheckNumber(BooksDatabase& db, std::int64_t accountId, const std::string& number,
                           std::optional<std::int64_t> exceptId) {
    // recordTransaction calls this inside its transaction and before its inserts, so the throw
    // comes before anything of the entry is written.
    if (auto earlier = findCheckNumberUse(db, accountId, number, exceptId)) throw CheckNumberUsedError(number, *earlier);
}

void rememberPrintedChecks(BooksDatabase& db, const std::vector<PrintedCheck>& checks) {
    // Read once, so the checks of one call share a single `printed_at`.
    const std::int64_t now = sql::toUnixSeconds(sql::nowInSeconds());
    for (const PrintedCheck& c : checks) {
        const std::string number = text::trimWhitespace(c.number);
        if (number.empty()) continue;
        db.customStatement(
            "INSERT INTO printed_checks (account_id, check_number, payee, amount, date, printed_at) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {sql::Value{c.accountId}, sql::Value{number}, sql::Value{c.payee}, sql::Value{c.amountCents},
             sql::Value{c.date}, sql::Value{now}},
            {"printed_checks"});
    }
}

std::optional<PrintedCheck> findPrintedCheck(BooksDatabase& db, std::int64_t accountId, const std::string& number) {
    const std::string trimmed = text::trimWhitespace(number);
    if (trimmed.empty()) return std::nullopt;
    // The column needs no TRIM here because rememberPrintedChecks trims before it stores.
    const auto rows = db.customSelect(
        "SELECT payee, amount, date FROM printed_checks WHERE account_id = ? AND check_number = ?",
        {sql::Value{accountId}, sql::Value{trimmed}});
    if (rows.empty()) return std::nullopt;
    return PrintedCheck{accountId, trimmed, rows[0].text("payee").value_or(""), rows[0].integer("amount").value_or(0),
                        rows[0].integer("date").value_or(0)};
}

std::unordered_set<std::string> printedCheckNumbers(BooksDatabase& db, std::int64_t accountId) {
    std::unordered_set<std::string> out;
    for (const auto& row :
         db.customSelect("SELECT check_number FROM printed_checks WHERE account_id = ?", {sql::Value{accountId}})) {
        if (auto number = row.text("check_number")) out.insert(std::move(*number));
    }
    return out;
}

namespace {

// An `amountCents` of 1250 reads as $12.50. The date is already in unix seconds, unlike a
// Transaction's, which CheckNumberUsedError converts first.
std::string printedCheckNamed(const PrintedCheck& check) {
    return "for " + (check.payee.empty() ? std::string("no payee") : check.payee) + " (" +
           format::formatCents(check.amountCents) + ", " + format::formatUsDate(check.date) + ")";
}

}  // namespace

std::string printedCheckRefusal(const PrintedCheck& check) {
    return "Check #" + check.number + " was already printed " + printedCheckNamed(check) + ".";
}

std::string printedCheckWarning(const PrintedCheck& check) {
    return "Check #" + check.number + " was printed " + printedCheckNamed(check) + ": record it only for that check.";
}

std::optional<std::string> printedCheckNote(BooksDatabase& db, std::int64_t accountId, const std::string& number) {
    if (auto printed = findPrintedCheck(db, accountId, number)) return printedCheckWarning(*printed);
    return std::nullopt;
}

}  // namespace kebro::store
