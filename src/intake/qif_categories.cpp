#include "intake/qif_categories.h"

#include "platform/text.h"

namespace kebro::intake {

std::string qifCategoryKey(std::optional<std::int64_t> parent, std::string_view name) {
    return (parent ? std::to_string(*parent) : std::string("root")) + ":" + text::lowerCase(name);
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

bool isQifOpeningBalance(std::string_view payee, std::string_view category, std::string_view accountName) {
    const std::string who = text::lowerCase(text::trimWhitespace(payee));
    if (who != "opening balance" && who != "starting balance") return false;
    const std::string l = text::trimWhitespace(category);
    if (l.size() < 2 || l.front() != '[' || l.back() != ']') return false;
    const std::string named = text::trimWhitespace(std::string_view(l).substr(1, l.size() - 2));
    return accountName.empty() || text::lowerCase(named) == text::lowerCase(text::trimWhitespace(accountName));
}

QifCategoryPaths::QifCategoryPaths(store::BooksDatabase& database) : database_(&database) {
    for (const auto& c : database.select(database.categories()))
        keys_.emplace(qifCategoryKey(c.parentCategoryId, c.name), c.id);
}

std::optional<std::int64_t> QifCategoryPaths::find(const std::vector<std::string>& parts) const {
    std::optional<std::int64_t> parent;
    for (const std::string& part : parts) {
        const auto found = keys_.find(qifCategoryKey(parent, part));
        if (found == keys_.end()) return std::nullopt;
        parent = found->second;
    }
    return parent;
}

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
            found = keys_.emplace(key, id).first;
        }
        parent = found->second;
    }
    return parent.value_or(0);
}

}  // namespace kebro::intake
