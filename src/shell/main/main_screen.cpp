/*
 * Puts together the main screen: a sidebar with the net worth, the page buttons and the account
 * tree beside a page area, with a drop hint laid over both. Page buttons, the hidden-accounts
 * switch and drags change state_; its signal runs render(), which redraws the parts and swaps the
 * page when the page key differs. Balances and the theme come by two further watches, into
 * onAccounts() and renderTheme(). Dialogs and pages are reached through the functions in
 * services_, which may be empty; a message or a placeholder page then takes their place. The
 * constructor builds the widgets before its first render, and the destructor cuts the signals
 * before it lets the page go.
 */
#include "shell/main/main_screen.h"

#include <gdk/gdkkeysyms.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "shell/admin/leftovers.h"
#include "widgets/colour.h"
#include "widgets/modal_host.h"
#include "widgets/movable_panel.h"
#include "widgets/widget_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "store/books_providers.h"
#include "store/sidecar_manager.h"

namespace kebro::shell {
using namespace kebro::widgets;

// The position in this table is the page index: it goes to selectNavItem(), into the widget name
// "nav-<i>" and into the style class "kebro-nav-<i>". Reordering the entries therefore changes
// which page a button opens. The colour is pasted into the style sheet as it stands, so it must be
// a colour GTK's CSS can read.
const NavItem kNavItems[pages::count] = {
    {"Dashboard Launch", "view-grid-symbolic", "#6366F1"},
    {"Accounts Hierarchy", "view-list-bullet-symbolic", "#8B5CF6"},
    {"Analytics & Reports", "x-office-presentation-symbolic", "#F59E0B"},
    {"Print Check", "printer-symbolic", "#10B981"},
    {"Bank Reconciliation", "emblem-ok-symbolic", "#06B6D4"},
    {"Financial Statements", "go-home-symbolic", "#3B82F6"},
    {"App Tools", "preferences-system-symbolic", "#14B8A6"},
};

namespace {

constexpr const char* kClass = "MainScreen";
// Used as a size request, which is a minimum: content that needs more would widen the sidebar.
// That is why long account names and the brand subtitle are ellipsized.
constexpr int kSidebarWidth = 250;
constexpr const char* kAmber = "#F59E0B";

// The colour families of the account rows: light tints in the light theme, deep ones in the dark.
struct RowFamily {
    // Must equal the text of an account's accountType exactly, because a row finds its colours
    // through the class "kebro-account-" + accountType.
    const char* type;
    const char* lightBackground;
    const char* lightBorder;
    const char* lightIcon;
    const char* darkBackground;
    const char* darkBorder;
    const char* darkIcon;
};
// A type without an entry here still gets its class on the row, but no colour rule matches it, so
// the row keeps the general button look.
constexpr RowFamily kRowFamilies[] = {
    {"asset", "#F0FDF4", "#BBF7D0", "#16A34A", "#052E16", "#14532D", "#4ADE80"},
    {"liability", "#FEF2F2", "#FECACA", "#DC2626", "#450A0A", "#7F1D1D", "#F87171"},
    {"equity", "#EFF6FF", "#BFDBFE", "#2563EB", "#172554", "#1E3A8A", "#60A5FA"},
    {"income", "#F0FDFA", "#99F6E4", "#0D9488", "#042F2E", "#134E4A", "#2DD4BF"},
    {"expense", "#FDF4FF", "#F5D0FE", "#C026D3", "#4A044E", "#701A75", "#E879F9"},
};

// Compares exactly, case included, and gives any other type the plain document icon. The result is
// a string literal, so the caller may keep the pointer.
const char* accountTypeIcon(const std::string& type) {
    if (type == "asset") return "go-home-symbolic";
    if (type == "liability") return "auth-smartcard-symbolic";
    if (type == "equity") return "x-office-drawing-symbolic";
    if (type == "income") return "go-up-symbolic";
    if (type == "expense") return "go-down-symbolic";
    return "text-x-generic-symbolic";
}

// Joins a fixed sheet with rules generated from kNavItems, kRowFamilies and the action colours, so
// a new table entry gets its style without a hand-written rule. Page 0, for example, yields
// "button.kebro-nav-0.kebro-nav-selected { background-color: alpha(#6366F1, 0.12); }".
std::string mainCss() {
    // The "tnum" feature in the amount styles asks the font for digits of equal width, so that
    // amounts line up between rows and do not shift when a digit changes.
    std::string css = R"css(
.kebro-sidebar-header { padding: 14px 12px; }
.kebro-brand-title { font-weight: bold; font-size: 14px; letter-spacing: 1px; }
.kebro-brand-subtitle { font-size: 11px; opacity: 0.7; }
.kebro-app-icon-fallback { background-color: #6366F1; color: #FFFFFF; border-radius: 8px; padding: 6px; }
button.kebro-icon-button { padding: 4px; min-width: 24px; min-height: 24px; border-radius: 16px; }
.kebro-theme-night { color: #6366F1; }
.kebro-theme-day { color: #F59E0B; }
.kebro-net-worth {
  margin: 12px 12px 8px 12px;
  padding: 14px;
  border-radius: 12px;
  background-color: alpha(@kebro_primary, 0.10);
  border: 1px solid alpha(@kebro_primary, 0.25);
}
.kebro-net-worth-caption { font-size: 11px; font-weight: bold; letter-spacing: 1px; opacity: 0.75; }
.kebro-net-worth-amount { font-size: 22px; font-weight: bold; font-feature-settings: "tnum"; }
button.kebro-nav {
  margin: 0 8px;
  padding: 6px 8px;
  border-radius: 8px;
  border: none;
  box-shadow: none;
  background-image: none;
  background-color: transparent;
  transition: background-color 200ms ease-in-out;
}
.kebro-nav-icon { border-radius: 6px; padding: 5px; transition: background-color 200ms ease-in-out; }
.kebro-nav-label { opacity: 0.65; }
button.kebro-nav-selected .kebro-nav-label { font-weight: bold; opacity: 1; }
.kebro-accounts-heading { margin: 14px 12px 4px 16px; }
.kebro-accounts-heading-label { font-size: 11px; font-weight: bold; letter-spacing: 1px; opacity: 0.7; }
.kebro-icon-transfer { color: #0EA5E9; }
.kebro-icon-hidden-off { color: #94A3B8; }
.kebro-icon-hidden-on { color: #10B981; }
.kebro-icon-add { color: #94A3B8; }
.kebro-account-tree { margin: 0 10px; }
.kebro-tree-heading { font-size: 10px; font-weight: bold; letter-spacing: 1px; opacity: 0.6; margin: 8px 4px 2px 4px; }
.kebro-no-accounts { opacity: 0.6; margin: 8px 4px; }
button.kebro-account-row {
  padding: 6px 8px;
  border-radius: 8px;
  background-image: none;
  box-shadow: none;
}
.kebro-account-balance { font-feature-settings: "tnum"; font-size: 12px; }
.kebro-account-name { font-size: 13px; }
button.kebro-currency-converter { margin: 12px; }
.kebro-footer { padding: 10px 14px; font-size: 11px; }
.kebro-release-badge {
  background-color: #10B981;
  color: #FFFFFF;
  border-radius: 4px;
  padding: 1px 6px;
  font-size: 9px;
  font-weight: bold;
}
.kebro-drop-overlay { background-color: alpha(#6366F1, 0.15); }
.kebro-drop-card { padding: 32px 40px; border-radius: 16px; border: 2px dashed #6366F1; }
.kebro-drop-card label { font-size: 16px; font-weight: bold; }
.kebro-drop-card image { color: #6366F1; }
.kebro-page-unavailable-title { font-size: 20px; font-weight: bold; }
.kebro-page-unavailable-text { opacity: 0.7; }
.kebro-actions-header { padding: 16px 16px 12px 16px; }
.kebro-actions-title { font-weight: bold; font-size: 16px; }
.kebro-actions-subtitle { opacity: 0.7; }
.kebro-actions-options { padding: 0 16px 16px 16px; }
button.kebro-action-option {
  padding: 12px;
  border-radius: 10px;
  background-image: none;
  box-shadow: none;
  background-color: transparent;
  border: 1px solid @kebro_divider;
}
.kebro-action-title { font-weight: bold; }
.kebro-action-subtitle { font-size: 12px; opacity: 0.7; }
)css";
    // Three rules per page: the tint of the selected button, the icon tile at rest (0.10) and the
    // stronger icon tile of the selected button (0.24). The last names more classes than the
    // second, so it wins by specificity and not by its place in the sheet.
    for (int i = 0; i < pages::count; ++i) {
        const std::string c = kNavItems[i].colour;
        const std::string n = std::to_string(i);
        // Two classes on the button outweigh the single class of "button.kebro-nav", whose
        // transparent background would otherwise hide the tint.
        css += "button.kebro-nav-" + n + ".kebro-nav-selected { background-color: alpha(" + c + ", 0.12); }\n";
        css += ".kebro-nav-" + n + " .kebro-nav-icon { background-color: alpha(" + c + ", 0.10); color: " + c + "; }\n";
        css += "button.kebro-nav-" + n + ".kebro-nav-selected .kebro-nav-icon { background-color: alpha(" + c +
               ", 0.24); }\n";
    }
    for (const RowFamily& f : kRowFamilies) {
        // Starts from a std::string because two character pointers cannot be added; the same holds
        // for the action classes further down.
        const std::string cls = std::string("button.kebro-account-") + f.type;
        css += cls + " { background-color: " + f.lightBackground + "; border: 1px solid " + f.lightBorder + "; }\n";
        css += cls + " .kebro-account-icon { color: " + f.lightIcon + "; }\n";
        // renderTheme() puts "kebro-dark" on the screen itself, an ancestor of the rows. The extra
        // class makes these rules more specific than the light ones, so both sets can stay
        // installed and a theme change needs no new sheet.
        css += ".kebro-dark " + cls + " { background-color: " + f.darkBackground + "; border: 1px solid " +
               f.darkBorder + "; }\n";
        css += ".kebro-dark " + cls + " .kebro-account-icon { color: " + f.darkIcon + "; }\n";
    }
    // A row carries either this class or that of its type, not both, so the selected colours have
    // no type colours to override.
    css += "button.kebro-account-selected { background-color: #F1F5F9; border: 1px solid #CBD5E1; }\n";
    css += ".kebro-dark button.kebro-account-selected { background-color: #27272A; border: 1px solid #3F3F46; }\n";
    css += "button.kebro-account-selected .kebro-account-icon { color: #10B981; }\n";
    // The names are the endings of the style classes set in showAccountActions(), such as
    // "kebro-action-register". An option added there without an entry here has no icon colour or
    // hover tint of its own.
    const std::pair<const char*, const char*> actionColours[] = {
        {"register", "#10B981"}, {"institution", "#0EA5E9"}, {"quicken", "#8B5CF6"}, {"reconcile", "#F59E0B"}};
    for (const auto& [name, colour] : actionColours) {
        const std::string cls = std::string("button.kebro-action-") + name;
        css += cls + " .kebro-action-icon { color: " + colour + "; }\n";
        css += cls + ":hover { background-color: alpha(" + colour + ", 0.08); }\n";
    }
    return css;
}

void addClass(Gtk::Widget& widget, const std::string& name) { widget.get_style_context()->add_class(name); }

// The image is managed: it belongs to the container it is put into, so a caller must pack it
// somewhere.
Gtk::Image* icon(const char* name, int pixelSize) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    // A pixel size takes precedence over the named icon size passed just before.
    image->set_pixel_size(pixelSize);
    return image;
}

// Makes a managed label with plain text, not markup, so an account name holding "&" or "<" shows
// as typed.
Gtk::Label* label(const std::string& text, const char* styleClass = nullptr) {
    auto* l = Gtk::manage(new Gtk::Label(text));
    // GTK centres a label's text by default; without this the text would float in the middle of
    // labels that are packed to expand.
    l->set_xalign(0);
    if (styleClass != nullptr) addClass(*l, styleClass);
    return l;
}

// A small round button that shows only an icon; its tooltip is also its accessible name.
void makeIconButton(Gtk::Button& button, const char* name, Gtk::Image& image, const char* tooltip) {
    // The image may be a member that the caller changes later, as the theme and hidden-accounts
    // icons are; the button goes on showing that same widget.
    nameWidget(button, name);
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_image(image);
    button.set_always_show_image(true);
    // Keeps the button at its own height. Stretched to the height of its row it would no longer
    // look round.
    button.set_valign(Gtk::ALIGN_CENTER);
    addClass(button, "kebro-icon-button");
    button.set_tooltip_text(tooltip);
    setSpokenName(button, tooltip);
}

// The bundled application icon, beside the executable like every other asset.
std::string appIconPath() { return paths::bundleAssetPath("images/app_icon.png"); }

Gtk::Widget* appIcon() {
    try {
        // Scales into a 36 by 36 box and keeps the proportions, so a picture of 72 by 36 would
        // come out as 36 by 18.
        auto pixbuf = Gdk::Pixbuf::create_from_file(appIconPath(), 36, 36, true);
        auto* image = Gtk::manage(new Gtk::Image(pixbuf));
        return image;
    } catch (const Glib::Error&) {
        // A wallet on an indigo square stands in for a missing icon.
        auto* box = Gtk::manage(new Gtk::Box());
        addClass(*box, "kebro-app-icon-fallback");
        // 22 pixels of icon with the style's 6 of padding on either side make 34, close to the 36
        // of the real icon, so the header hardly changes its layout.
        box->pack_start(*icon("auth-smartcard-symbolic", 22), false, false);
        box->set_valign(Gtk::ALIGN_CENTER);
        return box;
    }
}

// Turns a dialog's task into one without a result, for callers that do not need the answer. The
// task is taken by value so that it lives in the coroutine's frame until the dialog has ended.
Task<void> dropAnswer(Task<std::optional<bool>> dialog) { (void)co_await dialog; }
// The same for dialogs that answer with an account id. The account chooser uses it, so an import
// begun there does not change the selected account, unlike importStatementAndOpenAccount().
Task<void> dropAccountAnswer(Task<std::optional<std::int64_t>> dialog) { (void)co_await dialog; }

// The dashboard's statement import: the OFX/QFX dialog, then the account it linked the statement
// to becomes the selected one (its register replaces the dashboard).
Task<void> importStatementAndOpenAccount(MainScreen* screen) {
    // Taken before the wait, because the screen may be gone when the dialog ends. After the wait
    // `screen` is not touched until `shown` has been tested.
    const Alive::Watch shown = screen->state().watch();
    Task<std::optional<std::int64_t>> dialog =
        screen->services().showOfxImportDialog(*screen, screen->state().selectedAccount(), true);
    const std::optional<std::int64_t> accountId = co_await dialog;
    // No id means there is no account to open, so the selection and the page stay as they are.
    if (!accountId || !shown) co_return;
    std::optional<store::Account> account;
    try {
        // The dialog answers with an id alone, while the selection holds a whole account, so the
        // account is read from the books.
        account = screen->scope().read(store::databaseProvider).getAccountById(*accountId);
    } catch (const std::exception& e) {
        // The failed read costs only the jump to the account: it is logged and the selection is
        // left alone.
        logLine(kClass, "Imported account not read: " + describeError(e));
        co_return;
    }
    if (account && shown) screen->state().setSelectedAccount(std::move(account));
}

}  // namespace

bool isPasteShortcut(guint keyval, guint modifiers) {
    // With Shift or Caps Lock on the key arrives as "V", so the case is evened out before the
    // comparison; whether Shift was held is judged from the modifiers.
    if (gdk_keyval_to_lower(keyval) != GDK_KEY_v) return false;
    // Lock keys (Caps Lock, Num Lock) do not count as held modifiers.
    const guint held = modifiers & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_MOD3_MASK | GDK_MOD4_MASK |
                                    GDK_MOD5_MASK | GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK);
    // Control must be the only held modifier: Ctrl+V passes, also with Caps Lock on, while
    // Ctrl+Shift+V and Ctrl+Alt+V do not.
    if (held == GDK_CONTROL_MASK) return true;
    // The Meta (Super) key reaches GDK as Mod4, with or without its virtual names.
    constexpr guint meta = GDK_MOD4_MASK | GDK_SUPER_MASK | GDK_META_MASK;
    // True when something is held and all of it belongs to the Meta group. Super+V may arrive as
    // Mod4 alone or as Mod4 with Super, and both leave nothing after the mask. Super+Shift+V
    // leaves Shift and fails, and a bare V fails the first test.
    return held != 0 && (held & ~meta) == 0;
}

// Tells whether the focused widget takes typed text; null, which means no focus, counts as no.
bool isTextField(const Gtk::Widget* widget) {
    if (widget == nullptr) return false;
    // The GTK type checks below only look at the object's type, so casting the const away changes
    // nothing in the widget.
    GtkWidget* w = const_cast<GtkWidget*>(widget->gobj());
    // A text view does not implement the editable interface that entries do, hence the second
    // check. A field that is set read-only counts as a text field as well.
    return GTK_IS_EDITABLE(w) || GTK_IS_TEXT_VIEW(w);
}

// Waits for the ledger server to start and reports the outcome in the log alone. Exceptions from
// the start are caught here, so whoever launches this task learns nothing from it about a failed
// start.
Task<void> startLedgerEngine() {
    SidecarManager& manager = sidecarManagerInstance();
    std::optional<std::string> failure;
    try {
        co_await manager.startSidecar();
    } catch (const std::exception& e) {
        failure = describeError(e);
    } catch (...) {
        failure = "Unknown error";
    }
    // The program works on without the server; the dashboard's chip shows it as offline.
    if (failure) {
        logLine(kClass, "Sidecar initialization note: " + *failure);
        co_return;
    }
    // The port is asked for only after a successful start.
    logLine(kClass, "TigerBeetle Sidecar initialized on port " + std::to_string(manager.port()));
}

// The scope is kept by reference and must outlive the screen. The widgets are built first, then
// the watches are connected, and last the current theme, balances and page are drawn by direct
// calls, so the first picture does not depend on a watch firing.
MainScreen::MainScreen(ProviderScope& scope, MainScreenServices services, MainScreenOptions options)
    : scope_(scope), services_(std::move(services)), options_(std::move(options)) {
    // Above the theme's sheet, whose named colours it uses.
    installScreenStyle(mainCss(), kClass, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    nameWidget(*this, "main-screen");
    setSpokenName(*this, "Sorvane Kebro");
    addClass(*this, "kebro-root");
    set_hexpand(true);
    set_vexpand(true);

    // Fills navButtons_, which render() reads by index, so it has to run before the first render.
    buildSidebar();
    divider_.get_style_context()->add_class("kebro-divider");
    nameWidget(pageArea_, "page-area");
    pageArea_.set_hexpand(true);
    pageArea_.set_vexpand(true);
    // The page area alone expands; the sidebar and the divider keep their own widths when the
    // window grows.
    body_.pack_start(sidebar_, false, false);
    body_.pack_start(divider_, false, false);
    body_.pack_start(pageArea_, true, true);
    add(body_);
    // The drop hint is an overlay child and so is drawn above the body.
    buildDropOverlay();

    // One handler serves every kind of state change. render() compares what the tree and the page
    // were last drawn for, so frequent signals such as drag changes do not rebuild them.
    stateWatch_ = state_.signalChanged().connect([this] { guarded(kClass, [this] { render(); }); });
    darkWatch_ = scope_.watch(darkModeProvider, [this](const bool& dark) {
        guarded(kClass, [this, dark] { renderTheme(dark); });
    });
    accountsWatch_ = scope_.watch(store::accountsWithBalancesProvider, [this](const AccountsValue& value) {
        // Captures the value by reference, which requires guarded() to run the function before it
        // returns; onAccounts() then keeps its own copy.
        guarded(kClass, [this, &value] { onAccounts(value); });
    });

    // A channel given in the options comes first, otherwise the scope's is used. If that cannot be
    // made, the screen still works, without file drops.
    FileDropChannel* drops = options_.dropChannel;
    if (drops == nullptr) {
        try {
            drops = &scope_.read(fileDropChannelProvider);
        } catch (const std::exception& e) {
            logLine(kClass, "No drop target: " + describeError(e));
        }
    }
    if (drops != nullptr) {
        dropWatches_.push_back(drops->signalEnter().connect([this] { state_.setDragOver(true); }));
        dropWatches_.push_back(drops->signalLeave().connect([this] { state_.setDragOver(false); }));
        dropWatches_.push_back(drops->signalDrop().connect([this](const std::vector<std::string>& paths) {
            guarded(kClass, [this, &paths] {
                if (services_.handleDroppedStatementFile) {
                    // With a handler in place the screen only passes on its state, itself and the
                    // paths; what follows the drop is left to the handler.
                    start(services_.handleDroppedStatementFile(state_, *this, paths), kClass);
                    return;
                }
                // Without a handler the hint is taken down here. A drop that carried no paths ends
                // without a message.
                state_.setDragOver(false);
                if (!paths.empty()) showMessage(kStatementImportUnavailable, kAmber);
            });
        }));
    }

    // Also sets dark_, the value the theme button negates on a click.
    renderTheme(scope_.read(darkModeProvider));
    // Must come before the two calls that follow: it makes all child widgets visible, among them
    // the drop hint and the net worth blank, and those calls then hide what does not apply. In the
    // opposite order the drop hint would cover the screen from the start.
    show_all();
    // The first read of the balances stream opens the books' real connection on the loop's next turn.
    onAccounts(scope_.read(store::accountsWithBalancesProvider));
    // No page key has been stored yet, so this builds the first page. It runs after onAccounts()
    // because the chart of accounts is handed accounts_ when it is built.
    render();

    // Files a backup or restore killed midway left behind, now that the books have proved to open.
    guarded(kClass, [] { admin::removeLeftoversAfterUnlock(paths::applicationSupportDirectory()); });
    // The first frame does not wait for the ledger server.
    auto startEngine = options_.startLedgerEngine ? options_.startLedgerEngine : [] { return startLedgerEngine(); };
    // startEngine is a local that ends with the constructor while the task may run on. The default
    // merely returns the task of a free coroutine and keeps nothing in its closure; a replacement
    // must not need its own captures after its first suspension either.
    guarded(kClass, [&startEngine] { start(startEngine(), kClass); });
}

// The signals are cut first, so that no handler runs while the screen is being taken apart.
MainScreen::~MainScreen() {
    state_.dispose();
    stateWatch_.disconnect();
    darkWatch_.disconnect();
    accountsWatch_.disconnect();
    keyWatch_.disconnect();
    for (auto& c : dropWatches_) c.disconnect();
    // The idle call that would have emptied retiredPages_ is cancelled, so the list is cleared by
    // hand below.
    retireIdle_.disconnect();
    if (page_.widget) pageArea_.remove(*page_.widget);
    // The page may hold references to state_ and to this screen, which are given to it when it is
    // built. Letting it go here, in the body of the destructor, ends it while all members still
    // exist.
    page_ = {};
    retiredPages_.clear();
}

// ---- building

void MainScreen::buildSidebar() {
    // Stacks the header, a line, the scrolling column and the footer. Widgets that are changed
    // later are members; those built once and left alone are managed.
    nameWidget(sidebar_, "sidebar");
    addClass(sidebar_, "kebro-surface");
    sidebar_.set_size_request(kSidebarWidth, -1);

    buildSidebarHeader();
    sidebar_.pack_start(header_, false, false);
    auto* headerLine = Gtk::manage(new Gtk::Separator(Gtk::ORIENTATION_HORIZONTAL));
    addClass(*headerLine, "kebro-divider");
    sidebar_.pack_start(*headerLine, false, false);

    // Net worth: a 40-high blank while loading, nothing on an error, else the card.
    netWorthCaption_.set_text("TOTAL NET WORTH");
    netWorthCaption_.set_xalign(0);
    addClass(netWorthCaption_, "kebro-net-worth-caption");
    nameWidget(netWorthAmount_, "net-worth");
    netWorthAmount_.set_xalign(0);
    netWorthAmount_.set_selectable(false);
    addClass(netWorthAmount_, "kebro-net-worth-amount");
    addClass(netWorthCard_, "kebro-net-worth");
    netWorthCard_.pack_start(netWorthCaption_, false, false);
    netWorthCard_.pack_start(netWorthAmount_, false, false);
    netWorthLoading_.set_size_request(-1, 40);
    // The blank and the card share one slot, and renderNetWorthCard() decides what is visible.
    // With both hidden the space closes up.
    netWorthSlot_.pack_start(netWorthLoading_, false, false);
    netWorthSlot_.pack_start(netWorthCard_, false, false);
    sidebarColumn_.pack_start(netWorthSlot_, false, false);

    // These calls also pack what they build, so their order is the order from top to bottom in the
    // scrolling column.
    buildNavItems();
    buildAccountsHeading();

    nameWidget(tree_, "account-tree");
    addClass(tree_, "kebro-account-tree");
    sidebarColumn_.pack_start(tree_, false, false);

    auto* converter = Gtk::manage(new Gtk::Button());
    nameWidget(*converter, "currency-converter");
    addClass(*converter, "kebro-outlined");
    addClass(*converter, "kebro-currency-converter");
    auto* converterContent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    converterContent->set_halign(Gtk::ALIGN_CENTER);
    converterContent->pack_start(*icon("view-refresh-symbolic", 16), false, false);
    converterContent->pack_start(*Gtk::manage(new Gtk::Label("Currency Converter")), false, false);
    converter->add(*converterContent);
    // The button holds a box rather than a text of its own, so its accessible name is set by hand.
    setSpokenName(*converter, "Currency Converter");
    converter->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // Tested at the click, so the button is there in either case and answers with a
            // message when no converter was supplied.
            if (services_.showCurrencyConverter)
                services_.showCurrencyConverter(*this);
            else
                showMessage(kCurrencyConverterUnavailable, kAmber);
        });
    });
    sidebarColumn_.pack_start(*converter, false, false);

    // Without horizontal scrolling the scroller asks for the full minimum width of its column, so
    // content that cannot shrink would push the sidebar wider.
    sidebarScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // A column taller than the window shows its scrollbar, not only a hint of one under the pointer.
    sidebarScroll_.set_overlay_scrolling(false);
    nameWidget(sidebarScroll_, "sidebar-scroll");
    sidebarScroll_.set_vexpand(true);
    sidebarScroll_.add(sidebarColumn_);
    sidebar_.pack_start(sidebarScroll_, true, true);

    auto* footer = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    addClass(*footer, "kebro-footer");
    // A fixed text: nothing here derives it from the build, so it has to be edited by hand when
    // the version changes.
    auto* version = label("v1.8.2 (Latest Build)");
    version->set_opacity(0.7);
    auto* badge = Gtk::manage(new Gtk::Label("RELEASE"));
    addClass(*badge, "kebro-release-badge");
    badge->set_valign(Gtk::ALIGN_CENTER);
    footer->pack_start(*version, false, false);
    footer->pack_end(*badge, false, false);
    // Packed from the end and outside the scroller, so it stays at the bottom however long the
    // account tree grows.
    sidebar_.pack_end(*footer, false, false);
}

void MainScreen::buildSidebarHeader() {
    addClass(header_, "kebro-sidebar-header");
    header_.pack_start(*appIcon(), false, false);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    titles->set_valign(Gtk::ALIGN_CENTER);
    auto* brand = label("SORVANE KEBRO", "kebro-brand-title");
    auto* engine = label("Desktop Offline Engine", "kebro-brand-subtitle");
    engine->set_ellipsize(Pango::ELLIPSIZE_END);
    engine->set_lines(1);
    titles->pack_start(*brand, false, false);
    titles->pack_start(*engine, false, false);
    // The titles take the spare width, which pushes the theme button to the right edge.
    header_.pack_start(*titles, true, true);

    // The tooltip given here is that of the light theme and the icon is still empty; renderTheme()
    // sets both before the constructor ends.
    makeIconButton(themeButton_, "sidebar-theme", themeIcon_, "Switch to Night Mode");
    themeButton_.signal_clicked().connect([this] {
        // Only the shared value changes here. The look follows through darkWatch_, so a change of
        // theme made elsewhere takes the same path as this click.
        guarded(kClass, [this] { scope_.set(darkModeProvider, !dark_); });
    });
    header_.pack_end(themeButton_, false, false);
}

void MainScreen::buildNavItems() {
    for (int i = 0; i < pages::count; ++i) {
        Gtk::Button* tile = buildNavItem(kNavItems[i], i);
        // Appended in page order, so that navButtons_[i] is the button of page i; renderNavItems()
        // relies on it.
        navButtons_.push_back(tile);
        sidebarColumn_.pack_start(*tile, false, false);
    }
}

Gtk::Button* MainScreen::buildNavItem(const NavItem& item, int index) {
    auto* tile = Gtk::manage(new Gtk::Button());
    nameWidget(*tile, "nav-" + std::to_string(index));
    tile->set_relief(Gtk::RELIEF_NONE);
    addClass(*tile, "kebro-nav");
    // The numbered class ties the button to the colour rules that mainCss() generates for this
    // index.
    addClass(*tile, "kebro-nav-" + std::to_string(index));
    setSpokenName(*tile, item.label);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* iconBox = Gtk::manage(new Gtk::Box());
    addClass(*iconBox, "kebro-nav-icon");
    iconBox->pack_start(*icon(item.icon, 16), false, false);
    row->pack_start(*iconBox, false, false);
    row->pack_start(*label(item.label, "kebro-nav-label"), true, true);
    tile->add(*row);
    // The index is copied into the handler, which runs long after the loop that made the button
    // has ended.
    tile->signal_clicked().connect([this, index] { guarded(kClass, [this, index] { state_.selectNavItem(index); }); });
    return tile;
}

void MainScreen::buildAccountsHeading() {
    addClass(accountsHeading_, "kebro-accounts-heading");
    accountsHeading_.pack_start(*label("MY ACCOUNTS", "kebro-accounts-heading-label"), true, true);

    auto* transfer = Gtk::manage(new Gtk::Button());
    auto* transferIcon = icon("object-flip-horizontal-symbolic", 16);
    addClass(*transferIcon, "kebro-icon-transfer");
    makeIconButton(*transfer, "transfer-funds", *transferIcon, "Transfer Funds");
    transfer->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            if (!services_.showTransferFundsDialog) {
                showMessage(kTransfersUnavailable, kAmber);
                return;
            }
            // The dialog receives the selected account, or none. Its answer is not used here.
            start(dropAnswer(services_.showTransferFundsDialog(*this, state_.selectedAccount())), kClass);
        });
    });

    // The icon itself is not chosen yet; the first renderHiddenSwitch() does that. The button and
    // its image are members because both change with the switch.
    hiddenIcon_.set_pixel_size(16);
    makeIconButton(hiddenSwitch_, "hidden-accounts-switch", hiddenIcon_, "Show All / Hidden Accounts");
    hiddenSwitch_.signal_clicked().connect([this] { guarded(kClass, [this] { state_.toggleShowHiddenAccounts(); }); });

    auto* add = Gtk::manage(new Gtk::Button());
    auto* addIcon = icon("list-add-symbolic", 16);
    addClass(*addIcon, "kebro-icon-add");
    makeIconButton(*add, "add-account", *addIcon, "Add Account");
    add->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            if (services_.showCreateAccountDialog)
                services_.showCreateAccountDialog(state_, *this);
            else
                showMessage(kAccountCreationUnavailable, kAmber);
        });
    });

    accountsHeading_.pack_start(*transfer, false, false);
    accountsHeading_.pack_start(hiddenSwitch_, false, false);
    accountsHeading_.pack_start(*add, false, false);
    sidebarColumn_.pack_start(accountsHeading_, false, false);
}

