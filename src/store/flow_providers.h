#pragma once
// Keyed streams of the figures the books sum for a span of dates: what the dashboard and the
// reports show without reading every entry into memory. Each re-runs on idle after a committed
// write to a table it reads; equal keys share one stream, so two screens asking for the same span
// run one query.
//
//   auto& sums = appScope().read(flowSumsProvider(FlowSpanKey{store::DateSpan{start, end}}));
//   appScope().watch(entryYearsProvider, [](const AsyncValue<std::vector<int>>& v) { ... });
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/providers.h"
#include "store/books_providers.h"
#include "store/data_bridge_repository.h"
#include "store/flow_sums.h"

namespace kebro::store {

// A span as (start, end) in whole Unix seconds; none means every date.
using FlowSpanKey = std::optional<std::pair<std::int64_t, std::int64_t>>;

inline std::optional<DateSpan> dateSpanOf(const FlowSpanKey& key) {
    if (!key) return std::nullopt;
    return DateSpan{key->first, key->second};
}

// Income and expense sums per category over the span (flowSumsByCategory), kept between writes by
// the repository. The accounts' types and hidden flags decide what counts, and the categories' types
// how, so writes to those tables count.
inline const StreamFamily<std::vector<FlowSum>, FlowSpanKey> flowSumsProvider{
    {"transactions", "accounts", "categories"}, [](Ref& ref, const FlowSpanKey& key) {
        auto& repository = ref.watch(repositoryProvider);
        ref.rerunOnWrites(repository.database().tablesChanged());
        return repository.flowSums(dateSpanOf(key));
    }};

// The years in which an entry is dated, newest first (entryYears).
inline const StreamProvider<std::vector<int>> entryYearsProvider{{"transactions"}, [](Ref& ref) {
    auto& db = ref.watch(databaseProvider);
    ref.rerunOnWrites(db.tablesChanged());
    return entryYears(db);
}};

// Keyed by (start, end, limit or none): the span's entries, newest first (entriesInSpan).
using SpanEntriesKey = std::tuple<std::int64_t, std::int64_t, std::optional<std::int64_t>>;
inline const StreamFamily<std::vector<Transaction>, SpanEntriesKey> spanEntriesProvider{
    {"transactions"}, [](Ref& ref, const SpanEntriesKey& key) {
        auto& db = ref.watch(databaseProvider);
        ref.rerunOnWrites(db.tablesChanged());
        return entriesInSpan(db, DateSpan{std::get<0>(key), std::get<1>(key)}, std::get<2>(key));
    }};

}  // namespace kebro::store
