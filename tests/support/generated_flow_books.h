#pragma once
// Generated books in a real keyed file for the tests that set the books' own sums against the
// entry-by-entry rules: every kind of entry those rules tell apart.
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/format.h"
#include "platform/sql/value.h"
#include "store/books_database.h"
#include "store/kept_balances.h"
#include "support/test_env.h"

namespace kebro::test {

inline constexpr const char* kNs = "kebro";

// The local calendar year of an instant.
inline int yearOf(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_year + 1900;
}

// Books of every kind of entry the pages tell apart: hidden accounts, an account of another
// namespace and one of an odd type, equity, transfers between own accounts, refunds against their
// flow, voided and zero entries, categories of every type (one spelt in capitals, two of one name
// with different types and colours; one account and one category of a very large id), over four years with repeated amounts and several entries on
// one second.
class GeneratedBooks {
public:
    explicit GeneratedBooks(unsigned seed) : rng_(seed) {
        db = std::make_unique<store::BooksDatabase>(
            store::EncryptedConnection("sums", makeTempDir("books") + "/sorvane_kebro.sqlite"));
        struct Made {
            const char* name;
            const char* type;
            bool hidden;
            const char* ns;
        };
        const Made made[] = {
            {"Checking", "asset", false, kNs},        {"Savings", "asset", false, kNs},
            {"Card", "liability", false, kNs},        {"Hidden Cash", "asset", true, kNs},
            {"Owner", "equity", false, kNs},          {"Salary", "income", false, kNs},
            {"Rent", "expense", false, kNs},          {"Other Books", "asset", false, "other"},
            {"Odd", "receivable", false, kNs},
        };
        std::int64_t low = 100;
        for (const auto& m : made)
            accounts.push_back(db->insert(store::AccountsCompanion::insert(
                ++low, m.name, m.type, {.isHidden = m.hidden, .projectNamespace = std::string(m.ns)})));
        // An account and a category with ids far above the rest, as long-lived books have.
        const std::int64_t far = db->insert(store::AccountsCompanion::insert(
            ++low, "Far Savings", "asset", {.projectNamespace = std::string(kNs)}));
        db->customStatement("UPDATE accounts SET id = 1000001 WHERE id = ?1", {sql::Value{far}}, {"accounts"});
        accounts.push_back(1000001);
        for (std::int64_t root = 1; root <= 5; ++root) accounts.push_back(root);
        struct Kind {
            const char* name;
            const char* type;
            const char* color;
        };
        for (const Kind& k : {Kind{"Misc", "income", "#111111"}, Kind{"Misc", "expense", "#222222"},
                              Kind{"Pay", "Income", "#10b981"}, Kind{"Food", "expense", "#f97316"},
                              Kind{"Move", "transfer", "#6366f1"}, Kind{"Asset-ish", "asset", "#zzzzzz"}})
            categories.push_back(db->insert(store::CategoriesCompanion::insert(k.name, {.type = k.type, .color = k.color})));
        const std::int64_t farCategory =
            db->insert(store::CategoriesCompanion::insert("Far Gifts", {.type = "income", .color = "#0ea5e9"}));
        db->customStatement("UPDATE categories SET id = 2000003 WHERE id = ?1", {sql::Value{farCategory}}, {"categories"});
        categories.push_back(2000003);
        for (const auto& c : db->allCategories()) categories.push_back(c.id);
    }

    void addEntries(int n) {
        std::uniform_int_distribution<int> pick(0, 1000);
        const std::int64_t amounts[] = {500, 1000, 2500, 2500, 12345};
        for (int i = 0; i < n; ++i) {
            const std::int64_t source = accounts[pick(rng_) % accounts.size()];
            const std::int64_t destination = accounts[pick(rng_) % accounts.size()];
            std::int64_t amount = pick(rng_) % 2 ? amounts[pick(rng_) % 5] : pick(rng_) * 137 % 100000;
            if (pick(rng_) % 25 == 0) amount = 0;
            if (pick(rng_) % 30 == 0) amount = -amount;
            const std::int64_t date = format::localUnixSeconds(2022, 1, 1) + (pick(rng_) % 1460) * 86400 + (pick(rng_) % 3) * 3600;
            std::optional<std::int64_t> category;
            if (pick(rng_) % 3 != 0) category = categories[pick(rng_) % categories.size()];
            const std::string payee = "Payee " + std::to_string(pick(rng_) % 7);
            const std::int64_t id = db->insert(store::TransactionsCompanion::insert(
                ++transfer_, source, destination, amount, sql::fromUnixSeconds(date), payee, {.categoryId = category}));
            if (pick(rng_) % 10 == 0)
                db->update(store::TransactionsCompanion{.voided = true}, sql::equals(db->transactions().col("id"), id));
        }
    }

    std::int64_t account(const std::string& name) {
        for (const auto& a : db->getAllAccounts())
            if (a.name == name) return a.id;
        return 0;
    }

    // The namespace's accounts, as the balances stream lists them.
    std::vector<store::AccountWithBalance> balances() {
        std::vector<store::AccountWithBalance> out;
        for (const auto& a : db->getAllAccounts())
            if (a.projectNamespace == kNs) out.push_back({a, 0});
        return out;
    }

    std::unique_ptr<store::BooksDatabase> db;
    std::vector<std::int64_t> accounts;
    std::vector<std::int64_t> categories;

private:
    std::mt19937 rng_;
    std::int64_t transfer_ = 0;
};

}  // namespace kebro::test