// Builds the hint shown while files are dragged over the window. It is added once and stays in
// place; render() only switches its visibility by the drag flag.
void MainScreen::buildDropOverlay() {
    nameWidget(dropOverlay_, "drop-overlay");
    addClass(dropOverlay_, "kebro-drop-overlay");
    dropOverlay_.set_hexpand(true);
    dropOverlay_.set_vexpand(true);
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    addClass(*card, "kebro-dialog");
    addClass(*card, "kebro-drop-card");
    card->set_halign(Gtk::ALIGN_CENTER);
    card->set_valign(Gtk::ALIGN_CENTER);
    card->set_vexpand(true);
    card->pack_start(*icon("folder-download-symbolic", 56), false, false);
    auto* text = Gtk::manage(new Gtk::Label("Drop OFX, QFX, QIF, or CSV statement to import"));
    card->pack_start(*text, false, false);
    dropOverlay_.pack_start(*card, true, true);
    add_overlay(dropOverlay_);
    // The drag is answered by the window's drop target beneath; the overlay only shows.
    set_overlay_pass_through(dropOverlay_, true);
}

// ---- rendering

void MainScreen::onAccounts(const AccountsValue& value) {
    // Stored first, because both renderers below read accounts_ and not the argument.
    accounts_ = value;
    renderNetWorthCard();
    renderSidebarAccountTree();
    // The current page takes the new balances in place. It is not rebuilt, since its key has not
    // changed, so what the person was doing on it is kept. Pages that set no callback are passed
    // over.
    if (page_.onAccounts) page_.onAccounts(accounts_);
}

