/*
 * Offers to carry one entry's new category over to the other entries of its payee, and writes the
 * answer. offerBulkCategoryUpdate drives the steps: it finds the other entries, shows the prompt,
 * waits for the choice, resolves the counter moves, writes everything in one transaction and then
 * shows a message. The choice travels as a text from the clicked button through the helpers, and a
 * text they do not know selects nothing. The BulkOthers read before the prompt serves up to the
 * end, for the button labels, the chosen ids and the final count.
 */
#include "register/bulk_category_update.h"

#include <unordered_set>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/providers.h"
#include "store/books_providers.h"
#include "platform/sql/condition.h"
#include "platform/text.h"
#include "store/companions.h"
#include "store/data_bridge_repository.h"
#include "widgets/colour.h"
#include "widgets/dialog_card.h"

namespace kebro::journal {

namespace {
constexpr const char* kClass = "BulkCategoryUpdate";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }
}  // namespace

// If an id occurs twice, emplace keeps the first name.
CategoryNames categoryNameMap(const CategoryList& categories) {
    CategoryNames names;
    for (const auto& c : categories) names.emplace(c.id, c.name);
    return names;
}

bool isUncategorizedTransaction(const store::Transaction& t, const CategoryNames& names) {
    if (!t.categoryId) return true;
    auto it = names.find(*t.categoryId);
    return it == names.end() || text::lowerCase(it->second) == "uncategorized";
}

// Defined as the exact opposite, so an entry always falls into one of the two groups and never
// into both.
bool isCategorizedTransaction(const store::Transaction& t, const CategoryNames& names) {
    return !isUncategorizedTransaction(t, names);
}

// The current entry is left out by its id. Each other entry's id goes into exactly one of the two
// lists, so u() + c() equals n(): of 5 others with 2 uncategorized, the lists hold 2 and 3.
BulkOthers findBulkOthers(store::BooksDatabase& db, const std::string& payee, std::int64_t rowId,
                          const CategoryNames& names) {
    const auto& t = db.transactions();
    BulkOthers out;
    out.others = db.select(t, sql::equals(t.col("payee"), payee) && sql::notEquals(t.col("id"), rowId));
    for (const auto& o : out.others) {
        (isUncategorizedTransaction(o, names) ? out.uncategorizedIds : out.categorizedIds).push_back(o.id);
    }
    return out;
}

std::string bulkPromptHeadline(std::size_t n, const std::string& payee) {
    return "Found " + std::to_string(n) + " other transaction(s) with payee " + quoted(payee) + ":";
}

std::string bulkPromptBody(const BulkOthers& others, const std::string& categoryName) {
    return "• " + std::to_string(others.u()) + " currently Uncategorized\n• " + std::to_string(others.c()) +
           " already assigned to other categories\n\nDo you want to update the other transactions to " +
           quoted(categoryName) + "?";
}

// Only "update_all" includes rowId, which makes its list non-empty even without other entries.
// "only_this" and unknown texts give an empty list.
std::vector<std::int64_t> chosenBulkIds(const std::string& choice, std::int64_t rowId, const BulkOthers& others) {
    if (choice == kOnlyUncategorized) return others.uncategorizedIds;
    if (choice == kOnlyCategorized) return others.categorizedIds;
    std::vector<std::int64_t> ids;
    if (choice != kUpdateAll) return ids;
    ids.reserve(others.n() + 1);
    ids.push_back(rowId);
    for (const auto& o : others.others) ids.push_back(o.id);
    return ids;
}

// Follows the same choices as chosenBulkIds but returns whole rows, and leaves the current entry
// out even for "update_all", since the caller has already moved its counter side.
std::vector<store::Transaction> chosenBulkOthers(const std::string& choice, const BulkOthers& others) {
    if (choice == kUpdateAll) return others.others;
    const std::vector<std::int64_t>* ids = choice == kOnlyUncategorized ? &others.uncategorizedIds
                                           : choice == kOnlyCategorized ? &others.categorizedIds
                                                                        : nullptr;
    std::vector<store::Transaction> out;
    if (!ids) return out;
    // The set keeps the filter to one pass over the entries, and walking others rather than the
    // ids keeps their order.
    const std::unordered_set<std::int64_t> wanted(ids->begin(), ids->end());
    for (const auto& o : others.others) {
        if (wanted.contains(o.id)) out.push_back(o);
    }
    return out;
}

