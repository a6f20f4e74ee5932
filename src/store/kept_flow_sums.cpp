#include "store/kept_flow_sums.h"

#include <algorithm>
#include <tuple>

#include "platform/sql/value.h"

namespace kebro::store {

std::vector<FlowSum> KeptFlowSums::deliver() {
    lastQueried_ = true;
    // Inside an open transaction the query sees writes that may still be rolled back: it answers,
    // and nothing is kept from it.
    if (db_.inTransaction()) return flowSumsByCategory(db_, nameSpace_, span_);
    std::optional<std::vector<EntryChange>> changes = changes_.changesSince(cursor_);
    if (valid_ && changes && apply(*changes)) {
        lastQueried_ = false;
        return sums_;
    }
    queryAll();
    return sums_;
}

void KeptFlowSums::queryAll() {
    valid_ = false;
    // The cursor first: what the query reads is everything committed up to it.
    std::optional<std::vector<EntryChange>> ignored = changes_.changesSince(cursor_);
    std::vector<Account> accounts;
    for (auto& a : db_.getAllAccounts())
        if (a.projectNamespace == nameSpace_) accounts.push_back(std::move(a));
    flows_ = FlowIndex(db_.allCategories(), accounts);
    hidden_ = hiddenAccountIds(accounts);
    // The span's entries read once; later writes are followed.
    db_.withScanCache([&] { sums_ = flowSumsByCategory(db_, nameSpace_, span_); });
    valid_ = true;
}

bool KeptFlowSums::apply(const std::vector<EntryChange>& changes) {
    if (changes.empty()) return true;
    // Worked on a copy: a change that cannot be followed leaves the sums to the query.
    std::vector<FlowSum> sums = sums_;
    for (const EntryChange& change : changes) {
        if (change.amount == 0) continue;  // the query leaves such entries out of every group
        if (span_ && (change.date < span_->start || change.date > span_->end)) continue;
        Transaction entry;
        entry.id = change.id;
        entry.sourceAccountId = change.sourceAccountId;
        entry.destinationAccountId = change.destinationAccountId;
        entry.categoryId = change.categoryId;
        entry.amount = change.amount;
        entry.date = sql::fromUnixSeconds(change.date);
        if (!isCountedTransaction(entry, hidden_)) continue;
        const FlowClassification c = classifyFlow(entry, flows_);
        if (c.flow == Flow::neither) continue;
        const std::optional<std::int64_t> category = c.category ? std::optional(c.category->id) : std::nullopt;
        auto group = std::find_if(sums.begin(), sums.end(),
                                  [&](const FlowSum& s) { return s.flow == c.flow && s.categoryId == category; });
        const auto at = std::make_tuple(change.date, change.id);
        if (change.sign > 0) {
            if (group == sums.end()) {
                sums.push_back({c.flow, category, c.cents, change.date, change.id, change.date, change.id});
                continue;
            }
            if (__builtin_add_overflow(group->cents, c.cents, &group->cents)) return false;
            if (at > std::make_tuple(group->newestDate, group->newestId)) {
                group->newestDate = change.date;
                group->newestId = change.id;
            }
            if (at < std::make_tuple(group->oldestDate, group->oldestId)) {
                group->oldestDate = change.date;
                group->oldestId = change.id;
            }
        } else {
            // The group's next newest or oldest entry, or whether it has any left, is not known here.
            if (group == sums.end() || at == std::make_tuple(group->newestDate, group->newestId) ||
                at == std::make_tuple(group->oldestDate, group->oldestId))
                return false;
            if (__builtin_sub_overflow(group->cents, c.cents, &group->cents)) return false;
        }
    }
    // Newest group first, as the query orders them.
    std::sort(sums.begin(), sums.end(), [](const FlowSum& a, const FlowSum& b) {
        return std::tie(a.newestDate, a.newestId) > std::tie(b.newestDate, b.newestId);
    });
    sums_ = std::move(sums);
    return true;
}

}  // namespace kebro::store
