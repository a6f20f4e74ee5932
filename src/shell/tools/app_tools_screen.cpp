/*
 * Draws the tools screen as one scrolling column of cards and connects its controls to
 * AppToolsScreenState and to hooks that open dialogs or start flows. The cards are built first;
 * then the state's signals are connected, the display is drawn once and the bank-link read is
 * started. Edits go straight into the state, and its changes come back through the signals to the
 * render methods. Those that set editable controls raise updating_, so that the controls' own
 * change signals are not taken for edits. An empty hook leaves a disabled button.
 */
#include "shell/tools/app_tools_screen.h"

#include <utility>

#include "accounts/category_manager_dialog.h"
#include "accounts/fedach_directory_import.h"
#include "accounts/manage_accounts_dialog.h"
#include "checks/check_calibration_screen.h"
#include "intake/bank_link_dialog.h"
#include "intake/bulk_qif_import_dialog.h"
#include "intake/quicken_category_import_dialog.h"
#include "platform/log.h"
#include "shell/admin/admin_dialog_kit.h"
#include "shell/admin/backup_flows.h"
#include "shell/admin/ledger_purge.h"
#include "shell/admin/master_reset.h"
#include "widgets/widget_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "shell/tools/year_end_close_dialog.h"

namespace kebro::shell {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "AppToolsScreen";

constexpr const char* kRoutingIdleText =
    "Import the manually downloaded E-Payments Routing Directory file (FedACHdir.txt) to enable local, automated "
    "bank details lookups.";

// The dark rules depend on kebro-tools-dark, which renderAppState puts on the column, so a theme
// switch needs no second style sheet. The amber and red classes come from a card's tone and
// recolour its border and icon.
constexpr const char* kToolsCss = R"css(
.kebro-tools { padding: 28px; }
.kebro-tools-card {
  background-color: #FFFFFF;
  color: #0F172A;
  border: 1px solid #E2E8F0;
  border-radius: 14px;
  padding: 18px;
}
.kebro-tools-dark .kebro-tools-card { background-color: #18181B; color: #FAFAFA; border-color: #27272A; }
.kebro-tools-card.amber { border-color: #F59E0B; }
.kebro-tools-card.red { border-color: #EF4444; }
.kebro-tools-muted { color: #64748B; }
.kebro-tools-error { color: #EF4444; font-weight: bold; }
.kebro-tools-dark .kebro-tools-muted { color: #A1A1AA; }
.kebro-tools-section { color: #64748B; font-size: 12px; font-weight: bold; letter-spacing: 1px; margin-top: 10px; }
.kebro-tools-icon { color: #6366F1; min-width: 40px; min-height: 40px; border-radius: 10px;
                    background-color: rgba(99, 102, 241, 0.12); }
.kebro-tools-card.amber .kebro-tools-icon { color: #F59E0B; background-color: rgba(245, 158, 11, 0.12); }
.kebro-tools-card.red .kebro-tools-icon { color: #EF4444; background-color: rgba(239, 68, 68, 0.12); }
button.kebro-tools-button { background-image: none; border-radius: 8px; padding: 6px 14px; }
button.kebro-tools-button.primary { background-color: #10B981; color: #FFFFFF; border: none; }
button.kebro-tools-button.amber { background-color: #F59E0B; color: #111827; border: none; }
button.kebro-tools-button.danger { background-color: #EF4444; color: #FFFFFF; border: none; }
button.kebro-tools-button:disabled { background-color: alpha(#94A3B8, 0.35); color: alpha(#64748B, 0.9); }
.kebro-tools-field-label { font-size: 12px; }
)css";

// Needed wherever plain text goes into markup: the bare ampersand in "Categories & Subcategories"
// would make the whole title invalid.
std::string escaped(const std::string& text) { return Glib::Markup::escape_text(text); }

Gtk::Label* mutedLabel(const std::string& text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_halign(Gtk::ALIGN_START);
    // halign places the label in its box, while xalign places the text inside the label; both are
    // needed to keep wrapped text at the left.
    label->set_xalign(0.0f);
    label->set_line_wrap(true);
    label->get_style_context()->add_class("kebro-tools-muted");
    return label;
}

}  // namespace

// One card: an icon at the left, a bold title and a description, then its controls at the right.
class AppToolsScreen::Card : public Gtk::Box {
public:
    Card(const std::string& name, const std::string& iconName, const std::string& title,
         const std::string& description, const std::string& tone = {})
        : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16) {
        get_style_context()->add_class("kebro-tools-card");
        // An empty tone keeps the neutral card; otherwise the class selects the amber or red rules
        // of the style sheet.
        if (!tone.empty()) get_style_context()->add_class(tone);
        nameWidget(*this, name);

        icon_.set_from_icon_name(iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
        icon_.get_style_context()->add_class("kebro-tools-icon");
        icon_.set_valign(Gtk::ALIGN_START);
        pack_start(icon_, false, false);

        auto* titleLabel = Gtk::manage(new Gtk::Label());
        titleLabel->set_markup("<b>" + escaped(title) + "</b>");
        titleLabel->set_halign(Gtk::ALIGN_START);
        titleLabel->set_xalign(0.0f);
        titleLabel->set_line_wrap(true);
        texts_.pack_start(*titleLabel, false, false);
        // The pointer is kept because the routing, theme and soft close cards rewrite this text
        // later.
        description_ = mutedLabel(description);
        texts_.pack_start(*description_, false, false);
        // The texts take the spare width, so the controls keep their natural size at the right
        // edge.
        pack_start(texts_, true, true);

        controls_.set_valign(Gtk::ALIGN_CENTER);
        pack_end(controls_, false, false);
    }

    Gtk::Image& icon() { return icon_; }
    Gtk::Box& texts() { return texts_; }
    Gtk::Label& description() { return *description_; }
    Gtk::Box& controls() { return controls_; }

private:
    Gtk::Image icon_;
    Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 4};
    // Owned by texts_ through Gtk::manage and set in the constructor, so description() may be used
    // as soon as the card exists.
    Gtk::Label* description_ = nullptr;
    Gtk::Box controls_{Gtk::ORIENTATION_VERTICAL, 8};
};

AppToolsHooks AppToolsHooks::defaults() {
    AppToolsHooks hooks;
    // The flow hooks only return their task; flowButton supplies the screen data and passes the
    // task to start().
    hooks.backupVault = [](admin::AdminScreen screen) { return admin::runBackupFlow(screen); };
    hooks.restoreVault = [](admin::AdminScreen screen) { return admin::runRestoreFlow(screen); };
    hooks.ledgerPurge = [](admin::AdminScreen screen) { return admin::confirmLedgerPurge(screen); };
    hooks.masterReset = [](admin::AdminScreen screen) { return admin::runMasterReset(screen); };
    hooks.checkCalibrationScreen = [] { return std::make_unique<checks::CheckCalibrationScreen>(); };
    hooks.manageAccountsDialog = [] {
        accounts::ManageAccountsHooks manageHooks;
        manageHooks.bankLink = intake::showBankLinkDialogOver;
        // The theme is read when the dialog is made, so a dialog opened after a switch gets the
        // new one.
        return accounts::makeManageAccountsDialog(std::move(manageHooks), appScope().read(darkModeProvider));
    };
    hooks.routingDirectoryImport.pickFile = [] { return accounts::pickFedAchDirectoryFile(nullptr); };
    // Adapts the arguments: the hook gets the books first and by reference, while the importer
    // wants the path first and the books as a pointer.
    hooks.routingDirectoryImport.parseFedAchDirectory = [](store::BooksDatabase& db, std::string path) {
        return accounts::importFedAchDirectoryFile(std::move(path), &db);
    };
    hooks.categoryManagerDialog = [] { return accounts::makeCategoryManagerDialog(appScope()); };
    hooks.quickenCategoryImportDialog = [] { return intake::makeQuickenCategoryImportDialog(appScope()); };
    hooks.bulkQifImportDialog = [] { return intake::makeBulkQifImportDialog(appScope()); };
    return hooks;
}

AppToolsScreen::AppToolsScreen() : AppToolsScreen(AppToolsHooks::defaults(), AppToolsServices::fromScope(appScope())) {}

// hooks_ is filled before the builders run, because they test it to decide which buttons are
// enabled and copy the makers and flows into the click handlers.
AppToolsScreen::AppToolsScreen(AppToolsHooks hooks, AppToolsServices services)
    : hooks_(std::move(hooks)), state_(std::move(services)) {
    installScreenStyle(kToolsCss, kClass);
    nameWidget(*this, "app-tools-screen");
    get_style_context()->add_class("kebro-root");
    // Only the height scrolls; the long descriptions wrap to the width at hand.
    set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    set_hexpand(true);
    set_vexpand(true);

    column_.get_style_context()->add_class("kebro-tools");
    buildHeader();
    buildImporterCards();
    buildPreferenceCards();
    buildCloseCards();
    add(column_);
    show_all_children();

    // One signal serves two displays, so a step of the import also redraws the bank-link read
    // state, and the other way round.
    changedWatch_ = state_.changed().connect([this] {
        renderRoutingImport();
        renderPlaidReadState();
    });
    formWatch_ = state_.formLoaded().connect([this] { fillFormFields(); });
    appStateWatch_ = state_.appStateChanged().connect([this] { renderAppState(); });
    // First drawing, before anything was read: the save button goes off, the import shows as idle
    // and the form shows its defaults, with "production" chosen as the environment.
    renderRoutingImport();
    renderPlaidReadState();
    renderAppState();
    fillFormFields();
    // Comes last, so that formLoaded and changed find their handlers connected when the read ends.
    start(state_.loadBankLinkSettings(), kClass);
}

AppToolsScreen::~AppToolsScreen() {
    // Ends the watch that the state's coroutines check and that flowButton hands to its flows, so
    // a task waking later can stop before it reaches a destroyed widget.
    state_.dispose();
    // The handlers draw on this screen's widgets, which are about to be destroyed.
    changedWatch_.disconnect();
    formWatch_.disconnect();
    appStateWatch_.disconnect();
}

// ---- building

Gtk::Label* AppToolsScreen::sectionLabel(const std::string& text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->set_halign(Gtk::ALIGN_START);
    label->get_style_context()->add_class("kebro-tools-section");
    return label;
}

void AppToolsScreen::buildHeader() {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 14));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("preferences-system-symbolic", Gtk::ICON_SIZE_DIALOG);
    icon->get_style_context()->add_class("kebro-tools-icon");
    row->pack_start(*icon, false, false);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    auto* title = Gtk::manage(new Gtk::Label());
    // The text is fixed markup, so its ampersand is already written as an entity and must not go
    // through escaped().
    title->set_markup("<span size=\"x-large\" weight=\"bold\">App Tools &amp; System Management</span>");
    title->set_halign(Gtk::ALIGN_START);
    nameWidget(*title, "app-tools-title");
    texts->pack_start(*title, false, false);
    texts->pack_start(*mutedLabel("Configure Quicken importers, bank statements, taxonomy, and system preferences."),
                      false, false);
    row->pack_start(*texts, true, true);
    column_.pack_start(*row, false, false);
}

// The source of the buttons on the cards. `action` moves into the click handler, so what it
// captures by value lives as long as the connection; an empty one gives a disabled button with a
// tooltip.
Gtk::Button* AppToolsScreen::actionButton(const std::string& label, const std::string& name, const std::string& style,
                                          std::function<void()> action) {
    auto* button = Gtk::manage(new Gtk::Button(label));
    auto css = button->get_style_context();
    css->add_class("kebro-tools-button");
    if (!style.empty()) css->add_class(style);
    nameWidget(*button, name);
    if (action) {
        button->signal_clicked().connect([action = std::move(action)] { guarded(kClass, action); });
    } else {
        // A part of the program that is not there yet.
        button->set_sensitive(false);
        button->set_tooltip_text(kNotAvailableYet);
    }
    return button;
}

// Turns a dialog maker into a button. The maker runs at each click, so content is never reused
// from an earlier opening. `framed` puts the content into a scrolling frame before it is
// presented.
Gtk::Button* AppToolsScreen::dialogButton(const std::string& label, const std::string& name,
                                          const AppToolsHooks::DialogMaker& maker, bool framed) {
    if (!maker) return actionButton(label, name, "primary", nullptr);
    // Maker and name are copied into the handler; `name` in particular may refer to a temporary
    // string that is gone once the button is built.
    return actionButton(label, name, "primary", [this, maker, name, framed] {
        ModalHost* h = host();
        if (h == nullptr) return;
        std::unique_ptr<Gtk::Widget> content = maker();
        // A maker may answer null, and then nothing opens.
        if (!content) return;
        // The layer is named after the button: "manage-accounts" gives "manage-accounts-dialog".
        const std::string layerName = name + "-dialog";
        if (!framed) {
            h->present(std::move(content), ModalOptions{true, layerName.c_str()});
            return;
        }
        // A plain frame whose content is at most 600 × 520, scrolling beyond.
        auto frame = std::make_unique<Gtk::Box>();
        frame->get_style_context()->add_class("kebro-dialog");
        auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
        scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
        // A scrolled window would otherwise shrink to a small minimum. With the natural size
        // passed on, content of 400 × 300 gets about that much room, and the two maxima take
        // effect only for larger content.
        scroller->set_propagate_natural_width(true);
        scroller->set_propagate_natural_height(true);
        scroller->set_max_content_width(600);
        scroller->set_max_content_height(520);
        // Ownership moves here: release() takes the widget from the unique_ptr, and Gtk::manage
        // leaves its destruction to the container.
        scroller->add(*Gtk::manage(content.release()));
        frame->pack_start(*scroller, true, true);
        frame->show_all();
        h->present(std::move(frame), ModalOptions{true, layerName.c_str()});
    });
}

// The counterpart of dialogButton for flows that run as tasks: it presents nothing itself but
// hands the flow the host to work on.
Gtk::Button* AppToolsScreen::flowButton(const std::string& label, const std::string& name, const std::string& style,
                                        const AppToolsHooks::AdminFlow& flow) {
    if (!flow) return actionButton(label, name, style, nullptr);
    return actionButton(label, name, style, [this, flow] {
        ModalHost* h = host();
        if (h == nullptr) return;
        // Read at the click, so the flow starts with the theme in force at that moment.
        const bool dark = state_.isDarkMode();
        // The flow can go on long after the click, so it gets a watch that ends with this screen.
        start(flow(admin::AdminScreen{h, state_.watch(), dark}), kClass);
    });
}

// Cards appear in the order in which they are packed. Through Gtk::manage the column owns them, so
// the local pointers need no cleanup; what must change later is also kept in members.
void AppToolsScreen::buildImporterCards() {
    column_.pack_start(*sectionLabel("DATA IMPORTERS & TAXONOMY MANAGEMENT"), false, false);

    auto* quicken = Gtk::manage(new Card(
        "tools-card-quicken-categories", "x-office-spreadsheet-symbolic",
        "Import Quicken Chart of Accounts (Categories & Subcategories CSV)",
        "Load exported Quicken category lists (.csv). Automatically maps parent categories and child subcategories."));
    quicken->controls().pack_start(
        *dialogButton("Import Quicken CSV", "import-quicken-csv", hooks_.quickenCategoryImportDialog), false, false);
    column_.pack_start(*quicken, false, false);

    auto* bulk = Gtk::manage(new Card("tools-card-bulk-qif", "folder-download-symbolic", "Bulk Workspace Import (QIF)",
                                      "Import an entire Quicken .QIF export file. Automatically parses Categories, "
                                      "bulk-creates all Accounts, and routes all Transactions."));
    bulk->controls().pack_start(*dialogButton("Start Bulk Import", "start-bulk-import", hooks_.bulkQifImportDialog),
                                false, false);
    column_.pack_start(*bulk, false, false);

    auto* taxonomy = Gtk::manage(new Card("tools-card-taxonomy", "view-list-symbolic",
                                          "Manage Category & Subcategory Taxonomy",
                                          "Add, edit, or color-code parent categories and subcategories for real-time "
                                          "journal classification."));
    taxonomy->controls().pack_start(
        *dialogButton("Manage Categories", "manage-categories", hooks_.categoryManagerDialog), false, false);
    taxonomy->controls().pack_start(*dialogButton("Manage Accounts", "manage-accounts", hooks_.manageAccountsDialog),
                                    false, false);
    column_.pack_start(*taxonomy, false, false);

    auto* calibration = Gtk::manage(new Card("tools-card-calibration", "printer-symbolic",
                                             "Precision Check Printer Calibration",
                                             "Fine-tune millimeter X/Y printing offsets to match your physical check "
                                             "stock feed mechanism."));
    // The last argument asks for the frame, because this hook delivers a screen and not a finished
    // dialog.
    calibration->controls().pack_start(
        *dialogButton("Calibrate Printer", "calibrate-printer", hooks_.checkCalibrationScreen, true), false, false);
    column_.pack_start(*calibration, false, false);

    auto* vault = Gtk::manage(new Card("tools-card-backup-vault", "drive-harddisk-symbolic", "Atomic Backup Vault",
                                       "Generate atomic dual-database ZIP archives combining SQLite ledger state and "
                                       "TigerBeetle write-ahead logs."));
    Gtk::Button* backup = flowButton("Create Vault Backup", "create-vault-backup", "primary", hooks_.backupVault);
    Gtk::Button* restore = flowButton("Restore Vault Backup", "restore-vault-backup", "", hooks_.restoreVault);
    // One width for both makes the stacked buttons line up; -1 leaves the height to the button.
    backup->set_size_request(190, -1);
    restore->set_size_request(190, -1);
    vault->controls().pack_start(*backup, false, false);
    vault->controls().pack_start(*restore, false, false);
    column_.pack_start(*vault, false, false);

    auto* routing = Gtk::manage(new Card("tools-card-routing-directory", "network-server-symbolic",
                                         "Federal Reserve Routing Directory", kRoutingIdleText));
    nameWidget(routing->description(), "routing-directory-status");
    // A local copy that the click handler captures and passes on by value, so a running import
    // does not depend on hooks_.
    RoutingDirectoryImport import = hooks_.routingDirectoryImport;
    Gtk::Button* importButton = actionButton(
        "Import FedACHdir.txt", "import-fedachdir", "primary",
        import.available() ? std::function<void()>([this, import] {
            ModalHost* h = host();
            // Without a host the import still runs, only silently: the state tests the sink before
            // it reports.
            ToolMessageSink sink = h != nullptr ? messagesOf(*h) : ToolMessageSink{};
            start(state_.importFedAchDirectory(import, sink), kClass);
        })
                           : std::function<void()>());
    routingSpinner_.set_size_request(24, 24);
    nameWidget(routingSpinner_, "routing-import-progress");
    // One child is visible at a time. The names "idle" and "running" must match those used in
    // renderRoutingImport.
    routingControl_.add(*importButton, "idle");
    routingControl_.add(routingSpinner_, "running");
    routing->controls().pack_start(routingControl_, false, false);
    // The card's description doubles as the status line, so renderRoutingImport needs to reach it.
    routingDescription_ = &routing->description();
    column_.pack_start(*routing, false, false);

    auto* plaid = Gtk::manage(new Card("tools-card-plaid", "dialog-password-symbolic", "Plaid API Integration",
                                       "Configure your own Plaid Developer Credentials to enable real-time bank "
                                       "linking and direct transaction imports."));
    // The form goes below the description and not into the controls at the right, where it would
    // not get the card's spare width.
    buildPlaidForm(plaid->texts());
    column_.pack_start(*plaid, false, false);

    // Card and button carry matching tones: amber for the ledger purge, red with a danger button
    // for the full reset below.
    auto* purge = Gtk::manage(new Card("tools-card-ledger-purge", "user-trash-symbolic",
                                       "Purge Ledger Transactions Only",
                                       "Delete ALL transactions from the ledger and reset balances to $0.00. "
                                       "Categories and Accounts remain 100% untouched and safe.",
                                       "amber"));
    purge->controls().pack_start(*flowButton("PURGE LEDGER ONLY", "purge-ledger-only", "amber", hooks_.ledgerPurge),
                                 false, false);
    column_.pack_start(*purge, false, false);

    auto* reset = Gtk::manage(new Card("tools-card-master-reset", "dialog-warning-symbolic",
                                       "Master Reset: Truncate All Data Tables",
                                       "Wipe ALL transactions, categories, and custom accounts at once to start "
                                       "testing with completely fresh real data.",
                                       "red"));
    reset->controls().pack_start(*flowButton("PURGE ALL DATA", "purge-all-data", "danger", hooks_.masterReset), false,
                                 false);
    column_.pack_start(*reset, false, false);
}

// Lays out the bank-link form inside the card and then binds its controls to the state's form. The
// menu is filled before its handler is connected, so adding the entries does not count as a
// choice.
void AppToolsScreen::buildPlaidForm(Gtk::Box& into) {
    // Puts one of the screen's entries into a captioned box. The box is managed by its container,
    // but the entry is a member of the screen and stays valid as long as the screen does.
    auto field = [](Gtk::Entry& entry, const std::string& label, const std::string& name, bool masked) {
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
        auto* caption = Gtk::manage(new Gtk::Label(label));
        caption->set_halign(Gtk::ALIGN_START);
        caption->set_xalign(0.0f);
        caption->set_line_wrap(true);
        caption->get_style_context()->add_class("kebro-tools-field-label");
        box->pack_start(*caption, false, false);
        entry.set_placeholder_text(label);
        if (masked) {
            // Masked with no way to reveal it on screen.
            entry.set_visibility(false);
            // Masking affects the display only; the purpose also tells input methods that the text
            // is a password.
            entry.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
        }
        nameWidget(entry, name);
        labelField(*caption, entry);
        box->pack_start(entry, false, false);
        return box;
    };

    auto* form = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 10));
    form->set_margin_top(8);
    auto* first = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // Client id and secret share the row in equal halves.
    first->set_homogeneous(true);
    first->pack_start(*field(clientIdEntry_, "Plaid Client ID", "plaid-client-id", true), true, true);
    first->pack_start(*field(secretEntry_, "Plaid Secret", "plaid-secret", true), true, true);
    form->pack_start(*first, false, false);
    form->pack_start(*field(clientNameEntry_, "Plaid Client Name (Use your real name to match phone carrier billing name)",
                            "plaid-client-name", false),
                     false, false);
    form->pack_start(*field(phoneEntry_, "Your Phone Number (e.g. +14155551234 for SMS 2FA prefill)",
                            "plaid-phone-number", false),
                     false, false);

    auto* last = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    // The id comes first: for {"Sandbox", "sandbox"} the stored value becomes the row's id and the
    // label the text shown. The handler below and fillFormFields work with ids alone.
    for (const EnvironmentChoice& c : kEnvironmentChoices) environmentMenu_.append(c.value, c.label);
    nameWidget(environmentMenu_, "plaid-environment", "Plaid Environment");
    last->pack_start(environmentMenu_, false, false);
    // The entries have already written their text into the state's form, so saving needs nothing
    // but the message sink.
    savePlaidButton_ = actionButton("Save Plaid Settings", "save-plaid-settings", "primary", [this] {
        ModalHost* h = host();
        // A missing host costs only the message; the form is stored all the same.
        ToolMessageSink sink = h != nullptr ? messagesOf(*h) : ToolMessageSink{};
        start(state_.savePlaidSettings(sink), kClass);
    });
    last->pack_end(*savePlaidButton_, false, false);
    form->pack_start(*last, false, false);
    nameWidget(plaidReadFailure_, "plaid-read-failure");
    plaidReadFailure_.set_halign(Gtk::ALIGN_START);
    plaidReadFailure_.set_line_wrap(true);
    plaidReadFailure_.get_style_context()->add_class("kebro-tools-error");
    // Keeps show_all_children() in the constructor from showing an empty error line;
    // renderPlaidReadState alone decides when the label is visible.
    plaidReadFailure_.set_no_show_all(true);
    form->pack_start(plaidReadFailure_, false, false);
    into.pack_start(*form, false, false);

    // A pointer to member names the form field, so one handler serves all four entries. The
    // entries are members of the screen, which is why their references may be captured.
    auto bind = [this](Gtk::Entry& entry, std::string BankLinkForm::*field) {
        entry.signal_changed().connect([this, &entry, field] {
            // fillFormFields raises updating_ while it sets the entries; without this test the
            // refill would be taken for typing and written back.
            if (!updating_) state_.form().*field = entry.get_text();
        });
    };
    bind(clientIdEntry_, &BankLinkForm::clientId);
    bind(secretEntry_, &BankLinkForm::secret);
    bind(clientNameEntry_, &BankLinkForm::clientName);
    bind(phoneEntry_, &BankLinkForm::phoneNumber);
    environmentMenu_.signal_changed().connect([this] {
        if (updating_) return;
        const Glib::ustring id = environmentMenu_.get_active_id();
        // While no row is active the id is empty, and the form keeps the environment it has.
        if (!id.empty()) state_.form().selectedEnvironment = id;
    });
}

void AppToolsScreen::buildPreferenceCards() {
    column_.pack_start(*sectionLabel("APPLICATION & INTERFACE PREFERENCES"), false, false);
    // Icon and empty description are only starting values; renderAppState sets both from the
    // current theme before the constructor ends.
    auto* theme = Gtk::manage(new Card("tools-card-theme", "weather-clear-symbolic", "Appearance & Theme Mode", ""));
    themeIcon_ = &theme->icon();
    nameWidget(theme->description(), "theme-mode-text");
    themeDescription_ = &theme->description();
    nameWidget(themeSwitch_, "theme-mode-switch", "Dark Mode");
    // This signal fires for a click and for set_active() alike, so the handler has to tell the two
    // apart by updating_.
    themeSwitch_.property_active().signal_changed().connect([this] {
        guarded(kClass, [this] {
            // Only the provider is written here. The card is redrawn when the change comes back
            // through appStateChanged.
            if (!updating_) state_.setDarkMode(themeSwitch_.get_active());
        });
    });
    theme->controls().pack_start(themeSwitch_, false, false);
    column_.pack_start(*theme, false, false);
}

void AppToolsScreen::buildCloseCards() {
    column_.pack_start(*sectionLabel("ACCOUNTING PERIODS & CLOSURE"), false, false);
    auto* close = Gtk::manage(new Card("tools-card-close-books", "x-office-calendar-symbolic",
                                       "Close Books (Soft Close)", ""));
    nameWidget(close->description(), "soft-close-text");
    closeDescription_ = &close->description();
    // Both buttons call the screen's own methods instead of hooks, so they are enabled in any
    // case.
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    buttons->pack_start(*actionButton("Change", "soft-close-change", "", [this] { openSoftCloseDialog(); }), false,
                        false);
    buttons->pack_start(*actionButton("Hard Close", "hard-close", "danger", [this] { openYearEndCloseDialog(); }),
                        false, false);
    close->controls().pack_start(*buttons, false, false);
    column_.pack_start(*close, false, false);
}

// ---- rendering

ModalHost* AppToolsScreen::host() {
    // Looked up at each use, because the host depends on where the screen sits in the widget tree
    // and is not there during construction.
    ModalHost* h = ModalHost::of(*this);
    // Callers handle the null themselves: they drop the click or go on without messages. The log
    // line is the only trace of it.
    if (h == nullptr) logLine(kClass, "The tools screen is not inside a modal host");
    return h;
}

void AppToolsScreen::renderRoutingImport() {
    const bool running = state_.isImportingRoutingDirectory();
    if (routingDescription_ != nullptr) {
        // During an import the label reads "Status: Parsing and importing routing numbers...";
        // otherwise the idle text is put back.
        routingDescription_->set_text(running ? "Status: " + state_.routingImportStatus().value_or("")
                                                   : std::string(kRoutingIdleText));
    }
    routingControl_.set_visible_child(running ? "running" : "idle");
    if (running)
        routingSpinner_.start();
    else
        routingSpinner_.stop();
}

void AppToolsScreen::renderPlaidReadState() {
    // actionButton left the button enabled because it has an action; this takes it back until the
    // stored row was read.
    if (savePlaidButton_ != nullptr) savePlaidButton_->set_sensitive(state_.canSavePlaidSettings());
    const auto& failure = state_.bankLinkReadFailure();
    plaidReadFailure_.set_text(failure ? kPlaidReadFailedPrefix + *failure : std::string());
    plaidReadFailure_.set_visible(failure.has_value());
}

void AppToolsScreen::renderAppState() {
    // Raised for the whole redraw: set_active() below fires the switch's handler, which would
    // otherwise store the theme again.
    updating_ = true;
    const bool dark = state_.isDarkMode();
    if (themeDescription_ != nullptr) themeDescription_->set_text(themeCardText(dark));
    if (themeIcon_ != nullptr)
        themeIcon_->set_from_icon_name(dark ? "weather-clear-night-symbolic" : "weather-clear-symbolic",
                                            Gtk::ICON_SIZE_LARGE_TOOLBAR);
    // Set only on a difference, so a redraw that follows the user's own click leaves the switch
    // alone.
    if (themeSwitch_.get_active() != dark) themeSwitch_.set_active(dark);
    auto style = column_.get_style_context();
    if (dark)
        style->add_class("kebro-tools-dark");
    else
        style->remove_class("kebro-tools-dark");
    if (closeDescription_ != nullptr) closeDescription_->set_text(softCloseCardText(state_.closedBooksYear()));
    updating_ = false;
}

void AppToolsScreen::fillFormFields() {
    // The copy runs one way, from the state into the controls, so their handlers must stay silent
    // until it is done.
    updating_ = true;
    const BankLinkForm& form = state_.form();
    clientIdEntry_.set_text(form.clientId);
    secretEntry_.set_text(form.secret);
    clientNameEntry_.set_text(form.clientName);
    phoneEntry_.set_text(form.phoneNumber);
    // A stored environment that the menu does not offer shows as no selection. The form still
    // holds it, so saving writes it back unchanged unless the user picks a row.
    if (!environmentMenu_.set_active_id(form.selectedEnvironment)) environmentMenu_.set_active(-1);
    updating_ = false;
}

// ---- dialogs

void AppToolsScreen::openSoftCloseDialog() {
    ModalHost* h = host();
    // Without a scope there is no place to store the year, so no dialog opens.
    if (h == nullptr || state_.scope() == nullptr) return;
    // The dialog state is made anew from the stored year at each opening, so a choice dropped with
    // "Cancel" does not come back.
    showSoftCloseDialog(*h, *state_.scope(), state_.softCloseDialog(), state_.isDarkMode());
}

void AppToolsScreen::openYearEndCloseDialog() {
    ModalHost* h = host();
    if (h == nullptr || state_.scope() == nullptr) return;
    showYearEndCloseDialog(*h, *state_.scope(), state_.services().yearEndClose);
}

// Builds the soft close dialog around its own copy of the dialog state. The menu writes picks into
// that copy, "Confirm" stores it in the scope and closes, and "Cancel" closes without storing.
// `scope` must outlive the dialog, because only its address is kept for "Confirm".
void showSoftCloseDialog(ModalHost& host, ProviderScope& scope, SoftCloseDialogState dialog, bool dark) {
    auto card = std::make_unique<admin::AdminDialogCard>("soft-close-dialog", dark, 360, "x-office-calendar-symbolic",
                                                        "Select Year to Close");
    // Shared by the handlers of the menu and of "Confirm", which run after this function has
    // returned; the last one to go frees it.
    auto choice = std::make_shared<SoftCloseDialogState>(std::move(dialog));
    auto* menu = Gtk::manage(new Gtk::ComboBoxText());
    nameWidget(*menu, "soft-close-year");
    // Rows are added in the order of choices(), so a row number is also the index that choose()
    // expects.
    for (const SoftCloseChoice& c : choice->choices()) menu->append(c.label);
    // For a stored year outside the menu no row is active, and "Confirm" without a pick stores
    // that same year again.
    if (const auto index = choice->choiceIndex()) menu->set_active(int(*index));
    // Connected after the starting row is set, so only later changes reach the choice.
    menu->signal_changed().connect([menu, choice] {
        const int row = menu->get_active_row_number();
        // GTK answers -1 while no row is active, and the cast would turn that into a huge index.
        if (row >= 0) choice->choose(std::size_t(row));
    });
    card->body().pack_start(*menu, false, false);

    // The host takes over the card at the end, so the handlers keep a plain pointer. The buttons
    // that use it sit inside the card and do not outlive it.
    admin::AdminDialogCard* raw = card.get();
    card->addButton("Cancel", "soft-close-cancel").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw); });
    });
    ProviderScope* target = &scope;
    card->addButton("Confirm", "soft-close-confirm", "primary").signal_clicked().connect([raw, choice, target] {
        guarded(kClass, [raw, choice, target] {
            // The choice is stored first, so nothing is left to do once the card is closed.
            storeSoftClose(*target, *choice);
            ModalHost::closeDialogOf(*raw);
        });
    });
    // Done while `card` still owns the dialog; the call below moves it out.
    card->show_all();
    host.present(std::move(card), ModalOptions{true, "soft-close"});
}

}  // namespace kebro::shell
