/*
 * Turns a flat list of accounts with balances into balance sheet sections. For each kind in a
 * fixed table, buildAccountSections passes over the whole list, splits the accounts of that type
 * into root, hidden and listed ones, and adds computed lines for what the listed ones leave out.
 * The lines of a section, together with the net income in the case of equity, therefore add up to
 * its total.
 */
#include "accounts/chart_of_accounts_model.h"

#include "platform/format.h"
#include "platform/text.h"

namespace kebro::accounts {

namespace {

struct SectionKind {
    const char* key;
    const char* title;
    widgets::Rgb colour;
};

// The order here is the order of the sections, and an account belongs to a section only if its
// type text equals the key exactly.
constexpr SectionKind kSections[] = {
    {"asset", "ASSETS", {0x10, 0xB9, 0x81}},
    {"liability", "LIABILITIES", {0xEF, 0x44, 0x44}},
    {"equity", "EQUITY", {0x63, 0x66, 0xF1}},
};

// The summed balances of every account of one type, roots and hidden ones included.
std::int64_t typeTotal(const std::vector<store::AccountWithBalance>& entries, const std::string& type) {
    std::int64_t total = 0;
    for (const auto& e : entries)
        if (e.account.accountType == type) total = format::addCents(total, e.balance);
    return total;
}

ChartLine computedLine(std::string title, std::string subtitle, std::int64_t cents) {
    ChartLine line;
    line.title = std::move(title);
    line.subtitle = std::move(subtitle);
    line.balanceCents = cents;
    line.isComputed = true;
    return line;
}

}  // namespace

ChartLine buildAccountTile(const store::AccountWithBalance& entry) {
    const store::Account& a = entry.account;
    ChartLine line;
    line.title = a.name;
    // A nickname made only of whitespace counts as none; any other is shown as stored, without
    // trimming.
    if (a.nickname && !text::trimWhitespace(*a.nickname).empty()) line.title += " (" + *a.nickname + ")";
    line.subtitle = "ID: " + std::to_string(a.id) + " | TB ID Low: " + std::to_string(a.tbAccountIdLow);
    line.balanceCents = entry.balance;
    line.isAsset = a.accountType == "asset";
    return line;
}

std::vector<ChartSection> buildAccountSections(const std::vector<store::AccountWithBalance>& entries,
                                               std::int64_t netIncomeCents) {
    std::vector<ChartSection> sections;
    for (const SectionKind& kind : kSections) {
        const store::AccountWithBalance* root = nullptr;
        std::vector<const store::AccountWithBalance*> members;
        std::int64_t rootOwnCents = 0;
        std::int64_t hiddenCents = 0;
        int hiddenCount = 0;
        for (const auto& e : entries) {
            if (e.account.accountType != kind.key) continue;
            // A root's balance is counted even when it is hidden or a second root, but only the
            // first visible root gives the section its heading. A hidden root lands here and not
            // in the hidden sum.
            if (e.account.isRoot) {
                rootOwnCents = format::addCents(rootOwnCents, e.balance);
                if (!root && !e.account.isHidden) root = &e;
            } else if (e.account.isHidden) {
                hiddenCents = format::addCents(hiddenCents, e.balance);
                ++hiddenCount;
            } else {
                members.push_back(&e);
            }
        }
        const bool isEquity = std::string_view(kind.key) == "equity";
        // What the income and expense accounts hold; the part of it that is not net income (their
        // opening balances, entries of hidden accounts) still belongs to equity.
        const std::int64_t balances =
            isEquity ? format::addCents(typeTotal(entries, "income"), -typeTotal(entries, "expense")) : 0;
        const std::int64_t net = isEquity ? netIncomeCents : 0;
        // With income accounts at 5000, expense accounts at 2000 and a net income of 2800,
        // balances is 3000 and outside is 200. In the other two sections all of these are 0.
        const std::int64_t outside = format::addCents(balances, -net);
        // A visible root or member keeps its section even at a balance of 0; hidden accounts that
        // cancel out do not.
        if (!root && members.empty() && rootOwnCents == 0 && hiddenCents == 0 && balances == 0 && net == 0) continue;

        ChartSection section;
        section.key = kind.key;
        section.title = root ? root->account.name : kind.title;
        section.colour = kind.colour;
        section.totalCents = typeTotal(entries, kind.key);
        for (const auto* m : members) section.lines.push_back(buildAccountTile(*m));
        if (rootOwnCents != 0) {
            section.lines.push_back(isEquity ? computedLine(kOpeningBalancesTitle, "Posted to Equity as accounts opened",
                                                            rootOwnCents)
                                             : computedLine("Posted to " + section.title,
                                                            "Entries on the root account itself", rootOwnCents));
        }
        // The sum is tested, not the count: hidden accounts of 500 and -500 add no line.
        if (hiddenCents != 0) {
            section.lines.push_back(computedLine(kHiddenAccountsTitle,
                                                 std::to_string(hiddenCount) + (hiddenCount == 1 ? " account" : " accounts") +
                                                     " counted but not listed",
                                                 hiddenCents));
        }
        if (outside != 0) section.lines.push_back(computedLine(kOutsideNetIncomeTitle, kOutsideNetIncomeSubtitle, outside));
        if (isEquity) {
            section.netIncomeCents = net;
            // Adding balances covers net and outside together, 3000 = 2800 + 200 in the example
            // above; adding net as well would count it twice.
            section.totalCents = format::addCents(section.totalCents, balances);
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

}  // namespace kebro::accounts
