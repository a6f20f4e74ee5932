/*
 * Turns the category text of a QIF line into a path of names and resolves that path against the
 * stored categories. Lookups walk an in-memory index keyed by parent id and lower-case name,
 * filled once at construction and extended by the inserts made here. Callers have two routes:
 * ensure writes missing parts at once, while declare and reserve write nothing and hand out a
 * shared description of what to make. A path has to be declared before it is first reserved, since
 * a pending category is not rebuilt afterwards.
 */
#include "intake/qif_categories.h"

#include "intake/category_list_import.h"
#include "platform/error.h"
#include "platform/message_text.h"
#include "platform/text.h"

namespace kebro::intake {

// The parent id keeps equal names under different parents apart: "Gas" under 12 gives "12:gas",
// under 15 "15:gas".
std::string qifCategoryKey(std::optional<std::int64_t> parent, std::string_view name) {
    return (parent ? std::to_string(*parent) : std::string("root")) + ":" + text::lowerCase(name);
}

std::string_view qifCategoryOfLine(std::string_view value) {
    std::size_t from = 0;
    if (value.starts_with('[')) {
        const std::size_t close = value.find(']');
        // The search for "/" starts at the bracket, so "[A/B]/Work" yields "[A/B]"; without a
        // closing bracket the first "/" cuts as usual.
        if (close != std::string_view::npos) from = close;
    }
    const std::size_t slash = value.find('/', from);
    return text::trimmedWhitespace(value.substr(0, slash));
}

std::vector<std::string> qifCategoryPath(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t colon = path.find(':', start);
        std::string part = text::trimWhitespace(
            path.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        // "Food:" and "::" name no category of their own.
        if (!part.empty()) parts.push_back(std::move(part));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return parts;
}

namespace {

// The whole trimmed text must match, so "Opening Balance 2020" does not count.
bool saysOpeningBalance(std::optional<std::string_view> text) {
    if (!text) return false;
    const std::string said = text::lowerCase(text::trimWhitespace(*text));
    return said == "opening balance" || said == "starting balance";
}

// Lower-casing lets "Food:Gas" and "food:gas" share one declared or pending entry.
std::string joinedKey(const std::vector<std::string>& parts) {
    std::string key;
    for (const std::string& part : parts) key += (key.empty() ? "" : ":") + text::lowerCase(part);
    return key;
}

}  // namespace

bool isQifOpeningBalance(std::optional<std::string_view> payee, std::optional<std::string_view> memo,
                         std::optional<std::string_view> category, std::string_view accountName) {
    if (!saysOpeningBalance(payee) && !saysOpeningBalance(memo)) return false;
    const std::string l = category ? text::trimWhitespace(*category) : std::string();
    if (l.empty()) return true;
    if (l.size() < 2 || l.front() != '[' || l.back() != ']') return false;
    const std::string named = text::trimWhitespace(std::string_view(l).substr(1, l.size() - 2));
    // With no account name to compare, any bracketed name passes; otherwise "[ Savings ]" matches
    // "savings".
    return accountName.empty() || text::lowerCase(named) == text::lowerCase(text::trimWhitespace(accountName));
}

std::optional<std::string> qifCategoryRefusal(std::string_view written, const std::vector<std::string>& parts) {
    if (parts.size() > std::size_t(kMaxCategoryDepth))
        return "The category \"" + clipForMessage(written) + "\" nests " + std::to_string(parts.size()) +
               " levels deep; a category may nest at most " + std::to_string(kMaxCategoryDepth) +
               ". Shorten it in the file and import it again; nothing was imported.";
    for (const std::string& part : parts)
        if (categoryNameLength(part) > kMaxCategoryNameLength)
            return "The category \"" + clipForMessage(part) + "\" is longer than " +
                   std::to_string(kMaxCategoryNameLength) +
                   " characters. Shorten it in the file and import it again; nothing was imported.";
    return std::nullopt;
}

QifCategoryPaths::QifCategoryPaths(store::BooksDatabase& database) : database_(&database) {
    // emplace keeps the first id read when stored siblings differ only in case.
    for (const auto& c : database.select(database.categories()))
        keys_.emplace(qifCategoryKey(c.parentCategoryId, c.name), c.id);
}

// Each id found becomes the parent for the next lookup. An empty path answers none, just like a
// missing one.
std::optional<std::int64_t> QifCategoryPaths::find(const std::vector<std::string>& parts) const {
    std::optional<std::int64_t> parent;
    for (const std::string& part : parts) {
        const auto found = keys_.find(qifCategoryKey(parent, part));
        if (found == keys_.end()) return std::nullopt;
        parent = found->second;
    }
    return parent;
}

// With "Food" stored as 3, {"Food", "Groceries"} finds "root:food", misses "3:groceries" and
// inserts it under 3. Type and tax flag go to inserted parts alone; parts already stored keep
// their own.
std::int64_t QifCategoryPaths::ensure(const std::vector<std::string>& parts, const std::string& type,
                                      std::optional<bool> taxDeductible) {
    std::optional<std::int64_t> parent;
    for (const std::string& part : parts) {
        const std::string key = qifCategoryKey(parent, part);
        auto found = keys_.find(key);
        if (found == keys_.end()) {
            store::CategoriesCompanion c = store::CategoriesCompanion::insert(part);
            c.type = type;
            c.color = std::string("#6366f1");
            c.parentCategoryId = parent;
            if (taxDeductible) c.isTaxDeductible = *taxDeductible;
            const std::int64_t id = database_->insert(c);
            // Indexed once the insert has returned an id, so a later path sharing this part reuses
            // it.
            found = keys_.emplace(key, id).first;
        }
        parent = found->second;
    }
    // 0 stands for an empty path, which has no last part.
    return parent.value_or(0);
}

void QifCategoryPaths::declare(const std::vector<std::string>& parts, const std::string& type, bool taxDeductible) {
    // A later declaration of the same path replaces the earlier one.
    if (!parts.empty()) declared_.insert_or_assign(joinedKey(parts), Declared{parts, type, taxDeductible});
}

QifCategoryPaths::Choice QifCategoryPaths::reserve(std::string_view written, const std::string& type) {
    std::vector<std::string> parts = qifCategoryPath(written);
    // Checked before the lookup, so a path over the limits is refused even if it is stored.
    if (const auto refusal = qifCategoryRefusal(written, parts)) throw Error(*refusal);
    if (const auto stored = find(parts)) return {stored, nullptr};
    // Built here because parts may be moved from below.
    const std::string key = joinedKey(parts);
    auto known = pending_.find(key);
    // The first reservation settles the type: a later row passing another type for the same path
    // still gets the first one's.
    if (known == pending_.end()) {
        const auto declared = declared_.find(key);
        PendingCategory made = declared == declared_.end()
                                   ? PendingCategory{std::move(parts), type, std::nullopt}
                                   : PendingCategory{declared->second.parts, declared->second.type,
                                                     declared->second.taxDeductible};
        known = pending_.emplace(key, SharedRef<const PendingCategory>::make(std::move(made))).first;
    }
    return {std::nullopt, known->second};
}

}  // namespace kebro::intake
