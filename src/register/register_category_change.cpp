/*
 * Moves one existing entry of the register under another category, together with the account on
 * its other side. Control runs from the cell tap through the category picker to the write, with a
 * second picker in between when the new category is of type "transfer". The account picked there,
 * or else the one the category leads to, joins the category in a single update, and an offer for
 * the payee's other entries follows. The coroutines hold their own copies of account and entry
 * because they outlast the tap, and they test the page's watch before touching the page again
 * after a wait.
 */
#include "register/register_category_change.h"

#include <algorithm>

#include "widgets/colour.h"
#include "platform/error.h"
#include "platform/format.h"
#include "platform/log.h"
#include "platform/sql/condition.h"
#include "platform/text.h"
#include "register/bulk_category_update.h"
#include "register/category_account.h"
#include "register/entry_dialog_kit.h"
#include "register/journal_register_page.h"
#include "store/books_providers.h"
#include "store/companions.h"
#include "store/data_bridge_repository.h"
#include "widgets/modal_host.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {
constexpr const char* kClass = "RegisterCategoryChange";

// Gives a copy of a provider's list, or an empty one while it has no data. Callers therefore treat
// "not loaded" like "nothing there": with no categories, the lookup of a new category fails and no
// counterpart picker opens. The copy also stays valid across the waits that follow.
template <class T>
std::vector<T> currentList(const AsyncValue<std::vector<T>>& value) {
    return value.hasData() ? value.value() : std::vector<T>{};
}
}  // namespace

void startRegisterCategoryChange(Gtk::Widget& context, const store::Account& account, const store::Transaction& entry) {
    // The watch comes from the page itself, so a widget of another class cannot start the change
    // and the tap does nothing.
    auto* page = dynamic_cast<JournalRegisterPage*>(&context);
    if (!page) return;
    start(pickRegisterCategory(&context, page->watch(), account, entry), kClass);
}

AccountList transferCounterpartCandidates(const AccountList& accounts, std::int64_t registerAccountId) {
    AccountList out;
    for (const auto& a : accounts) {
        if (!a.account.isRoot && !a.account.isHidden && a.account.id != registerAccountId) out.push_back(a);
    }
    // Names that differ only in case compare as equal, and the stable sort leaves those in the
    // order they came in.
    std::stable_sort(out.begin(), out.end(), [](const store::AccountWithBalance& a, const store::AccountWithBalance& b) {
        return text::lowerCase(a.account.name) < text::lowerCase(b.account.name);
    });
    return out;
}

// Builds one button per candidate, and a press closes the dialog with that account's id. The
// direction changes just the wording: with `outflow` the register's account is the source and the
// user names the destination, otherwise the user names the origin. The card is a managed widget,
// so it lives as long as the panel returned at the end.
std::unique_ptr<Gtk::Widget> buildTransferCounterpartPicker(const AccountList& candidates, bool outflow,
                                                            const std::string& registerAccountName, bool dark) {
    auto* card = Gtk::manage(new EntryDialogCard(
        "counterpart-picker", dark, 440, "media-playlist-shuffle-symbolic",
        outflow ? "Select Destination Account (To)" : "Select Origin Account (From)"));
    card->headerIcon().override_color(Gdk::RGBA("#0EA5E9"));
    auto* explanation = Gtk::manage(new Gtk::Label(
        outflow ? "This transfer is an outflow leaving " + registerAccountName +
                      ". Select the destination account that will receive these funds:"
                : "This transfer is an inflow arriving into " + registerAccountName +
                      ". Select the origin account that sent these funds:"));
    explanation->set_line_wrap(true);
    explanation->set_max_width_chars(50);
    explanation->set_xalign(0);
    card->body().pack_start(*explanation, false, false);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_size_request(440, 320);
    // The list scrolls downwards only, so a long list of accounts does not stretch the dialog.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* list = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    for (const auto& entry : candidates) {
        auto* row = Gtk::manage(new Gtk::Button());
        row->set_relief(Gtk::RELIEF_NONE);
        nameWidget(*row, "counterpart-row-" + std::to_string(entry.account.id));
        // The button holds a box instead of a label of its own, so the name is given to screen
        // readers here.
        row->get_accessible()->set_name(entry.account.name);
        auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
        content->get_style_context()->add_class("kebro-entry-account-row");
        auto* wallet = Gtk::manage(new Gtk::Image());
        wallet->set_from_icon_name(kWalletIconName, Gtk::ICON_SIZE_BUTTON);
        wallet->get_style_context()->add_class("kebro-entry-wallet");
        content->pack_start(*wallet, false, false);
        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        auto* name = Gtk::manage(new Gtk::Label());
        // An account name may hold markup characters: "R&D" unescaped would be invalid markup. The
        // line below it is set as plain text and needs no escaping.
        name->set_markup("<b>" + Glib::Markup::escape_text(entry.account.name) + "</b>");
        name->set_xalign(0);
        auto* line = Gtk::manage(new Gtk::Label(Glib::ustring(entry.account.accountType).uppercase() +
                                                " • Balance: " + format::formatCents(entry.balance)));
        line->set_xalign(0);
        line->get_style_context()->add_class("kebro-entry-muted");
        texts->pack_start(*name, false, false);
        texts->pack_start(*line, false, false);
        content->pack_start(*texts, true, true);
        row->add(*content);
        // The handler runs long after the loop, so it keeps the id by value. `std::any` stores it
        // as `std::int64_t`, the type `showDialog` is asked for in changeTransactionCategory.
        const std::int64_t id = entry.account.id;
        row->signal_clicked().connect([card, id] {
            guarded(kClass, [card, id] { widgets::ModalHost::closeDialogOf(*card, std::any(id)); });
        });
        list->pack_start(*row, false, false);
        list->pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
    }
    scroller->add(*list);
    card->body().pack_start(*scroller, true, true);
    // Closes without a value. The caller then has no picked account but still goes on to write the
    // new category.
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel / Keep As-Is"));
    nameWidget(*cancel, "counterpart-cancel");
    cancel->signal_clicked().connect([card] { guarded(kClass, [card] { widgets::ModalHost::closeDialogOf(*card); }); });
    card->actions().pack_start(*cancel, false, false);
    return inMovablePanel(*card, outflow ? "Select Destination Account (To)" : "Select Origin Account (From)");
}