void MainScreen::render() {
    renderNavItems();
    renderHiddenSwitch();
    const auto& selected = state_.selectedAccount();
    // The two things in the state the tree depends on: the id of the selected account, if any, and
    // whether hidden accounts are shown. The balances are not among them, because onAccounts()
    // redraws the tree itself.
    const std::pair<std::optional<std::int64_t>, bool> treeInputs{
        selected ? std::optional<std::int64_t>(selected->id) : std::nullopt, state_.showHiddenAccounts()};
    // Going from {12, false} to {15, false} redraws the tree; a drag entering the window leaves
    // the pair alone and the rows stay. Rebuilding needlessly would also take the keyboard focus
    // from a row.
    if (treeDrawnFor_ != treeInputs) renderSidebarAccountTree();
    renderPage();
    dropOverlay_.set_visible(state_.isDragOver());
}

void MainScreen::renderNavItems() {
    for (int i = 0; i < pages::count; ++i) {
        auto style = navButtons_[static_cast<std::size_t>(i)]->get_style_context();
        // The state decides what is highlighted. Adding a class twice or removing an absent one
        // has no effect, so this can run on each render.
        if (state_.isNavItemHighlighted(i))
            style->add_class("kebro-nav-selected");
        else
            style->remove_class("kebro-nav-selected");
    }
}

