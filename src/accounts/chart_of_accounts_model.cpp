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

constexpr SectionKind kSections[] = {
    {"asset", "ASSETS", {0x10, 0xB9, 0x81}},
    {"liability", "LIABILITIES", {0xEF, 0x44, 0x44}},
    {"equity", "EQUITY", {0x63, 0x66, 0xF1}},
};

// The summed balances of the visible non-root accounts of one type.
std::int64_t memberTotal(const std::vector<const store::AccountWithBalance*>& visible, const std::string& type) {
    std::int64_t total = 0;
    for (const auto* e : visible)
        if (!e->account.isRoot && e->account.accountType == type) total = format::addCents(total, e->balance);
    return total;
}

}  // namespace

ChartLine buildAccountTile(const store::AccountWithBalance& entry) {
    const store::Account& a = entry.account;
    ChartLine line;
    line.title = a.name;
    if (a.nickname && !text::trimWhitespace(*a.nickname).empty()) line.title += " (" + *a.nickname + ")";
    line.subtitle = "ID: " + std::to_string(a.id) + " | TB ID Low: " + std::to_string(a.tbAccountIdLow);
    line.balanceCents = entry.balance;
    line.isAsset = a.accountType == "asset";
    return line;
}

std::vector<ChartSection> buildAccountSections(const std::vector<store::AccountWithBalance>& entries) {
    std::vector<const store::AccountWithBalance*> visible;
    for (const auto& e : entries)
        if (!e.account.isHidden) visible.push_back(&e);

    std::vector<ChartSection> sections;
    for (const SectionKind& kind : kSections) {
        const store::AccountWithBalance* root = nullptr;
        std::vector<const store::AccountWithBalance*> members;
        for (const auto* e : visible) {
            if (e->account.accountType != kind.key) continue;
            if (e->account.isRoot) {
                if (!root) root = e;
            } else {
                members.push_back(e);
            }
        }
        if (!root && members.empty()) continue;

        ChartSection section;
        section.key = kind.key;
        section.title = root ? root->account.name : kind.title;
        section.colour = kind.colour;
        section.totalCents = memberTotal(visible, kind.key);
        for (const auto* m : members) section.lines.push_back(buildAccountTile(*m));
        if (section.key == "equity") {
            const std::int64_t net = format::addCents(memberTotal(visible, "income"), -memberTotal(visible, "expense"));
            section.netIncomeCents = net;
            section.totalCents = format::addCents(section.totalCents, net);
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

}  // namespace kebro::accounts
