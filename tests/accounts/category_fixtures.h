#pragma once
// Small category trees for the tests of the category screens: rows made in memory for the pure
// walks, and real books (a fresh keyed file per test) for the screens that write.
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/providers.h"
#include "store/books_providers.h"
#include "store/companions.h"
#include "store/rows.h"
#include "support/test_env.h"

namespace kebro::accounts::test {

inline store::Category cat(std::int64_t id, std::string name, std::optional<std::int64_t> parent = std::nullopt,
                           std::string type = "expense", std::string color = "#6366f1") {
    store::Category c;
    c.id = id;
    c.name = std::move(name);
    c.type = std::move(type);
    c.color = std::move(color);
    c.parentCategoryId = parent;
    return c;
}

// A provider scope over books of its own: the application-support directory moves to a fresh
// folder, so every test starts from the seeded default categories alone.
struct BooksScope {
    BooksScope() {
        ::setenv("XDG_DATA_HOME", kebro::test::makeTempDir("data").c_str(), 1);
        scope.set(store::databasePasswordProvider, std::optional<std::string>("category tests"));
    }
    store::BooksDatabase& db() { return scope.read(store::databaseProvider); }
    std::int64_t add(const std::string& name, std::optional<std::int64_t> parent = std::nullopt,
                     const std::string& type = "expense", const std::string& color = "#6366f1") {
        store::CategoriesCompanion row = store::CategoriesCompanion::insert(name);
        row.type = type;
        row.color = color;
        row.parentCategoryId = parent;
        return db().insert(row);
    }
    std::optional<store::Category> byId(std::int64_t id) {
        for (const store::Category& c : db().allCategories())
            if (c.id == id) return c;
        return std::nullopt;
    }
    std::vector<store::Category> named(const std::string& name) {
        std::vector<store::Category> out;
        for (const store::Category& c : db().allCategories())
            if (c.name == name) out.push_back(c);
        return out;
    }

    ProviderScope scope;
};

}  // namespace kebro::accounts::test
