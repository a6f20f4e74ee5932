/*
 * Turns journal entries, or sums already grouped by category, into named and coloured income and
 * expense lines with totals, and lays out the arcs of a ring from such lines. Both inputs take the
 * same path: lineOf() picks name and colour, one NamedSums per flow adds up the amounts, and
 * finish() sorts them and builds the slices. Nothing is kept between calls, but the index's
 * categories must stay in place during one, because names are looked up as views of their texts.
 */
#include "reports/income_vs_expenses_model.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <numbers>

#include "platform/error.h"
#include "platform/format.h"

namespace kebro::reports {

// Each '#' is dropped wherever it stands. Six digits get an opaque alpha in front, so "#10B981"
// becomes "FF10B981" and then 0xFF10B981; eight digits keep their own alpha.
std::optional<Argb> parseCategoryColor(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c != '#') digits.push_back(c);
    }
    if (digits.size() == 6) digits = "FF" + digits;
    if (digits.size() != 8) return std::nullopt;
    Argb value = 0;
    const char* end = digits.data() + digits.size();
    auto [ptr, ec] = std::from_chars(digits.data(), end, value, 16);
    // from_chars stops at the first character that is no hexadecimal digit and still reports
    // success, so "12345G" is refused only because ptr falls short of the end.
    if (ec != std::errc{} || ptr != end) return std::nullopt;
    return value;
}

// Unreadable text and a stored default colour give the same value, so slices() recolours both from
// the palette.
Argb categoryColorOrDefault(std::string_view text) { return parseCategoryColor(text).value_or(kDefaultCategoryColor); }

CategorySlice makeSlice(std::string label, std::int64_t cents, Argb color) {
    return CategorySlice{std::move(label), static_cast<double>(cents) / 100.0, color, cents};
}

// The difference of two 64-bit amounts can need 65 bits, for instance a large income less a
// negative expense total, so it is taken in 128 bits and checked before narrowing.
std::int64_t IncomeVsExpensesAnalysis::netCents() const {
    const __int128 net = static_cast<__int128>(totalIncomeCents) - totalExpensesCents;
    if (net > INT64_MAX || net < INT64_MIN) throw Error("Amount out of range");
    return static_cast<std::int64_t>(net);
}

namespace {

// Amounts per name in order of first appearance, each with the colour of the last entry met. Names
// are looked up as views of texts that outlive the analysis (the index's categories, constants).
class NamedSums {
public:
    void add(std::string_view name, std::int64_t cents, Argb color) {
        auto found = positions_.find(name);
        if (found == positions_.end()) {
            lines_.push_back({std::string(name), cents, color});
            // The key views the caller's text, not the copy in lines_: when the vector grows it
            // moves its strings, and a view of a short one would dangle.
            positions_.emplace(name, lines_.size() - 1);
            return;
        }
        Line& line = lines_[found->second];
        line.cents = format::addCents(line.cents, cents);
        line.color = color;
    }

    // Largest amount first; equal amounts keep their order of first appearance. Lines in the
    // default colour take the palette colour of their position.
    std::vector<CategorySlice> slices() const {
        std::vector<Line> sorted = lines_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Line& a, const Line& b) { return a.cents > b.cents; });
        std::vector<CategorySlice> out;
        out.reserve(sorted.size());
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            Argb color = sorted[i].color;
            // The position counts all lines, not just the recoloured ones: the third largest takes
            // palette entry 2 even when the first two have colours of their own, and the
            // thirteenth starts the palette again.
            if (color == kDefaultCategoryColor) color = breakdownPalette[i % breakdownPalette.size()];
            out.push_back(makeSlice(sorted[i].name, sorted[i].cents, color));
        }
        return out;
    }

private:
    struct Line {
        std::string name;
        std::int64_t cents;
        Argb color;
    };
    std::vector<Line> lines_;
    std::unordered_map<std::string_view, std::size_t> positions_;
};

// The line an amount of one flow goes to: its category's name and colour, or the flow's own line.
struct LineOf {
    std::string_view name;
    Argb color;
};

// Lines are told apart by name alone, so two categories of one name add up in one line.
LineOf lineOf(bool isIncome, const store::Category* category) {
    if (category) return {category->name, categoryColorOrDefault(category->color)};
    return isIncome ? LineOf{kUncategorizedIncome, kIncomeGreen} : LineOf{kUncategorizedExpense, kUncategorizedExpenseAmber};
}

// The lines and the summary from the sums per name.
IncomeVsExpensesAnalysis finish(IncomeVsExpensesAnalysis out, const NamedSums& income, const NamedSums& expenses) {
    out.incomeSlices = income.slices();
    out.expenseSlices = expenses.slices();
    if (out.totalIncomeCents > 0) out.summarySlices.push_back(makeSlice("Income", out.totalIncomeCents, kIncomeGreen));
    if (out.totalExpensesCents > 0) {
        out.summarySlices.push_back(makeSlice("Expenses", out.totalExpensesCents, kExpenseRed));
    }
    return out;
}