void MainScreen::renderNetWorthCard() {
    const auto* list = accounts_.valueOrNull();
    netWorthLoading_.set_visible(accounts_.isLoading());
    netWorthCard_.set_visible(list != nullptr);
    if (list == nullptr) return;
    // An empty sum is shown as words, so that no wrong amount appears in its place.
    const std::optional<std::int64_t> net = netWorthCents(*list);
    netWorthAmount_.set_text(net ? state_.sidebarDollarFormat().formatCents(*net) : "Out of range");
    // Repeated after every change of the text, so that the accessible name does not keep an old
    // amount.
    setSpokenName(netWorthAmount_, netWorthAmount_.get_text());
}

void MainScreen::renderHiddenSwitch() {
    const bool shown = state_.showHiddenAccounts();
    hiddenIcon_.set_from_icon_name(shown ? "view-reveal-symbolic" : "view-conceal-symbolic", Gtk::ICON_SIZE_BUTTON);
    hiddenIcon_.set_pixel_size(16);
    auto style = hiddenIcon_.get_style_context();
    // Taking off the opposite class first leaves exactly one of the two, whichever was set before.
    style->remove_class(shown ? "kebro-icon-hidden-off" : "kebro-icon-hidden-on");
    style->add_class(shown ? "kebro-icon-hidden-on" : "kebro-icon-hidden-off");
    // The icon shows the present state while the tooltip names what a click will do: with hidden
    // accounts shown, the eye is open and the text offers to hide them.
    const char* tip = shown ? "Hide Archived Accounts" : "Show All / Hidden Accounts";
    hiddenSwitch_.set_tooltip_text(tip);
    setSpokenName(hiddenSwitch_, tip);
}