std::optional<std::size_t> applyBulkCategoryChoice(store::BooksDatabase& db, const std::string& choice,
                                                   const std::string& payee, std::int64_t rowId,
                                                   std::optional<std::int64_t> newCategory,
                                                   const std::optional<BulkAccountSide>& side,
                                                   const BulkOthers& others, const std::vector<ResolvedMove>& moves) {
    // No value means that the choice asks for no write. That differs from 0 below, where a valid
    // choice found its group empty: 0 still leads to a message, no value does not.
    if (choice != kOnlyUncategorized && choice != kOnlyCategorized && choice != kUpdateAll) return std::nullopt;
    const std::vector<std::int64_t> ids = chosenBulkIds(choice, rowId, others);
    if (ids.empty()) return 0;
    const auto& t = db.transactions();
    // Ids go in slices: one statement binds at most some 32,766 values, and a payee can have more entries.
    const auto forChosen = [&](std::size_t reserved, const std::function<void(const sql::Condition&)>& write) {
        // "update_all" selects by payee in a single condition, so it needs no id list and no
        // slices.
        if (choice == kUpdateAll) write(sql::equals(t.col("payee"), payee));
        else forEachIdChunk(db, ids, reserved, [&](const std::vector<std::int64_t>& chunk) { write(sql::isIn(t.col("id"), chunk)); });
    };
    db.transaction([&] {
        store::TransactionsCompanion category;
        category.categoryId = newCategory;
        forChosen(1, [&](const sql::Condition& chosen) { db.update(category, chosen); });
        writeCounterMoves(db, moves);
        // This leaves only the lambda: the category and the counter moves written above still
        // stand.
        if (!side) return;
        // The picked account takes the counter side only where the register's account stands on
        // the side it has in the edited entry, so no entry ends up with one account on both sides,
        // and never on a reconciled entry, whose accounts are locked.
        store::TransactionsCompanion account;
        // The column tested is the one opposite to the column written. With register account 7 and
        // picked account 12 on an outflow, destination becomes 12 on the chosen entries whose
        // source is 7.
        const char* registerColumn = side->destination ? "source_account_id" : "destination_account_id";
        if (side->destination) account.destinationAccountId = side->accountId;
        else account.sourceAccountId = side->accountId;
        forChosen(3, [&](const sql::Condition& chosen) {
            // When the picked account is the register's own account, the first two tests
            // contradict each other and no account is written.
            db.update(account, chosen && sql::equals(t.col(registerColumn), side->registerAccountId) &&
                                   sql::notEquals(t.col(registerColumn), side->accountId) &&
                                   sql::equals(t.col("reconciled"), 0));
        });
    });
    // Counts the entries chosen, not those that also got the account: "update_all" with 4 others
    // gives 5, even if some are reconciled.
    return choice == kUpdateAll ? others.n() + 1 : ids.size();
}

// "only_categorized" is offered only when the new category is empty, so its message speaks of
// removing a category and leaves categoryName out. "only_this" has no message.
std::optional<BulkMessage> bulkOutcomeMessage(const std::string& choice, std::size_t count, std::size_t n,
                                              const std::string& payee, const std::string& categoryName) {
    if (choice == kOnlyUncategorized)
        return BulkMessage{"Updated " + std::to_string(count) + " uncategorized transaction(s) for " + quoted(payee) +
                               " to " + quoted(categoryName) + ".",
                           "#10B981"};
    if (choice == kOnlyCategorized)
        return BulkMessage{"Uncategorized " + std::to_string(count) + " transaction(s) for " + quoted(payee) + ".",
                           "#F59E0B"};
    if (choice == kUpdateAll)
        return BulkMessage{"Updated all " + std::to_string(n + 1) + " transactions for " + quoted(payee) + " to " +
                               quoted(categoryName) + ".",
                           "#6366F1"};
    return std::nullopt;
}

