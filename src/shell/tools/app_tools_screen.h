#pragma once
// The "App Tools & System Management" page (main-screen page 6): one scrolling column of cards for
// the importers, managers, backup vault, routing directory, bank-link settings, purges, theme and
// the soft and hard close of years. It renders an AppToolsScreenState; every other button opens a
// dialog or starts a flow that lives elsewhere, over the window's modal host, and returns at once.
//
// Dialogs of parts of the program that are not there yet come in through AppToolsHooks; while a
// hook is empty its button stays disabled and says "Not available yet".
#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/async/task.h"
#include "platform/providers.h"
#include "shell/admin/admin_context.h"
#include "widgets/modal_host.h"
#include "shell/tools/app_tools_model.h"

namespace kebro::shell {
using namespace kebro::widgets;

inline constexpr const char* kNotAvailableYet = "Not available yet";

struct AppToolsHooks {
    using DialogMaker = std::function<std::unique_ptr<Gtk::Widget>()>;
    using AdminFlow = std::function<Task<void>(admin::AdminScreen)>;

    // "Import Quicken CSV": the category-list import dialog.
    DialogMaker quickenCategoryImportDialog;
    // "Start Bulk Import": the bulk QIF workspace importer, without an account.
    DialogMaker bulkQifImportDialog;
    // "Manage Categories" and "Manage Accounts".
    DialogMaker categoryManagerDialog;
    DialogMaker manageAccountsDialog;
    // "Calibrate Printer": the calibration screen, shown in a plain frame of at most 600 × 520.
    DialogMaker checkCalibrationScreen;
    // "Import FedACHdir.txt".
    RoutingDirectoryImport routingDirectoryImport;

    // The administrative flows, each run over the tools screen.
    AdminFlow backupVault;
    AdminFlow restoreVault;
    AdminFlow ledgerPurge;
    AdminFlow masterReset;

    // What exists of the program today: the four administrative flows and the printer calibration.
    static AppToolsHooks defaults();
};

class AppToolsScreen : public Gtk::ScrolledWindow {
public:
    // The program's own page, on the app scope.
    AppToolsScreen();
    AppToolsScreen(AppToolsHooks hooks, AppToolsServices services);
    ~AppToolsScreen() override;

    AppToolsScreenState& state() { return state_; }

private:
    class Card;

    void buildHeader();
    void buildImporterCards();
    void buildPlaidForm(Gtk::Box& into);
    void buildPreferenceCards();
    void buildCloseCards();

    Gtk::Button* actionButton(const std::string& label, const std::string& name, const std::string& style,
                              std::function<void()> action);
    Gtk::Button* dialogButton(const std::string& label, const std::string& name,
                              const AppToolsHooks::DialogMaker& maker, bool framed = false);
    Gtk::Button* flowButton(const std::string& label, const std::string& name, const std::string& style,
                            const AppToolsHooks::AdminFlow& flow);
    Gtk::Label* sectionLabel(const std::string& text);

    ModalHost* host();
    void renderRoutingImport();
    void renderPlaidReadState();
    void renderAppState();
    void fillFormFields();
    void openSoftCloseDialog();
    void openYearEndCloseDialog();

    AppToolsHooks hooks_;
    AppToolsScreenState state_;
    bool updating_ = false;

    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 14};

    Gtk::Label* routingDescription_ = nullptr;
    Gtk::Stack routingControl_;
    Gtk::Spinner routingSpinner_;

    Gtk::Entry clientIdEntry_;
    Gtk::Entry secretEntry_;
    Gtk::Entry clientNameEntry_;
    Gtk::Entry phoneEntry_;
    Gtk::ComboBoxText environmentMenu_;
    Gtk::Button* savePlaidButton_ = nullptr;
    Gtk::Label plaidReadFailure_;

    Gtk::Image* themeIcon_ = nullptr;
    Gtk::Label* themeDescription_ = nullptr;
    Gtk::Switch themeSwitch_;
    Gtk::Label* closeDescription_ = nullptr;

    sigc::connection changedWatch_;
    sigc::connection formWatch_;
    sigc::connection appStateWatch_;
};

// The "Select Year to Close" dialog over `host`; "Confirm" stores the choice in `scope`.
void showSoftCloseDialog(ModalHost& host, ProviderScope& scope, SoftCloseDialogState dialog, bool dark);

}  // namespace kebro::shell
