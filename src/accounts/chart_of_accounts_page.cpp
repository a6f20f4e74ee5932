/*
 * Draws the chart of accounts and keeps it current. Two inputs feed it: the accounts handed in
 * through the constructor or setAccounts, and the all-time flow sums it watches itself. Both end
 * in render, which combines them into sections, empties the page body and fills it with an error
 * line, a spinner or one box per section. New accounts are drawn at once, while new sums wait for
 * an idle callback that render cancels when it gets there first. The theme is separate: it only
 * switches a style class on the page.
 */
#include "accounts/chart_of_accounts_page.h"

#include <glib.h>

#include "accounts/chart_of_accounts_model.h"
#include "platform/error.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "store/flow_providers.h"
#include "widgets/dollar_format.h"
#include "widgets/modal_host.h"
#include "widgets/start_label.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::accounts {

namespace {

constexpr const char* kClass = "ChartOfAccountsPage";
// The dark rules apply beneath an ancestor with kebro-chart-dark, so one class on the page
// recolours its contents without a rebuild. The asset, liability and equity classes are the
// section keys, so a renamed key needs its rules renamed too.
constexpr const char* kChartCss = R"css(
.kebro-chart-section { background-color: #FFFFFF; border: 1px solid #E2E8F0; border-radius: 14px; padding: 16px; }
.kebro-chart-dark .kebro-chart-section { background-color: #18181B; border-color: #27272A; }
.kebro-chart-muted { color: #64748B; }
.kebro-chart-dark .kebro-chart-muted { color: #A1A1AA; }
.kebro-chart-badge { background-color: rgba(16, 185, 129, 0.15); color: #10B981; border-radius: 999px; padding: 4px 12px; }
.kebro-chart-folder { border-radius: 8px; min-width: 32px; min-height: 32px; color: #FFFFFF; }
.kebro-chart-folder.asset { background-color: #10B981; }
.kebro-chart-folder.liability { background-color: #EF4444; }
.kebro-chart-folder.equity { background-color: #6366F1; }
.kebro-chart-total.asset { color: #10B981; }
.kebro-chart-total.liability { color: #EF4444; }
.kebro-chart-total.equity, .kebro-chart-net { color: #6366F1; }
button.kebro-chart-create { background-image: none; background-color: #6366F1; color: #FFFFFF; border: none; border-radius: 8px; padding: 6px 14px; }
button.kebro-chart-outline { background-image: none; background-color: transparent; border: 1px solid #94A3B8; border-radius: 8px; padding: 6px 14px; }
.kebro-chart-error { color: #EF4444; }
)css";

// The format is created on first use and then shared by the amounts of every redraw.
const widgets::DollarFormat& money() {
    static const widgets::DollarFormat format = widgets::createDollarFormat();
    return format;
}

Gtk::Label* label(const std::string& text, const char* cssClass = nullptr) {
    return widgets::startLabel(text, cssClass);
}

// Bold tabular figures give each digit the same width, so amounts line up from row to row.
// cssClasses may name several classes separated by spaces.
Gtk::Label* amount(std::int64_t cents, const std::string& cssClasses = {}) {
    auto* l = Gtk::manage(new Gtk::Label());
    l->set_markup("<b><span font_features=\"tnum\">" + Glib::Markup::escape_text(money().formatCents(cents)) +
                  "</span></b>");
    l->set_halign(Gtk::ALIGN_END);
    if (!cssClasses.empty()) {
        // add_class takes one class name at a time, so "kebro-chart-total asset" is split in two.
        // The array ends with a null pointer and has to be freed with g_strfreev.
        gchar** parts = g_strsplit(cssClasses.c_str(), " ", -1);
        for (gchar** p = parts; *p; ++p) l->get_style_context()->add_class(*p);
        g_strfreev(parts);
    }
    return l;
}

Gtk::Widget* lineRow(const std::string& iconName, const std::string& title, const std::string& subtitle,
                     Gtk::Label* value, const std::string& name) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_margin_start(28);
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
    row->pack_start(*icon, false, false);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* titleLabel = label(title);
    // A long account name is cut with an ellipsis; without this its full width would become the
    // least width of the row.
    titleLabel->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*titleLabel, false, false);
    texts->pack_start(*label(subtitle, "kebro-chart-muted"), false, false);
    row->pack_start(*texts, true, true);
    row->pack_end(*value, false, false);
    widgets::nameWidget(*row, name);
    // get_text returns the amount without its markup, so a screen reader gets the plain title and
    // figure as one name.
    row->get_accessible()->set_name(title + " " + value->get_text());
    return row;
}

Gtk::Widget* sectionView(const ChartSection& section) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    box->get_style_context()->add_class("kebro-chart-section");
    widgets::nameWidget(*box, "chart-section-" + section.key);

    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* folder = Gtk::manage(new Gtk::Image());
    folder->set_from_icon_name("folder-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    folder->get_style_context()->add_class("kebro-chart-folder");
    // The section key serves as the second class and picks the folder's background colour.
    folder->get_style_context()->add_class(section.key);
    header->pack_start(*folder, false, false);
    auto* title = Gtk::manage(new Gtk::Label());
    // The heading can be an account name, and a name with "&" or "<" in it would break the markup
    // if it were not escaped.
    title->set_markup("<b>" + Glib::Markup::escape_text(section.title) + "</b>");
    title->set_halign(Gtk::ALIGN_START);
    header->pack_start(*title, true, true);
    auto* total = amount(section.totalCents, "kebro-chart-total " + section.key);
    widgets::nameWidget(*total, "chart-total-" + section.key);
    header->pack_end(*total, false, false);
    box->pack_start(*header, false, false);

    // The index runs over accounts and computed lines alike, giving names such as
    // "chart-line-asset-0". They follow the position, so a line's name can change when the list
    // does.
    int index = 0;
    for (const ChartLine& line : section.lines) {
        // isComputed is tested first; the card icon is left for accounts that are not assets.
        const char* icon = line.isComputed ? "x-office-spreadsheet-symbolic"
                           : line.isAsset  ? "user-home-symbolic"
                                           : "auth-smartcard-symbolic";
        box->pack_start(*lineRow(icon, line.title, line.subtitle, amount(line.balanceCents),
                                 "chart-line-" + section.key + "-" + std::to_string(index++)),
                        false, false);
    }
    // Net income is kept outside section.lines, so it is drawn separately and comes last. A value
    // of 0 still gets its row, because the test is whether a value is present.
    if (section.netIncomeCents) {
        auto* net = amount(*section.netIncomeCents, "kebro-chart-net");
        widgets::nameWidget(*net, "chart-net-income");
        box->pack_start(*lineRow("x-office-spreadsheet-symbolic", kNetIncomeTitle, kNetIncomeSubtitle, net,
                                 "chart-net-income-line"),
                        false, false);
    }
    return box;
}

}  // namespace

ChartOfAccountsPage::ChartOfAccountsPage(ChartOfAccountsHooks hooks, const AccountsValue& accounts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16), hooks_(std::move(hooks)), accounts_(accounts) {
    widgets::installScreenStyle(kChartCss, kClass);
    widgets::nameWidget(*this, "chart-of-accounts-page");
    get_style_context()->add_class("kebro-root");
    set_hexpand(true);
    set_vexpand(true);
    set_margin_top(24);
    set_margin_bottom(24);
    set_margin_start(24);
    set_margin_end(24);

    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<span size=\"x-large\" weight=\"bold\">Chart of Accounts &amp; Double-Entry Invariant</span>");
    title->set_halign(Gtk::ALIGN_START);
    titles->pack_start(*title, false, false);
    titles->pack_start(*label("Root parent control accounts anchor Assets = Liabilities + Equity.", "kebro-chart-muted"),
                       false, false);
    header->pack_start(*titles, true, true);

    auto* badge = label(kChartFiguresBadge, "kebro-chart-badge");
    badge->set_valign(Gtk::ALIGN_CENTER);
    widgets::nameWidget(*badge, "chart-figures-badge");
    header->pack_start(*badge, false, false);

    auto* manage = Gtk::manage(new Gtk::Button("Manage Categories"));
    manage->set_image_from_icon_name("view-list-symbolic");
    manage->set_always_show_image(true);
    manage->get_style_context()->add_class("kebro-chart-outline");
    manage->set_valign(Gtk::ALIGN_CENTER);
    widgets::nameWidget(*manage, "chart-manage-categories");
    manage->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // The caller's hook takes precedence. Without one the page shows a message through its
            // modal host, and if there is no host either the click does nothing.
            if (hooks_.manageCategories) {
                hooks_.manageCategories();
            } else if (auto* host = widgets::ModalHost::of(*this)) {
                host->showMessage(kCategoryManagerUnavailable);
            }
        });
    });
    header->pack_start(*manage, false, false);

    auto* create = Gtk::manage(new Gtk::Button("Create New Account"));
    create->set_image_from_icon_name("list-add-symbolic");
    create->set_always_show_image(true);
    create->get_style_context()->add_class("kebro-chart-create");
    create->set_valign(Gtk::ALIGN_CENTER);
    widgets::nameWidget(*create, "chart-create-account");
    create->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // Without a hook this button has no effect, not even a message.
            if (hooks_.createAccount) hooks_.createAccount();
        });
    });
    header->pack_start(*create, false, false);
    pack_start(*header, false, false);

    // Only vertical scrolling is allowed, so the content has to fit the page's width.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_vexpand(true);
    scroller_.add(body_);
    pack_start(scroller_, true, true);

    themeWatch_ = appScope().watch(widgets::darkModeProvider, [this](const bool&) { renderTheme(); });
    // The net income over all time is one sum the books work out, never a read of every entry.
    watches_.push_back(appScope().watch(store::flowSumsProvider(std::nullopt),
                                        [this](const AsyncValue<std::vector<store::FlowSum>>&) { scheduleRender(); }));
    // The page sets its theme class itself here, so its first appearance does not depend on when
    // the watch first reports.
    renderTheme();
    // This draws the body before show_all, so the page already has content when it is first shown.
    setAccounts(accounts);
    show_all();
}

// The theme watch, the sum watch and the idle callback all capture this, so each must be
// disconnected before the page is gone, or a late call would reach a destroyed object.
ChartOfAccountsPage::~ChartOfAccountsPage() {
    themeWatch_.disconnect();
    renderIdle_.disconnect();
    for (auto& watch : watches_) watch.disconnect();
}

void ChartOfAccountsPage::scheduleRender() {
    // A connected renderIdle_ means a redraw is already waiting; it reads the values when it runs,
    // so later changes are included.
    if (renderIdle_.connected()) return;
    // A write can bring new sums and new balances at once: redraw once for both.
    renderIdle_ = Glib::signal_idle().connect([this] {
        guarded(kClass, [this] { render(); });
        // Returning false removes the idle callback after one run; true would redraw over and
        // over.
        return false;
    });
}

void ChartOfAccountsPage::renderTheme() {
    auto style = get_style_context();
    if (appScope().read(widgets::darkModeProvider))
        style->add_class("kebro-chart-dark");
    else
        style->remove_class("kebro-chart-dark");
}

// The value is stored as well as drawn, because a later change of the sums redraws from accounts_
// without a new call here.
void ChartOfAccountsPage::setAccounts(const AccountsValue& accounts) {
    accounts_ = accounts;
    render();
}

void ChartOfAccountsPage::render() {
    // This draw uses the latest values, so a redraw still waiting would only repeat it.
    renderIdle_.disconnect();
    const auto& sums = appScope().read(store::flowSumsProvider(std::nullopt));
    std::optional<std::string> failure;
    // One error line is shown, and an error of the accounts wins over one of the sums.
    if (accounts_.hasError()) failure = accounts_.error();
    else if (sums.hasError()) failure = sums.error();
    std::vector<ChartSection> sections;
    // Sections need both inputs. If either is missing the list stays empty, and the branches below
    // choose between the error and the spinner.
    if (!failure && !accounts_.isLoading() && !sums.isLoading()) {
        try {
            sections = buildAccountSections(accounts_.value(), store::flowTotalsOf(sums.value()).netCents());
        } catch (const std::exception& e) {
            // An exception while building the sections ends up in the same error line as a failed
            // load.
            failure = describeError(e);
        }
    }
    // get_children returns a separate list, so removing widgets while going through it is fine.
    // The old rows are managed and go away with their removal, so no pointer to them may be kept
    // between draws.
    for (Gtk::Widget* child : body_.get_children()) body_.remove(*child);
    // A failure is tested before loading, so an error in one input shows even while the other is
    // still on its way.
    if (failure) {
        auto* error = label("Error: " + *failure, "kebro-chart-error");
        widgets::nameWidget(*error, "chart-error");
        body_.pack_start(*error, false, false);
    } else if (sections.empty() && (accounts_.isLoading() || sums.isLoading())) {
        auto* spinner = Gtk::manage(new Gtk::Spinner());
        spinner->set_size_request(32, 32);
        spinner->start();
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->set_valign(Gtk::ALIGN_CENTER);
        spinner->set_vexpand(true);
        widgets::nameWidget(*spinner, "chart-loading");
        body_.pack_start(*spinner, true, true);
    } else {
        // With both inputs loaded and no sections to show, this loop adds nothing and the body
        // stays blank.
        for (const ChartSection& section : sections) body_.pack_start(*sectionView(section), false, false);
    }
    // The widgets were created after the page's own show_all in every later redraw, and new ones
    // start hidden.
    body_.show_all();
}

}  // namespace kebro::accounts
