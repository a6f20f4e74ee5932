/*
 * Cuts a year into periods and sums the money in and out of each one. framesOf supplies the bounds
 * and texts; the money then comes either from loaded entries, which aggregateFrames sorts into the
 * frames, or from groups a ReportReader has summed. Both ways feed a PeriodAccumulator, which asks
 * periodFlow for direction, line and amount, and reportOf adds the finished periods up. Sums stay
 * in integer cents, and the dollar figures are derived from them at the end. Bounds are local-time
 * boundaries in Unix seconds, while entry dates are compared in milliseconds.
 */
#include "reports/period_engine.h"

#include <algorithm>
#include <ctime>

#include "platform/error.h"
#include "platform/format.h"
#include "platform/sql/value.h"

namespace kebro::reports {

ReportClock systemReportClock() {
    return [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

std::string toString(ReportIntervalMode mode) {
    switch (mode) {
        case ReportIntervalMode::weekly: return "ReportIntervalMode.weekly";
        case ReportIntervalMode::monthly: return "ReportIntervalMode.monthly";
        case ReportIntervalMode::quarterly: return "ReportIntervalMode.quarterly";
        case ReportIntervalMode::semiannual: return "ReportIntervalMode.semiannual";
        case ReportIntervalMode::astronomicalSeason: return "ReportIntervalMode.astronomicalSeason";
    }
    // Reached just for a value outside the enumeration; framesOf falls back to months in the same
    // way.
    return "ReportIntervalMode.monthly";
}

namespace {

constexpr std::string_view kUncategorizedIncomeColor = "#10b981";
constexpr std::string_view kUncategorizedExpenseColor = "#ef4444";

// Subtracts in 128 bits, where two 64-bit values cannot overflow, and throws when the result does
// not fit back instead of wrapping to a wrong amount.
std::int64_t difference(std::int64_t a, std::int64_t b) {
    const __int128 d = static_cast<__int128>(a) - b;
    if (d > INT64_MAX || d < INT64_MIN) throw Error("Amount out of range");
    return static_cast<std::int64_t>(d);
}

double dollars(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }


// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 1 January 1970 becomes year 1969: era 4, year 369 of the era, day 306, which
    // adds up to 719468 and so to day 0.
    y -= m <= 2;
    // Division rounds towards zero, so negative years are shifted first: year -1 must fall in era
    // -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The negative offset wraps in unsigned arithmetic and still adds up right: March gives month
    // 0, January 10 and February 11.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
    int year;
    int month;
    int day;
};

CivilDate civilFromDays(std::int64_t z) {
    // Moves day 0 from 1 January 1970 to 1 March of year 0, the start of an era; this is the same
    // offset daysFromCivil takes off.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365, so the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 close the March-based year, so their calendar year is one higher.
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// Breaks an instant down in the machine's time zone. localtime_r fails when the year does not fit
// its field, and that becomes an Error rather than an empty date.
std::tm localParts(std::int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) throw Error("Date out of range");
    return tm;
}

// Packs the local date into one number that orders like the date: 5 March 2024 gives 20240305. It
// serves comparison; differences between keys are not day counts.
std::int64_t localDayKey(std::int64_t unixSeconds) {
    const std::tm tm = localParts(unixSeconds);
    return (static_cast<std::int64_t>(tm.tm_year) + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Goes from a day number through the calendar date, not by multiplying with 86400, because local
// days can be 23 or 25 hours long.
std::int64_t startOfDay(std::int64_t days) {
    const CivilDate c = civilFromDays(days);
    return startOfLocalDay(c.year, c.month, c.day);
}

std::string shortDay(std::int64_t unixSeconds) { return format::formatDateTime(unixSeconds, "MMM dd"); }

int localYearOf(std::int64_t unixSeconds) { return localParts(unixSeconds).tm_year + 1900; }

// The bounds and texts of one period before its money is summed.
struct PeriodFrame {
    std::string id;
    std::string label;
    std::string subLabel;
    // Unix seconds, both belonging to the period. The frame builders below set end one second
    // before the next frame starts.
    std::int64_t start;
    std::int64_t end;
    bool isCurrent;
};

// One line of a period's breakdown while the period is summed. Names, types and colours are views of
// texts that outlive the computation (the caller's categories, constants).
struct FlowAccumulator {
    std::string_view name;
    std::string_view type;
    std::string_view color;
    std::int64_t cents = 0;
};

// Gathers one period: feed it with add or addGroup, then call finish once, since finish moves the
// texts and the entry list out. The context is held by reference and must outlive it.
class PeriodAccumulator {
public:
    PeriodAccumulator(const PeriodContext& context, PeriodFrame frame) : context_(context), frame_(std::move(frame)) {}

    // Lists the entry and adds its money where it belongs. The caller has checked its date.
    void add(const store::Transaction& entry) {
        const std::optional<std::int64_t>& ledger = context_.ledgerAccountId;
        // Per ledger, a period lists only the entries that touch the ledger.
        if (ledger && entry.sourceAccountId != *ledger && entry.destinationAccountId != *ledger) return;
        // Listing and counting come before the direction test, so an entry that adds to neither
        // sum still shows up in the period and its count.
        transactions_.push_back(&entry);
        ++count_;
        const PeriodFlow flow = periodFlow(entry, ledger, context_.flows);
        if (flow.direction == PeriodFlow::Direction::in) ++inflowCount_;
        if (flow.direction == PeriodFlow::Direction::none) return;
        addFlow(flow.direction == PeriodFlow::Direction::in, flow.name, flow.type, flow.color, flow.cents);
    }

    // Adds the money of a group of entries the books summed, `entry` standing for each of them. The
    // books chose the group's entries for the period and the ledger; they list none.
    void addGroup(const FlowGroup& group, const store::Transaction& entry) {
        count_ += group.count;
        // The one entry settles direction and line for the whole group, so a group must not mix
        // entries that periodFlow would treat differently.
        const PeriodFlow flow = periodFlow(entry, context_.ledgerAccountId, context_.flows);
        if (flow.direction == PeriodFlow::Direction::in) inflowCount_ += group.count;
        if (flow.direction == PeriodFlow::Direction::none) return;
        addFlow(flow.direction == PeriodFlow::Direction::in, flow.name, flow.type, flow.color,
                signedGroupCents(group, flow.cents));
    }

    PeriodSummary finish() {
        PeriodSummary p;
        p.id = std::move(frame_.id);
        p.label = std::move(frame_.label);
        p.subLabel = std::move(frame_.subLabel);
        p.start = frame_.start;
        p.end = frame_.end;
        p.isCurrent = frame_.isCurrent;
        p.inflowCents = inflow_;
        p.outflowCents = outflow_;
        p.inflow = dollars(inflow_);
        p.outflow = dollars(outflow_);
        const std::int64_t net = difference(inflow_, outflow_);
        p.net = dollars(net);
        // The share of the money in that was kept: 100000 in and 25000 out gives 75, while 100 in
        // and 150 out gives -50. Without money in it is 0, which avoids the division.
        p.retentionPercent = inflow_ > 0 ? static_cast<double>(net) / static_cast<double>(inflow_) * 100.0 : 0.0;
        p.transactionCount = static_cast<int>(count_);
        p.inflowCount = static_cast<int>(inflowCount_);
        p.transactions = std::move(transactions_);
        // Largest line first; lines of equal cents stay in the order in which they were first met.
        std::stable_sort(flows_.begin(), flows_.end(),
                         [](const FlowAccumulator& a, const FlowAccumulator& b) { return a.cents > b.cents; });
        p.categories.reserve(flows_.size());
        for (const FlowAccumulator& f : flows_) {
            // The views become owned strings here, so the summary's lines no longer depend on the
            // categories. Its entry pointers still depend on the caller's transactions.
            p.categories.push_back({std::string(f.name), std::string(f.type), std::string(f.color), dollars(f.cents), f.cents});
        }
        return p;
    }

private:
    // The first contribution to a name fixes its type and colour.
    void addFlow(bool isInflow, std::string_view name, std::string_view type, std::string_view color, std::int64_t cents) {
        if (isInflow) {
            inflow_ = format::addCents(inflow_, cents);
        } else {
            outflow_ = format::addCents(outflow_, cents);
        }
        // A new name gets the next free slot, a known one its existing slot. Lines are keyed by
        // name alone: 500 in and 200 out under one name make a single line of 700, while the two
        // period sums stay apart.
        auto [it, inserted] = flowPositions_.try_emplace(name, flows_.size());
        if (inserted) flows_.push_back({name, type, color, 0});
        // Positions are stored instead of pointers because growing the vector would move its
        // elements.
        FlowAccumulator& flow = flows_[it->second];
        flow.cents = format::addCents(flow.cents, cents);
    }

    const PeriodContext& context_;
    PeriodFrame frame_;
    TransactionRefs transactions_;
    std::int64_t count_ = 0;
    std::int64_t inflowCount_ = 0;
    std::int64_t inflow_ = 0;
    std::int64_t outflow_ = 0;
    std::vector<FlowAccumulator> flows_;
    std::unordered_map<std::string_view, std::size_t> flowPositions_;
};

std::int64_t dateMs(const store::Transaction& entry) { return entry.date.time_since_epoch().count(); }

// Sums the frames in one pass over the entries: the frames touch and stand in calendar order, so
// each entry's period is found by a binary search over their starts.
std::vector<PeriodSummary> aggregateFrames(const PeriodContext& context, std::vector<PeriodFrame> frames,
                                           const TransactionRefs& reportable) {
    std::vector<std::int64_t> startsMs;
    std::vector<std::int64_t> endsMs;
    std::vector<PeriodAccumulator> accumulators;
    startsMs.reserve(frames.size());
    endsMs.reserve(frames.size());
    accumulators.reserve(frames.size());
    for (PeriodFrame& f : frames) {
        // Bounds are turned into milliseconds once, to match the entries' dates, instead of at
        // each comparison.
        startsMs.push_back(f.start * 1000);
        endsMs.push_back(f.end * 1000);
        accumulators.emplace_back(context, std::move(f));
    }
    for (const store::Transaction* entry : reportable) {
        const std::int64_t ms = dateMs(*entry);
        // Finds the first start later than the entry; the frame before it is the candidate. With
        // starts 0, 100 and 200, an entry at 100 lands in frame 1, so a start belongs to its own
        // period.
        auto it = std::upper_bound(startsMs.begin(), startsMs.end(), ms);
        // An entry before the first frame has no frame to step back to, and index 0 minus 1 would
        // wrap.
        if (it == startsMs.begin()) continue;
        const std::size_t index = static_cast<std::size_t>(it - startsMs.begin()) - 1;
        // The search looks at starts alone, so this is what drops entries later than the last
        // frame's end.
        if (ms > endsMs[index]) continue;
        accumulators[index].add(*entry);
    }
    std::vector<PeriodSummary> periods;
    periods.reserve(accumulators.size());
    // Frames without entries give a summary as well, so the result matches the frames in number
    // and order.
    for (PeriodAccumulator& a : accumulators) periods.push_back(a.finish());
    return periods;
}

std::string twoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

struct NowParts {
    std::int64_t instant;
    int year;
    int month;
};

NowParts nowParts(std::int64_t now) {
    const std::tm tm = localParts(now);
    return {now, tm.tm_year + 1900, tm.tm_mon + 1};
}

// Frames of whole months: [firstMonth, lastMonth] of `year`.
struct MonthSpan {
    std::string suffix;
    std::string label;
    int firstMonth;
    int lastMonth;
};

std::vector<PeriodFrame> monthSpanFrames(int year, const std::vector<MonthSpan>& spans, std::int64_t now) {
    const NowParts n = nowParts(now);
    std::vector<PeriodFrame> frames;
    for (const MonthSpan& s : spans) {
        const std::int64_t start = startOfLocalDay(year, s.firstMonth, 1);
        // The second before the following month begins. For December this asks for month 13, which
        // startOfLocalDay turns into January of the next year.
        const std::int64_t end = startOfLocalDay(year, s.lastMonth + 1, 1) - 1;
        const std::string subLabel = std::string(format::monthName(s.firstMonth).substr(0, 3)) + " 01 - " +
                                     shortDay(end) + ", " + std::to_string(year);
        // Compares local calendar months rather than instants: in May, the second quarter (4 to 6)
        // and the first half (1 to 6) are both current.
        const bool current = n.year == year && n.month >= s.firstMonth && n.month <= s.lastMonth;
        frames.push_back({std::to_string(year) + "-" + s.suffix, s.label, subLabel, start, end, current});
    }
    return frames;
}

}  // namespace

// Reads an entry in one of two ways: as a move into or out of the given ledger, or, without a
// ledger, as income or expense of the books as a whole. The name is filled in even when the entry
// counts in neither, so callers must test the direction before using it. Name, type and colour are
// views, into the category or constants, and so are valid just as long as the category.
PeriodFlow periodFlow(const store::Transaction& entry, std::optional<std::int64_t> ledgerAccountId,
                      const store::FlowIndex& flows) {
    using Direction = PeriodFlow::Direction;
    PeriodFlow f;
    const store::Category* category = flows.category(entry.categoryId);
    if (category) f.name = category->name;
    if (ledgerAccountId) {
        const store::LedgerMove move = store::ledgerMove(entry, *ledgerAccountId, flows);
        if (move == store::LedgerMove::none) return f;
        const bool in = move == store::LedgerMove::in;
        f.direction = in ? Direction::in : Direction::out;
        // Without a category, the direction picks a fixed name, so such entries gather under one
        // line for each direction.
        if (!category) f.name = in ? kDepositIn : kTransferOut;
        // Here a category's own type wins over the direction, so money entering the ledger under
        // an expense category keeps that category's type.
        f.type = category ? std::string_view(category->type) : (in ? "income" : "expense");
        f.color = category ? std::string_view(category->color)
                           : (in ? kUncategorizedIncomeColor : kUncategorizedExpenseColor);
        f.cents = entry.amount;
        return f;
    }
    const store::FlowClassification c = store::classifyFlow(entry, flows);
    if (c.flow == store::Flow::neither) return f;
    const bool income = c.flow == store::Flow::income;
    f.direction = income ? Direction::in : Direction::out;
    if (!category) f.name = income ? kUncategorizedIncome : kUncategorizedExpense;
    // Without a ledger the type follows the classification, not the category's own type.
    f.type = income ? "income" : "expense";
    f.color = category ? std::string_view(category->color)
                       : (income ? kUncategorizedIncomeColor : kUncategorizedExpenseColor);
    // The cents come from the classification, unlike the ledger case, which takes the entry's
    // amount as it stands.
    f.cents = c.cents;
    return f;
}

// Worked out from the integer cents on each call, so it cannot drift from the two sums; throws
// when the difference does not fit.
std::int64_t PeriodSummary::netCents() const { return difference(inflowCents, outflowCents); }

std::int64_t PeriodicReport::netCents() const { return difference(totalInflowCents, totalOutflowCents); }

// The map points into the vector, which must stay alive and must not be resized while the map is
// in use. Of two accounts with the same id, the later one wins.
AccountsById indexAccounts(const std::vector<store::Account>& accounts) {
    AccountsById map;
    map.reserve(accounts.size());
    for (const auto& a : accounts) map[a.id] = &a;
    return map;
}

// Holds pointers under the same conditions as indexAccounts.
CategoriesById indexCategories(const std::vector<store::Category>& categories) {
    CategoriesById map;
    map.reserve(categories.size());
    for (const auto& c : categories) map[c.id] = &c;
    return map;
}

bool isReportableTransaction(const store::Transaction& entry, const AccountIdSet& hiddenAccountIds) {
    return isCountedTransaction(entry, hiddenAccountIds);
}

// Both bounds are whole seconds and belong to the period, the same test that aggregateFrames
// applies.
bool isInPeriod(const store::Transaction& entry, std::int64_t start, std::int64_t end) {
    const std::int64_t ms = dateMs(entry);
    return ms >= start * 1000 && ms <= end * 1000;
}

// Finds the first second of a local date, even where a clock change removes or repeats midnight.
// Period bounds rest on it, so a wrong second here would move entries into a neighbouring period.
std::int64_t startOfLocalDay(int year, int month, int day) {
    // Normalise first, so day 0 or month 13 name a real date.
    const std::int64_t y = static_cast<std::int64_t>(year) + (month - 1 >= 0 ? (month - 1) / 12 : (month - 12) / 12);
    const int m = ((month - 1) % 12 + 12) % 12 + 1;
    // The day is added as an offset from the first of the month, so day 0 of March 2024 is 29
    // February.
    const CivilDate c = civilFromDays(daysFromCivil(y, static_cast<unsigned>(m), 1) + day - 1);
    const std::int64_t target = static_cast<std::int64_t>(c.year) * 10000 + c.month * 100 + c.day;
    const std::int64_t midnight = format::localUnixSeconds(c.year, c.month, c.day);
    // Accepted when the instant lies on the day and the second before lies on an earlier one. The
    // second test catches a clock set back to midnight, where this could be the later of two
    // midnights.
    if (localDayKey(midnight) == target && localDayKey(midnight - 1) < target) return midnight;
    // Midnight does not exist that day (or the zone's rules moved it): search for the first second
    // whose local date is the day, between the evening before and noon.
    std::int64_t hi = format::localUnixSeconds(c.year, c.month, c.day, 12);
    // Twenty hours before noon is about four in the afternoon of the day before, far enough back
    // to stay there despite an hour's clock change.
    std::int64_t lo = hi - 20 * 3600;
    // Throughout, lo lies before the day and hi on it, so when they are one second apart hi is the
    // day's first second. The 72000 seconds need about 17 halvings.
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (localDayKey(mid) >= target) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return hi;
}

// Sums one period with bounds of the caller's choosing. It tests each entry against them, so the
// entries need no particular order; the order they come in is the order they are listed in.
PeriodSummary aggregatePeriod(const PeriodContext& context, const TransactionRefs& reportable, std::string id,
                              std::string label, std::string subLabel, std::int64_t start, std::int64_t end,
                              bool isCurrent) {
    PeriodAccumulator a(context, PeriodFrame{std::move(id), std::move(label), std::move(subLabel), start, end, isCurrent});
    for (const store::Transaction* entry : reportable) {
        if (isInPeriod(*entry, start, end)) a.add(*entry);
    }
    return a.finish();
}

namespace {

// Weeks run Monday to Sunday, and week 1 is the one that contains 1 January, so it can begin in
// December of the year before.
std::vector<PeriodFrame> weekFrames(int year, std::int64_t now) {
    const std::int64_t firstDayNumber = daysFromCivil(year, 1, 1);
    const std::int64_t firstDay = startOfDay(firstDayNumber);
    const std::int64_t lastMoment = startOfDay(daysFromCivil(static_cast<std::int64_t>(year) + 1, 1, 1)) - 1;
    // Monday = 1 … Sunday = 7; 1 January 1970 was a Thursday.
    const int weekday = static_cast<int>(((firstDayNumber % 7 + 7) % 7 + 3) % 7) + 1;
    const std::int64_t firstMonday = firstDayNumber - (weekday - 1);

    std::vector<PeriodFrame> frames;
    for (int n = 1; n <= 53; ++n) {
        const std::int64_t startDay = firstMonday + 7 * (n - 1);
        const std::int64_t start = startOfDay(startDay);
        if (start >= lastMoment) break;
        // Counts seven calendar days rather than 604800 seconds, so a week with a clock change
        // still ends right before the next Monday.
        const std::int64_t end = startOfDay(startDay + 7) - 1;
        // Just the text is clipped to the year. For week 1 of 2025 it starts at 1 January, while
        // the frame, and so its sums, starts on 30 December.
        const std::string from = localYearOf(start) < year ? shortDay(firstDay) : shortDay(start);
        const std::string to = localYearOf(end) > year ? shortDay(lastMoment) : shortDay(end);
        frames.push_back({std::to_string(year) + "-W" + twoDigits(n), "Week " + std::to_string(n), from + " - " + to,
                          start, end, start < now && now < end});
    }
    return frames;
}

std::vector<PeriodFrame> monthFrames(int year, std::int64_t now) {
    std::vector<MonthSpan> spans;
    // A month is a span whose first and last month are the same; the two-digit suffix makes ids
    // such as "2024-03" sort as text in calendar order.
    for (int m = 1; m <= 12; ++m) spans.push_back({twoDigits(m), std::string(format::monthName(m)), m, m});
    return monthSpanFrames(year, spans, now);
}

std::vector<PeriodFrame> quarterFrames(int year, std::int64_t now) {
    const std::vector<MonthSpan> spans{{"Q1", "Q1 (First Quarter)", 1, 3},
                                       {"Q2", "Q2 (Second Quarter)", 4, 6},
                                       {"Q3", "Q3 (Third Quarter)", 7, 9},
                                       {"Q4", "Q4 (Fourth Quarter)", 10, 12}};
    return monthSpanFrames(year, spans, now);
}

std::vector<PeriodFrame> halfYearFrames(int year, std::int64_t now) {
    const std::vector<MonthSpan> spans{{"H1", "H1 (First Half)", 1, 6}, {"H2", "H2 (Second Half)", 7, 12}};
    return monthSpanFrames(year, spans, now);
}

// Uses fixed calendar dates, not computed equinoxes. The year of seasons runs from 20 March to 19
// March of the next year, so January to mid-March of `year` falls in no frame.
std::vector<PeriodFrame> seasonFrames(int year, std::int64_t now) {
    const std::string y = std::to_string(year);
    const std::string next = std::to_string(year + 1);
    struct Season {
        const char* suffix;
        const char* label;
        int month;
        int day;
        std::string subLabel;
    };
    // The day ranges in the texts repeat the dates beside them by hand; when a date changes,
    // change its text, the text of the season before and, for spring, the winter end below.
    const Season seasons[] = {
        {"Spring", "\U0001F331 Spring (Vernal Equinox)", 3, 20, "Mar 20 - Jun 20, " + y},
        {"Summer", "\u2600\uFE0F Summer (Solstice)", 6, 21, "Jun 21 - Sep 21, " + y},
        {"Autumn", "\U0001F341 Autumn / Fall (Equinox)", 9, 22, "Sep 22 - Dec 20, " + y},
        {"Winter", "\u2744\uFE0F Winter (Solstice)", 12, 21, "Dec 21, " + y + " - Mar 19, " + next},
    };
    std::vector<PeriodFrame> frames;
    for (std::size_t i = 0; i < 4; ++i) {
        const Season& s = seasons[i];
        const std::int64_t start = startOfLocalDay(year, s.month, s.day);
        // Each season ends one second before the next one starts, which keeps the frames touching
        // as aggregateFrames expects; winter closes against next year's spring.
        const std::int64_t end =
            (i + 1 < 4 ? startOfLocalDay(year, seasons[i + 1].month, seasons[i + 1].day) : startOfLocalDay(year + 1, 3, 20)) - 1;
        frames.push_back({y + "-" + s.suffix, s.label, s.subLabel, start, end, start < now && now < end});
    }
    return frames;
}

std::vector<PeriodFrame> framesOf(ReportIntervalMode mode, int year, std::int64_t now) {
    switch (mode) {
        case ReportIntervalMode::weekly: return weekFrames(year, now);
        case ReportIntervalMode::monthly: return monthFrames(year, now);
        case ReportIntervalMode::quarterly: return quarterFrames(year, now);
        case ReportIntervalMode::semiannual: return halfYearFrames(year, now);
        case ReportIntervalMode::astronomicalSeason: return seasonFrames(year, now);
    }
    return monthFrames(year, now);
}

// The year's totals, average and best period from its periods.
PeriodicReport reportOf(std::vector<PeriodSummary> periods) {
    PeriodicReport report;
    report.periods = std::move(periods);
    std::int64_t bestNet = 0;
    for (std::size_t i = 0; i < report.periods.size(); ++i) {
        const PeriodSummary& p = report.periods[i];
        // Adds cents rather than the periods' dollar figures, so rounding does not build up over
        // the year.
        report.totalInflowCents = format::addCents(report.totalInflowCents, p.inflowCents);
        report.totalOutflowCents = format::addCents(report.totalOutflowCents, p.outflowCents);
        const std::int64_t net = p.netCents();
        // The first period is taken whatever its net, so a year of losses still has a best one.
        // Later ones must be strictly better: nets of -500, -200 and -200 give index 1.
        if (!report.bestPeriodIndex || net > bestNet) {
            report.bestPeriodIndex = i;
            bestNet = net;
        }
    }
    report.totalInflow = dollars(report.totalInflowCents);
    report.totalOutflow = dollars(report.totalOutflowCents);
    const std::int64_t net = report.netCents();
    report.net = dollars(net);
    // Divides by the number of periods, empty and future ones included: a net of 1200.00 over
    // twelve months gives 100.00.
    report.averageNet = report.periods.empty() ? 0.0 : report.net / static_cast<double>(report.periods.size());
    return report;
}

// An empty clock stands for the system's time; a caller can pass a fixed one to decide which
// period is current.
std::int64_t nowOf(const ReportClock& clock) { return clock ? clock() : systemReportClock()(); }

}  // namespace

// This and the next four builders expect entries already filtered with isReportableTransaction,
// since they check dates and the ledger but not hidden accounts. The summaries keep the entry
// pointers.
std::vector<PeriodSummary> buildWeekPeriods(const PeriodContext& context, int year, const TransactionRefs& reportable,
                                            std::int64_t now) {
    return aggregateFrames(context, weekFrames(year, now), reportable);
}

std::vector<PeriodSummary> buildMonthPeriods(const PeriodContext& context, int year, const TransactionRefs& reportable,
                                             std::int64_t now) {
    return aggregateFrames(context, monthFrames(year, now), reportable);
}

std::vector<PeriodSummary> buildQuarterPeriods(const PeriodContext& context, int year,
                                               const TransactionRefs& reportable, std::int64_t now) {
    return aggregateFrames(context, quarterFrames(year, now), reportable);
}

std::vector<PeriodSummary> buildHalfYearPeriods(const PeriodContext& context, int year,
                                                const TransactionRefs& reportable, std::int64_t now) {
    return aggregateFrames(context, halfYearFrames(year, now), reportable);
}

std::vector<PeriodSummary> buildSeasonPeriods(const PeriodContext& context, int year, const TransactionRefs& reportable,
                                              std::int64_t now) {
    return aggregateFrames(context, seasonFrames(year, now), reportable);
}

// Builds the report from loaded entries. The periods list pointers into `transactions`, so that
// vector must outlive the report and stay unchanged; accounts and categories are needed just
// during the call.
PeriodicReport computePeriodicReport(const std::vector<store::Account>& accounts,
                                     const std::vector<store::Category>& categories,
                                     const std::vector<store::Transaction>& transactions,
                                     const AccountIdSet& hiddenAccountIds, ReportIntervalMode mode,
                                     std::optional<std::int64_t> ledgerAccountId, int year, const ReportClock& clock) {
    const store::FlowIndex flows(categories, accounts);
    const PeriodContext context{flows, ledgerAccountId};

    TransactionRefs reportable;
    reportable.reserve(transactions.size());
    for (const auto& t : transactions) {
        // Keeps the input order, which decides the listing order within a period and which entry
        // first names a line.
        if (isReportableTransaction(t, hiddenAccountIds)) reportable.push_back(&t);
    }
    return reportOf(aggregateFrames(context, framesOf(mode, year, nowOf(clock)), reportable));
}

// Builds the report from sums the reader supplies, without loading the entries, so the periods
// carry counts and amounts but an empty transaction list. A caller that needs one more span can
// have its groups fetched in the same query.
PeriodicReport computePeriodicReport(const store::FlowIndex& flows, ReportReader& reader, ReportIntervalMode mode,
                                     std::optional<std::int64_t> ledgerAccountId, int year, const ReportClock& clock,
                                     const std::optional<DateSpan>& alsoSpan, std::vector<FlowGroup>* alsoGroups) {
    std::vector<PeriodFrame> frames = framesOf(mode, year, nowOf(clock));
    FlowGroupQuery query{.accountId = ledgerAccountId, .withHidden = false};
    // The order of the spans ties the answer to the frames: groups[i] belongs to frames[i]. The
    // extra span therefore goes last, behind the frames.
    for (const PeriodFrame& frame : frames) query.spans.push_back(DateSpan{frame.start, frame.end});
    if (alsoSpan) query.spans.push_back(*alsoSpan);
    std::vector<std::vector<FlowGroup>> groups = reader.flowGroups(query);
    // Takes the last list away, which the loop below does not read because it stops at the number
    // of frames.
    if (alsoSpan && alsoGroups) *alsoGroups = std::move(groups.back());

    GroupEntries entries(flows, ledgerAccountId);
    // The context uses the index held by `entries`, so `entries` has to be declared first and live
    // as long as the accumulators.
    const PeriodContext context{entries.flows(), ledgerAccountId};
    std::vector<PeriodSummary> periods;
    periods.reserve(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The groups come newest first, as the entries do: the first group of a line holds the
        // entry that met it first.
        PeriodAccumulator a(context, std::move(frames[i]));
        // Each group is turned into an entry that stands for it, so periodFlow applies the same
        // rules here as to loaded entries.
        for (const FlowGroup& g : groups[i]) a.addGroup(g, entries.entryOf(g));
        periods.push_back(a.finish());
    }
    return reportOf(std::move(periods));
}

}  // namespace kebro::reports