// `get` turns a list item into a reference, so lists of pointers and lists of entries share this
// loop without copying an entry.
template <class Entries, class Get>
IncomeVsExpensesAnalysis analyse(const Entries& entries, const FlowIndex& index, Get get) {
    NamedSums income;
    NamedSums expenses;
    IncomeVsExpensesAnalysis out;
    for (const auto& item : entries) {
        const store::Transaction& entry = get(item);
        const store::FlowClassification c = store::classifyFlow(entry, index);
        if (c.flow == store::Flow::neither) continue;
        const bool isIncome = c.flow == store::Flow::income;
        const LineOf line = lineOf(isIncome, c.category);
        if (isIncome) {
            income.add(line.name, c.cents, line.color);
            out.totalIncomeCents = format::addCents(out.totalIncomeCents, c.cents);
        } else {
            expenses.add(line.name, c.cents, line.color);
            out.totalExpensesCents = format::addCents(out.totalExpensesCents, c.cents);
        }
    }
    return finish(std::move(out), income, expenses);
}

}  // namespace

IncomeVsExpensesAnalysis analyseIncomeVsExpenses(const TransactionRefs& entries, const FlowIndex& index) {
    return analyse(entries, index, [](const store::Transaction* e) -> const store::Transaction& { return *e; });
}

IncomeVsExpensesAnalysis analyseIncomeVsExpenses(const std::vector<store::Transaction>& entries, const FlowIndex& index) {
    return analyse(entries, index, [](const store::Transaction& e) -> const store::Transaction& { return e; });
}

IncomeVsExpensesAnalysis analyseFlowSums(const std::vector<store::FlowSum>& sums, const FlowIndex& index) {
    // Groups of one name merge into one line in the order the sums come (the order their newest
    // entries would be met); the line's colour is that of the group met last, the one holding the
    // oldest entry, as the entries summed newest first would leave it.
    struct Oldest {
        std::int64_t date;
        std::int64_t id;
        Argb color;
    };
    // One map per flow, since the same name may stand among both the income and the expenses.
    std::unordered_map<std::string_view, Oldest> oldest[2];
    NamedSums income;
    NamedSums expenses;
    IncomeVsExpensesAnalysis out;
    for (const store::FlowSum& sum : sums) {
        if (sum.flow == store::Flow::neither) continue;
        const bool isIncome = sum.flow == store::Flow::income;
        const LineOf line = lineOf(isIncome, index.category(sum.categoryId));
        auto& seen = oldest[isIncome ? 0 : 1];
        auto [at, added] = seen.try_emplace(line.name, Oldest{sum.oldestDate, sum.oldestId, line.color});
        // The date decides and the id breaks a tie: (5, 9) is older than (7, 1), and (5, 2) older
        // than (5, 9).
        if (!added && std::pair(sum.oldestDate, sum.oldestId) < std::pair(at->second.date, at->second.id))
            at->second = {sum.oldestDate, sum.oldestId, line.color};
        if (isIncome) {
            // NamedSums::add() overwrites the line's colour on each call, so it is handed the
            // colour of the oldest group met so far, not that of this group.
            income.add(line.name, sum.cents, at->second.color);
            out.totalIncomeCents = format::addCents(out.totalIncomeCents, sum.cents);
        } else {
            expenses.add(line.name, sum.cents, at->second.color);
            out.totalExpensesCents = format::addCents(out.totalExpensesCents, sum.cents);
        }
    }
    return finish(std::move(out), income, expenses);
}

std::int64_t sliceTotalCents(const std::vector<CategorySlice>& slices) {
    std::int64_t total = 0;
    for (const auto& s : slices) total = format::addCents(total, s.cents);
    return total;
}

// On a 260 by 260 canvas the centre is (130, 130) and the radius 130 - 24 = 106. Two equal slices
// start at -π/2 and π/2 and are each drawn over π - 0.08; a single slice has no gap and closes the
// ring.
DonutGeometry donutGeometry(const std::vector<CategorySlice>& slices, double total, double width, double height) {
    DonutGeometry g;
    g.centerX = width / 2.0;
    g.centerY = height / 2.0;
    g.radius = std::min(width, height) / 2.0 - kDonutStrokeWidth / 2.0;
    // Written as a negation so that a total that is not a number also ends here, before the
    // division.
    if (!(total > 0.0)) return g;
    const double gap = slices.size() >= 2 ? kDonutGap : 0.0;
    double angle = -std::numbers::pi / 2.0;
    for (const auto& slice : slices) {
        if (!(slice.value > 0.0)) continue;
        const double sweep = slice.value / total * 2.0 * std::numbers::pi;
        const double drawn = sweep - gap;
        if (drawn > 0.0) g.arcs.push_back({angle, drawn, slice.color});
        // The angle advances by the full sweep, not the drawn one, which leaves the gap at the end
        // of each arc.
        angle += sweep;
    }
    return g;
}

}  // namespace kebro::reports