void MainScreen::renderSidebarAccountTree() {
    const auto& selected = state_.selectedAccount();
    // Noted before drawing, so the early returns below for loading, failure and an empty tree
    // count as drawn for these inputs too.
    treeDrawnFor_ = std::make_pair(selected ? std::optional<std::int64_t>(selected->id) : std::nullopt,
                                   state_.showHiddenAccounts());
    // get_children() returns a list of its own, so children can be removed from the box while it
    // is walked.
    for (Gtk::Widget* child : tree_.get_children()) {
        // The spinner is a member and not managed: it is only taken out here and can be packed
        // again at the next loading.
        if (child == &treeLoading_) {
            tree_.remove(treeLoading_);
            continue;
        }
        // The rows are managed: removing them from the box destroys them.
        tree_.remove(*child);
    }
    if (accounts_.isLoading()) {
        tree_.pack_start(treeLoading_, false, false);
        treeLoading_.set_halign(Gtk::ALIGN_CENTER);
        treeLoading_.set_size_request(16, 16);
        treeLoading_.start();
        // Widgets packed after the constructor's show_all() start hidden, so each one added in
        // this method is shown explicitly.
        treeLoading_.show();
        return;
    }
    treeLoading_.stop();
    const auto* list = accounts_.valueOrNull();
    // Neither loading nor a list, as after a failed read: the tree stays blank rather than
    // claiming that there are no accounts.
    if (list == nullptr) return;

    const auto groups = sidebarAccountTree(*list, state_.showHiddenAccounts());
    if (groups.empty()) {
        auto* none = label("No custom accounts yet.", "kebro-no-accounts");
        nameWidget(*none, "no-accounts");
        tree_.pack_start(*none, false, false);
        none->show();
        return;
    }
    for (const auto& group : groups) {
        auto* heading = label(group.heading, "kebro-tree-heading");
        tree_.pack_start(*heading, false, false);
        heading->show();
        for (const auto& entry : group.entries) {
            const store::Account& account = entry.account;
            auto* row = Gtk::manage(new Gtk::Button());
            nameWidget(*row, "account-row-" + std::to_string(account.id));
            addClass(*row, "kebro-account-row");
            // One class or the other: a selected row gives up the colours of its type, though its
            // icon still has the type's shape.
            addClass(*row, state_.isAccountSelected(account.id) ? std::string("kebro-account-selected")
                                                               : "kebro-account-" + account.accountType);
            const std::string text = sidebarAccountLabel(account);
            const std::string balance = state_.sidebarDollarFormat().formatCents(entry.balance);
            auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
            auto* typeIcon = icon(accountTypeIcon(account.accountType), 16);
            addClass(*typeIcon, "kebro-account-icon");
            auto* name = label(text, "kebro-account-name");
            name->set_ellipsize(Pango::ELLIPSIZE_END);
            auto* amount = label(balance, "kebro-account-balance");
            content->pack_start(*typeIcon, false, false);
            // The name takes the room left beside the balance and is cut with an ellipsis; the
            // tooltip below carries the full text.
            content->pack_start(*name, true, true);
            content->pack_end(*amount, false, false);
            row->add(*content);
            row->set_tooltip_text(text);
            setSpokenName(*row, text);
            // The balance goes into the accessible description, since the name set above covers
            // only the account's label.
            if (auto accessible = row->get_accessible()) accessible->set_description(balance);
            // A long press ends in a release on the row too, so both open the chooser.
            row->signal_clicked().connect([this, account] {
                // Refers to the copy held by the click handler. The copy is needed because
                // `groups`, where the account came from, ends with this method.
                guarded(kClass, [this, &account] { showAccountActions(account); });
            });
            tree_.pack_start(*row, false, false);
            row->show_all();
        }
    }
}

