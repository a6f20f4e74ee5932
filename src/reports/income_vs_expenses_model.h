#pragma once
// The arithmetic behind the income-versus-expenses report: which journal entries count as income,
// which as expenses, the lines per category with their colours, the slices of the three ring charts
// and the geometry of one ring. Money is summed in whole cents; dollars appear only in the slices
// handed to the ring painter.
//
// What it does not do: it chooses no entries (the caller hands over the entries of its period),
// reads no provider and draws nothing.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/flow_classification.h"
#include "store/flow_sums.h"
#include "store/rows.h"

namespace kebro::reports {

// A colour as 0xAARRGGBB.
using Argb = std::uint32_t;

inline constexpr Argb kIncomeGreen = 0xFF10B981;
inline constexpr Argb kExpenseRed = 0xFFEF4444;
inline constexpr Argb kUncategorizedExpenseAmber = 0xFFF59E0B;
// The colour a category gets when nobody chose one; such lines take the palette instead.
inline constexpr Argb kDefaultCategoryColor = 0xFF6366F1;

inline constexpr std::array<Argb, 12> breakdownPalette{
    0xFF6366F1, 0xFF10B981, 0xFFF59E0B, 0xFFEF4444, 0xFF06B6D4, 0xFF8B5CF6,
    0xFFEC4899, 0xFF14B8A6, 0xFFF97316, 0xFF3B82F6, 0xFF84CC16, 0xFFA855F7,
};

inline constexpr std::string_view kUncategorizedIncome = "Uncategorized Income";
inline constexpr std::string_view kUncategorizedExpense = "Uncategorized Expense";

// A stored colour text ("#RRGGBB", also "#AARRGGBB"); none when it is no hexadecimal number of six
// or eight digits.
std::optional<Argb> parseCategoryColor(std::string_view text);
// The colour a category line shows: its stored colour, or the default colour when that cannot be read.
Argb categoryColorOrDefault(std::string_view text);

// Which entry is income, an expense or neither is the books' own rule.
using store::FlowIndex;

// One part of a ring chart. `value` is in dollars (cents / 100) for the painter; `cents` is the
// exact amount the figures are formatted from.
struct CategorySlice {
    std::string label;
    double value = 0.0;
    Argb color = kDefaultCategoryColor;
    std::int64_t cents = 0;
    bool operator==(const CategorySlice&) const = default;
};

CategorySlice makeSlice(std::string label, std::int64_t cents, Argb color);

struct IncomeVsExpensesAnalysis {
    // The category lines, largest amount first, with their display colours.
    std::vector<CategorySlice> incomeSlices;
    std::vector<CategorySlice> expenseSlices;
    // "Income" and "Expenses", each only when its total is above 0.
    std::vector<CategorySlice> summarySlices;
    std::int64_t totalIncomeCents = 0;
    std::int64_t totalExpensesCents = 0;

    std::int64_t netCents() const;
};

// Entries picked out of a list that someone else keeps alive.
using TransactionRefs = std::vector<const store::Transaction*>;

// Classifies `entries` in order (store::classifyFlow) and builds the lines and slices. Throws kebro::Error("Amount out of
// range") when a sum leaves the 64-bit range.
IncomeVsExpensesAnalysis analyseIncomeVsExpenses(const TransactionRefs& entries, const FlowIndex& index);
IncomeVsExpensesAnalysis analyseIncomeVsExpenses(const std::vector<store::Transaction>& entries, const FlowIndex& index);

// The same analysis from the books' own sums (store::flowSumsByCategory), newest group first as
// those come: the same lines, colours and order as the entries summed give newest first. Only the
// index's categories are read; a category it does not know counts as none.
IncomeVsExpensesAnalysis analyseFlowSums(const std::vector<store::FlowSum>& sums, const FlowIndex& index);

// --- the ring chart

// The sum of the slices' amounts, in cents.
std::int64_t sliceTotalCents(const std::vector<CategorySlice>& slices);

struct DonutArc {
    double startAngle = 0.0;  // radians, clockwise from the x axis; -π/2 is the top
    double sweep = 0.0;       // radians drawn
    Argb color = 0;
};

struct DonutGeometry {
    double centerX = 0.0;
    double centerY = 0.0;
    double radius = 0.0;  // the middle of the ring's stroke
    std::vector<DonutArc> arcs;
};

inline constexpr double kDonutStrokeWidth = 48.0;
inline constexpr double kDonutGap = 0.08;

// The arcs to paint on a canvas of width × height; none when total is not above 0. Every slice of
// value 0 or below is skipped without moving the angle; a part narrower than the gap moves the angle
// but is not painted.
DonutGeometry donutGeometry(const std::vector<CategorySlice>& slices, double total, double width, double height);

}  // namespace kebro::reports