std::unique_ptr<Gtk::Widget> buildBulkUpdatePrompt(const BulkOthers& others, const std::string& payee,
                                                   const std::string& categoryName, bool categorySet, bool dark) {
    auto card = std::make_unique<widgets::DialogCard>("bulk-update-prompt", dark, 460, "dialog-question-symbolic",
                                                      "Bulk Update Category");
    card->addText(bulkPromptHeadline(others.n(), payee), "bulk-update-headline", true);
    card->addText(bulkPromptBody(others, categoryName), "bulk-update-body");
    // Makes one click handler per choice. The answer is wrapped as a std::string to match the type
    // showDialog is asked for; a bare const char* in the std::any would be a different type. The
    // raw pointer is to the card that holds the buttons.
    auto answer = [raw = card.get()](const char* choice) {
        return [raw, choice] { guarded(kClass, [&] { widgets::ModalHost::closeDialogOf(*raw, std::any(std::string(choice))); }); };
    };
    card->addButton("Only This One", "bulk-only-this").signal_clicked().connect(answer(kOnlyThis));
    // Just one of the two partial choices is offered. A new category can fill the entries that
    // have none, while a cleared category only makes a difference to entries that have one.
    if (categorySet) {
        card->addButton("Only Uncategorized (" + std::to_string(others.u()) + ")", "bulk-only-uncategorized", "primary")
            .signal_clicked()
            .connect(answer(kOnlyUncategorized));
    } else {
        card->addButton("Only Categorized (" + std::to_string(others.c()) + ")", "bulk-only-categorized", "amber")
            .signal_clicked()
            .connect(answer(kOnlyCategorized));
    }
    // The label counts the other entries only, whereas the message afterwards includes the current
    // one: with 4 others, 4 here and 5 there.
    Gtk::Button& all = card->addButton("Update All (" + std::to_string(others.n()) + ")", "bulk-update-all", "primary");
    all.signal_clicked().connect(answer(kUpdateAll));
    // Indigo, as the message that follows it.
    auto css = Gtk::CssProvider::create();
    css->load_from_data("button { background-image: none; background-color: #6366F1; color: #FFFFFF; }");
    // One step above the application's priority lets this colour win over the application's own
    // style sheet. The provider is attached to this button's context alone, so other buttons keep
    // their look.
    all.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    card->show_all();
    return card;
}

// The texts, categories and side are taken by value because the coroutine still needs them after
// it has been suspended. The context pointer is used only before the first co_await.
Task<void> offerBulkCategoryUpdate(Gtk::Widget* context, Alive::Watch screen, std::string payee, std::int64_t rowId,
                                   std::optional<std::int64_t> newCategory, CategoryList categories,
                                   std::optional<BulkAccountSide> side, bool report, bool dark) {
    auto& db = appScope().read(store::databaseProvider);
    const CategoryNames names = categoryNameMap(categories);
    const BulkOthers others = findBulkOthers(db, payee, rowId, names);
    // The screen is tested before context is touched, since the widget may have gone with it.
    if (others.others.empty() || !screen) co_return;
    widgets::ModalHost* host = widgets::ModalHost::of(*context);
    if (!host) co_return;
    // This name also stays when the new category's id is missing from the map, in line with
    // isUncategorizedTransaction.
    std::string categoryName = "Uncategorized";
    if (newCategory) {
        auto it = names.find(*newCategory);
        if (it != names.end()) categoryName = it->second;
    }
    std::unique_ptr<Gtk::Widget> prompt = buildBulkUpdatePrompt(others, payee, categoryName, newCategory.has_value(), dark);
    const std::optional<std::string> choice =
        co_await widgets::showDialog<std::string>(*host, std::move(prompt), widgets::ModalOptions{true, "bulk-update-prompt"});
    if (!choice) co_return;
    // The chosen entries' counter sides follow the category to its account (the current entry's
    // own side was moved by the caller with its row).
    std::optional<std::size_t> count;
    std::optional<std::string> failure;
    // The screen is not tested between the answer and the write: the work uses the database and
    // repository of the app scope, so a choice once made is carried out even if the screen closes
    // meanwhile.
    try {
        auto& repo = appScope().read(store::repositoryProvider);
        // The moves are resolved before the transaction begins, so the coroutine is never
        // suspended inside it.
        const std::vector<ResolvedMove> moves =
            co_await resolveCounterMoves(&db, &repo, chosenBulkOthers(*choice, others), newCategory);
        count = applyBulkCategoryChoice(db, *choice, payee, rowId, newCategory, side, others, moves);
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    // The host may have gone with the screen during either wait, so this test must come before any
    // use of it.
    if (!screen) co_return;
    if (failure) {
        // One transaction: none of the payee's other entries changed.
        host->showMessage("The other entries of " + quoted(payee) + " were not updated: " + *failure,
                          widgets::colours::red, 4000);
        co_return;
    }
    // Turning report off silences only the success message; a failure has already been shown
    // above. An empty count means "only_this", which wrote nothing.
    if (!report || !count) co_return;
    if (auto message = bulkOutcomeMessage(*choice, *count, others.n(), payee, categoryName))
        host->showMessage(message->text, widgets::parseHexColour(message->colour), 2000);
}

}  // namespace kebro::journal