void MainScreen::renderPage() {
    const PageKey key = state_.pageKey();
    // The same key keeps the page widget, and with it whatever has been typed or scrolled there.
    if (shownKey_ && *shownKey_ == key) return;
    PageContent next;
    try {
        // The new page is built before the old one is touched, so an exception here leaves the
        // screen whole and a placeholder can take the page's place.
        next = buildPageContent(key);
    } catch (const std::exception& e) {
        logLine(kClass, "Page not built: " + describeError(e));
        next = unavailablePage("page-error", "This page");
    }
    // The code below uses the widget without a test, so a page function that returned none is
    // covered here.
    if (!next.widget) next = unavailablePage("page-empty", "This page");
    if (page_.widget) {
        pageArea_.remove(*page_.widget);
        // The old page is kept alive for now: the change may come from a click inside it, as with
        // the dashboard's link to the reports, and its handler is then still running.
        retiredPages_.push_back(std::move(page_.widget));
        // One idle call serves several changes: going from A to B to C before the loop is idle
        // leaves A and B in the list, and both are freed together.
        if (!retireIdle_.connected())
            retireIdle_ = Glib::signal_idle().connect([this] {
                retiredPages_.clear();
                // Ends the idle source, so that connected() is false again and the next page
                // change can schedule a new one.
                return false;
            });
    }
    page_ = std::move(next);
    // Also set when a placeholder was shown, so a page that failed is not tried again on each
    // render but only after the key has changed.
    shownKey_ = key;
    page_.widget->set_hexpand(true);
    page_.widget->set_vexpand(true);
    pageArea_.pack_start(*page_.widget, true, true);
    // Shows the page widget alone, so that parts the page keeps hidden stay hidden.
    page_.widget->show();
}