Task<void> pickRegisterCategory(Gtk::Widget* context, Alive::Watch screen, store::Account account,
                                store::Transaction entry) {
    widgets::ModalHost* host = widgets::ModalHost::of(*context);
    if (!host) co_return;
    const bool dark = appScope().read(widgets::darkModeProvider);
    CategoryList categories = currentList(appScope().read(store::categoriesProvider));
    // Three answers are possible: none leaves the entry alone, -1 takes its category away, and
    // another id sets that category. The page may have gone while the picker was open, hence the
    // test of `screen` beside it.
    const std::optional<std::int64_t> picked = co_await pickCategoryId(std::move(categories), host, dark);
    if (!picked || !screen) co_return;
    // From here on an empty optional means "no category", no longer "nothing was picked".
    const std::optional<std::int64_t> category = *picked == -1 ? std::nullopt : picked;
    co_await changeTransactionCategory(context, screen, std::move(account), std::move(entry), category);
}

Task<void> changeTransactionCategory(Gtk::Widget* context, Alive::Watch screen, store::Account account,
                                     store::Transaction entry, std::optional<std::int64_t> newCategory) {
    auto& db = appScope().read(store::databaseProvider);
    const CategoryList categories = currentList(appScope().read(store::categoriesProvider));
    const bool dark = appScope().read(widgets::darkModeProvider);
    // Tells which side is the register's own, so that the other one is changed. For an entry from
    // account 3 to account 7, the register of 3 sees an outflow and picking 9 replaces the 7; in
    // the register of 7 the pick replaces the 3.
    const bool outflow = entry.sourceAccountId == account.id;
    // Stays empty when no picker is shown or the user cancels it; the write below then derives the
    // accounts from the category.
    std::optional<std::int64_t> picked;
    auto category = std::find_if(categories.begin(), categories.end(),
                                 [&](const store::Category& c) { return newCategory && c.id == *newCategory; });
    // A reconciled entry keeps its own accounts: the statement it was balanced against named them.
    if (category != categories.end() && text::lowerCase(category->type) == "transfer" && screen && !entry.reconciled) {
        const AccountList candidates =
            transferCounterpartCandidates(currentList(appScope().read(store::accountsWithBalancesProvider)), account.id);
        widgets::ModalHost* host = widgets::ModalHost::of(*context);
        // With no account to choose from, or no host to show the picker, the question is skipped
        // and the change goes on.
        if (!candidates.empty() && host) {
            std::unique_ptr<Gtk::Widget> picker = buildTransferCounterpartPicker(candidates, outflow, account.name, dark);
            picked = co_await widgets::showDialog<std::int64_t>(*host, std::move(picker),
                                                                widgets::ModalOptions{true, "counterpart-picker"});
        }
    }
    store::TransactionsCompanion change;
    change.categoryId = newCategory;
    std::optional<std::string> failure;
    try {
        // An account the user picked is written as it is, and followCategory is not asked, so it
        // cannot replace the choice.
        if (picked) {
            if (outflow) change.destinationAccountId = *picked;
            else change.sourceAccountId = *picked;
        } else {
            // The counter side follows the category to its account, as the entry dialog files it.
            store::Transaction moved = entry;
            // The copy carries the new category while the old one is passed beside it. Only a side
            // that comes back different is put into the update: if 3 to 7 returns as 3 to 9, the
            // destination alone is written.
            moved.categoryId = newCategory;
            auto& repo = appScope().read(store::repositoryProvider);
            moved = co_await followCategory(&db, &repo, std::move(moved), entry.categoryId);
            if (moved.destinationAccountId != entry.destinationAccountId)
                change.destinationAccountId = moved.destinationAccountId;
            if (moved.sourceAccountId != entry.sourceAccountId) change.sourceAccountId = moved.sourceAccountId;
        }
        db.update(change, sql::equals(db.transactions().col("id"), entry.id));
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (failure) {
        // The grid keeps showing the entry as the books hold it; the user hears why.
        if (!screen) co_return;
        if (widgets::ModalHost* host = widgets::ModalHost::of(*context))
            host->showMessage("The category was not changed: " + *failure, widgets::colours::red, 4000);
        // Ends before the bulk offer, so a change that failed is not offered for other entries.
        co_return;
    }
    std::optional<BulkAccountSide> side;
    // The bulk step gets an account side only when the user picked one, with the direction it was
    // picked for.
    if (picked) side = BulkAccountSide{outflow, *picked, account.id};
    co_await offerBulkCategoryUpdate(context, screen, entry.payee, entry.id, newCategory, categories, side, true, dark);
}

}  // namespace kebro::journal