PageContent MainScreen::buildPageContent(const PageKey& key) {
    const auto& account = state_.selectedAccount();
    switch (key.kind) {
        case PageKind::dashboard:
            if (services_.dashboardPage) return services_.dashboardPage(dashboardActions());
            return unavailablePage("page-dashboard", "Dashboard");
        case PageKind::chartOfAccounts:
            // The page starts with the balances known now; later ones reach it through its
            // onAccounts callback.
            if (services_.chartOfAccountsPage) return services_.chartOfAccountsPage(state_, *this, accounts_);
            return unavailablePage("page-chart-of-accounts", "Chart of Accounts");
        case PageKind::periodicReports:
            if (services_.periodicReportsPage) return services_.periodicReportsPage();
            return unavailablePage("page-periodic-reports", "Analytics & Reports");
        case PageKind::printCheck:
            if (services_.printCheckPage) return services_.printCheckPage();
            return unavailablePage("page-print-check", "Print Check");
        case PageKind::reconciliation:
            // The key decides whether an account goes along: without an id in it the page opens
            // with none, even if one is selected.
            if (services_.reconciliationPage)
                return services_.reconciliationPage(key.accountId ? account : std::optional<store::Account>());
            return unavailablePage("page-reconciliation", "Bank Reconciliation");
        case PageKind::financialStatements:
            if (services_.financialStatementsPage) return services_.financialStatementsPage();
            return unavailablePage("page-financial-statements", "Financial Statements");
        case PageKind::appTools:
            if (services_.appToolsPage) return services_.appToolsPage();
            return unavailablePage("page-app-tools", "App Tools");
        case PageKind::journalRegister:
            // The register cannot be made without an account, so a missing selection leads to the
            // placeholder just as a missing service does.
            if (services_.journalRegisterPage && account) return services_.journalRegisterPage(*account);
            return unavailablePage("page-journal-register", "The account register");
        case PageKind::empty:
            // Leaves the switch for the blank page below. With no default label, a compiler can
            // warn when a new page kind is not handled.
            break;
    }
    auto empty = std::make_unique<Gtk::Box>();
    nameWidget(*empty, "page-empty");
    return PageContent{std::move(empty), nullptr};
}

// The callbacks hold a bare pointer to this screen. The page that receives them is let go in the
// destructor, or soon after it is replaced.
DashboardActions MainScreen::dashboardActions() {
    DashboardActions actions;
    actions.onOpenReports = [this] { state_.setSelectedPage(pages::analyticsReports); };
    // Without a statement importer the dashboard shows its import card as unavailable.
    if (services_.showOfxImportDialog)
        actions.onImportStatement = [this] { start(importStatementAndOpenAccount(this), kClass); };
    // Set in either case, unlike the import, so without a backup service the dashboard's action
    // still answers with a message.
    actions.onStartBackup = [this] {
        if (services_.backupFromDashboard)
            services_.backupFromDashboard(state_, *this);
        else
            showMessage(kBackupUnavailable, kAmber);
    };
    return actions;
}

void MainScreen::renderTheme(bool dark) {
    dark_ = dark;
    auto style = get_style_context();
    // Put on the screen's root, because the dark rules of mainCss() match descendants of this
    // class.
    if (dark)
        style->add_class("kebro-dark");
    else
        style->remove_class("kebro-dark");
    // The icon stands for the theme a click leads to: the sun in the dark theme, the moon in the
    // light one. The colour classes below follow the same rule.
    themeIcon_.set_from_icon_name(dark ? "weather-clear-symbolic" : "weather-clear-night-symbolic",
                                  Gtk::ICON_SIZE_BUTTON);
    themeIcon_.set_pixel_size(18);
    auto iconStyle = themeIcon_.get_style_context();
    iconStyle->remove_class(dark ? "kebro-theme-night" : "kebro-theme-day");
    iconStyle->add_class(dark ? "kebro-theme-day" : "kebro-theme-night");
    const char* tip = dark ? "Switch to Light Mode" : "Switch to Night Mode";
    themeButton_.set_tooltip_text(tip);
    setSpokenName(themeButton_, tip);
}

void MainScreen::showMessage(const std::string& text, const char* colourHex) {
    ModalHost* host = ModalHost::of(*this);
    // Without a modal host around the screen nothing can be shown, so the text goes to the log
    // instead of being lost.
    if (host == nullptr) {
        logLine(kClass, text);
        return;
    }
    std::optional<Rgb> colour;
    // A null colour leaves the option empty, and the host is then given no colour.
    if (colourHex != nullptr) colour = parseHexColour(colourHex);
    host->showMessage(text, colour, 4000);
}

// ---- the account actions chooser

void MainScreen::showAccountActions(const store::Account& account) {
    ModalHost* host = ModalHost::of(*this);
    // The chooser has nowhere to appear without a host, so the click on the row does nothing.
    if (host == nullptr) return;

    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    addClass(*card, "kebro-dialog");
    card->set_size_request(480, -1);

    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    addClass(*header, "kebro-actions-header");
    // Simpler than the icons of the tree: accounts of any type but "asset" get the card symbol
    // here.
    auto* typeIcon = icon(account.accountType == "asset" ? "go-home-symbolic" : "auth-smartcard-symbolic", 28);
    addClass(*typeIcon, "kebro-primary-text");
    header->pack_start(*typeIcon, false, false);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* name = label(account.name, "kebro-actions-title");
    name->set_ellipsize(Pango::ELLIPSIZE_END);
    name->set_max_width_chars(36);
    titles->pack_start(*name, false, false);
    titles->pack_start(*label("What do you want to do?", "kebro-actions-subtitle"), false, false);
    header->pack_start(*titles, true, true);
    auto* close = Gtk::manage(new Gtk::Button());
    makeIconButton(*close, "account-actions-close", *icon("window-close-symbolic", 16), "Close");
    // The handler belongs to the button it points to, so the pointer is valid whenever the handler
    // runs.
    close->signal_clicked().connect([close] { ModalHost::closeDialogOf(*close); });
    header->pack_end(*close, false, false);
    // Wraps the header in the handle by which the panel is moved, so the handle and not the header
    // is packed into the card.
    auto* handle = Gtk::manage(new PanelDragHandle(*header));
    card->pack_start(*handle, false, false);

    auto* options = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    addClass(*options, "kebro-actions-options");
    struct Option {
        const char* name;
        const char* style;
        const char* icon;
        const char* title;
        const char* subtitle;
        std::function<void()> act;
    };
    // The actions below run after this method has returned, so they capture a copy and not the
    // caller's reference.
    const store::Account chosen = account;
    const Option list[] = {
        {"action-register", "kebro-action-register", "text-x-generic-symbolic", "Use Register",
         "Open the register/ledger to view transactions & enter checks", [this, chosen] { state_.useRegister(chosen); }},
        {"action-institution-import", "kebro-action-institution", "go-home-symbolic",
         "Import file from financial institution", "Import official OFX, QFX, QBO, or CSV statement from your bank",
         [this, chosen] {
             if (!services_.showOfxImportDialog) {
                 showMessage(kStatementImportUnavailable, kAmber);
                 return;
             }
             // The answer is dropped: the account was chosen beforehand, so the import does not
             // move the selection.
             start(dropAccountAnswer(services_.showOfxImportDialog(*this, chosen, false)), kClass);
         }},
        {"action-quicken-import", "kebro-action-quicken", "emblem-synchronizing-symbolic", "Import from Quicken",
         "Import QIF statement or Quicken data files into this account",
         [this, chosen] {
             if (services_.showQuickenImportDialog)
                 services_.showQuickenImportDialog(*this, chosen.id, chosen.name);
             else
                 showMessage(kQuickenImportUnavailable, kAmber);
         }},
        {"action-reconcile", "kebro-action-reconcile", "emblem-ok-symbolic", "Reconcile Account",
         "Balance and verify cleared transactions against bank statement",
         [this, chosen] { state_.reconcileAccount(chosen); }},
    };
    // The list is local and ends with this method; each click handler therefore takes its own copy
    // of the option's action.
    for (const Option& option : list) {
        auto* button = Gtk::manage(new Gtk::Button());
        nameWidget(*button, option.name);
        addClass(*button, "kebro-action-option");
        addClass(*button, option.style);
        setSpokenName(*button, option.title);
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        auto* optionIcon = icon(option.icon, 22);
        addClass(*optionIcon, "kebro-action-icon");
        row->pack_start(*optionIcon, false, false);
        auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
        texts->pack_start(*label(option.title, "kebro-action-title"), false, false);
        auto* subtitle = label(option.subtitle, "kebro-action-subtitle");
        subtitle->set_line_wrap(true);
        subtitle->set_max_width_chars(48);
        texts->pack_start(*subtitle, false, false);
        row->pack_start(*texts, true, true);
        row->pack_end(*icon("go-next-symbolic", 16), false, false);
        button->add(*row);
        // Each option closes the chooser first, then acts.
        button->signal_clicked().connect([button, act = option.act] {
            guarded(kClass, [button, &act] {
                // Closing the dialog may destroy the button together with this handler and the
                // `act` it holds. The copy on the stack survives that, so the action can still be
                // run.
                const std::function<void()> action = act;
                ModalHost::closeDialogOf(*button);
                action();
            });
        });
        options->pack_start(*button, false, false);
    }
    card->pack_start(*options, false, false);
    // Makes the contents visible before the panel takes them over.
    card->show_all();

    auto panel = std::make_unique<MovablePanel>(*card);
    panel->get_accessible()->set_name("What do you want to do?");
    // Ownership of the panel passes to the host here, so `panel` must not be used afterwards.
    host->present(std::move(panel), ModalOptions{true, "account-actions"});
}

// ---- keyboard

void MainScreen::pasteShortcut() {
    guarded(kClass, [this] {
        if (services_.importStatementFromClipboard) {
            // The importer gets the state and the screen, and its task is started without waiting
            // for it, so the key press returns at once.
            start(services_.importStatementFromClipboard(state_, *this), kClass);
            return;
        }
        showMessage(kStatementImportUnavailable, kAmber);
    });
}

bool MainScreen::onWindowKeyPress(GdkEventKey* event) {
    // Other keys are given back as not handled, so the window deals with them as usual.
    if (event == nullptr || !isPasteShortcut(event->keyval, event->state)) return false;
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // In a text field the keys paste into the field and import nothing.
    if (window != nullptr && isTextField(window->get_focus())) return false;
    pasteShortcut();
    // Tells GTK that the key press is dealt with, so it goes no further.
    return true;
}

void MainScreen::on_hierarchy_changed(Gtk::Widget* previousToplevel) {
    Gtk::Overlay::on_hierarchy_changed(previousToplevel);
    // Done before looking for the new window, so a screen that is taken out or moved does not go
    // on hearing keys from the old one.
    keyWatch_.disconnect();
    // For a widget outside any window get_toplevel() gives its topmost ancestor, possibly the
    // widget itself; the cast then yields null and no keys are watched.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr) return;
    // Before the window's own handling, so the keys work wherever the focus is (or when none is).
    keyWatch_ = window->signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            // Stays false if the handler does not run to its end, and the key press then goes on
            // to the window.
            bool handled = false;
            guarded(kClass, [this, event, &handled] { handled = onWindowKeyPress(event); });
            return handled;
        },
        false);
}

}  // namespace kebro::shell
