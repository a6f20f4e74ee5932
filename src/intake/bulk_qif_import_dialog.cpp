/*
 * Shows a card with three pages (empty, ready and done) and keeps it in step with state_, which
 * does the parsing and importing. Buttons and file drops only start coroutines on the state. The
 * state's changed signal then runs render(), which picks the page and rewrites its texts from the
 * state alone. The constructor ties the state's services to the provider scope by pointer, so the
 * scope must outlive the dialog. The destructor disposes the state and cuts the connections, whose
 * callbacks hold a bare pointer to the dialog.
 */
#include "intake/bulk_qif_import_dialog.h"

#include <utility>

#include "intake/import_dialog_kit.h"
#include "platform/async/paced_pause.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "widgets/file_picker.h"
#include "widgets/modal_host.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "BulkQifImportDialog";

// The sheet of the dialog in both themes; the card carries "light" or "dark".
std::string bulkImportCss() {
    std::string css = R"css(
.kebro-bqif-card { padding: 20px; border-radius: 16px; }
.kebro-bqif-zone { border-radius: 12px; border: 1px dashed alpha(#64748B, 0.5); transition: all 200ms ease-in-out; }
.kebro-bqif-zone.dragging { border: 2px dashed #6366F1; background-color: alpha(#6366F1, 0.10); }
.kebro-bqif-summary { border-radius: 10px; padding: 14px; background-color: alpha(#6366F1, 0.08);
                      border: 1px solid alpha(#6366F1, 0.3); }
.kebro-bqif-card progressbar trough { min-height: 10px; border: none; border-radius: 6px; background-image: none; }
.kebro-bqif-card progressbar progress { min-height: 10px; border: none; border-radius: 6px; background-image: none; }
)css";
    // Both themes go into the one sheet, each rule prefixed with its card class, as in
    // ".kebro-bqif-card.dark .kebro-bqif-muted". A theme change then needs only a class swap on
    // the card and no new sheet.
    for (const bool dark : {false, true}) {
        const BulkImportPalette& p = bulkImportPalette(dark);
        const std::string card = dark ? ".kebro-bqif-card.dark" : ".kebro-bqif-card.light";
        css += card + " { background-color: " + toHex(p.card) + "; color: " + toHex(p.text) + "; }\n";
        css += card + " .kebro-bqif-muted { color: " + toHex(p.muted) + "; }\n";
        css += card + " .kebro-bqif-error { color: " + toHex(p.error) + "; }\n";
        css += card + " .kebro-bqif-success { color: " + toHex(p.success) + "; }\n";
        css += card + " progressbar trough { background-color: " + toHex(p.track) + "; }\n";
        css += card + " progressbar progress { background-color: " + toHex(p.fill) + "; }\n";
    }
    return css;
}

// The width limit makes a long message wrap at about 56 characters; without it the label would ask
// for the width of its whole text and stretch the card.
void wrapLabel(Gtk::Label& label) {
    label.set_line_wrap(true);
    label.set_max_width_chars(56);
    label.set_justify(Gtk::JUSTIFY_CENTER);
}

}  // namespace

// Both palettes are built once, on the first call, and live until the program ends, so callers may
// keep the reference.
const BulkImportPalette& bulkImportPalette(bool dark) {
    static const BulkImportPalette light{
        .card = {0xFF, 0xFF, 0xFF},
        .text = {0x1E, 0x29, 0x3B},
        .muted = {0x64, 0x74, 0x8B},
        .error = {0xB9, 0x1C, 0x1C},
        .success = {0x04, 0x78, 0x57},
        .track = {0xE2, 0xE8, 0xF0},
        .fill = {0x4F, 0x46, 0xE5},
    };
    static const BulkImportPalette darkPalette{
        .card = {0x0B, 0x0F, 0x19},
        .text = {0xE2, 0xE8, 0xF0},
        .muted = {0x94, 0xA3, 0xB8},
        .error = {0xF8, 0x71, 0x71},
        .success = {0x34, 0xD3, 0x99},
        .track = {0x27, 0x27, 0x2A},
        .fill = {0x81, 0x8C, 0xF8},
    };
    return dark ? darkPalette : light;
}

// The services are assembled by a lambda that runs while state_ is being initialised, before the
// constructor body has built the card. The inner functions may store "this" at that point but must
// not use it until they are called later.
BulkQifImportDialog::BulkQifImportDialog(ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), scope_(scope), state_([this, &scope] {
          BulkQifImportServices s;
          ProviderScope* owner = &scope;
          // The provider is read anew at each call, so no reference to the books is held between
          // calls.
          s.database = [owner]() -> store::BooksDatabase& { return owner->read(store::databaseProvider); };
          s.repository = [owner]() -> store::DataBridgeRepository& { return owner->read(store::repositoryProvider); };
          s.recordBatch = [owner](std::vector<store::TransactionsCompanion> entries) {
              return owner->read(store::repositoryProvider).recordTransactionBatch(std::move(entries));
          };
          s.pickFile = [this] {
              // Each extension is listed in lower and upper case because glob patterns tell the
              // two apart.
              std::vector<FileFilter> filters{{"QIF workspace files", {"*.qif", "*.QIF", "*.qxf", "*.QXF", "*.txt", "*.TXT"}}};
              return pickFile(this, "Select QIF Workspace File", std::move(filters));
          };
          s.invalidateProviders = [owner] {
              owner->invalidate(store::accountsWithBalancesProvider);
              owner->invalidate(store::categoriesProvider);
          };
          s.pause = pacedPause();
          return s;
      }()) {
    installScreenStyle(bulkImportCss(), kClass);
    nameWidget(*this, "bulk-qif-import-dialog");
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-bqif-card");
    set_size_request(500, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    // The header packs itself into the card, so it has to be built before pages_ is packed below
    // for it to stand on top.
    buildHeader();
    buildEmptyPage();
    buildReadyPage();
    buildDonePage();
    pages_.add(empty_, "empty");
    pages_.add(ready_, "ready");
    pages_.add(done_, "done");
    // Lets the stack take the height of the visible page; otherwise each page would be as tall as
    // the tallest one.
    pages_.set_vhomogeneous(false);
    pack_start(pages_, false, false);
    // The order matters. This call shows the whole tree once, including the children of the four
    // boxes and labels named below, and a stack switches only to a page that is visible. Setting
    // no_show_all afterwards leaves the visibility of those four to render(), so a later show_all
    // on a parent cannot bring them back. Set earlier, it would keep the buttons inside
    // readyButtons_ hidden for good.
    show_all_children();
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&emptyStatus_, &readyStatus_, &readyButtons_, &importing_})
        w->set_no_show_all(true);

    // Removes the opposite class before adding the new one, so the card matches the rules of just
    // one theme.
    const auto applyTheme = [this](bool dark) {
        auto style = get_style_context();
        style->remove_class(dark ? "light" : "dark");
        style->add_class(dark ? "dark" : "light");
    };
    // The present theme is applied by hand here, and the watch on the next line takes care of
    // later changes.
    applyTheme(scope_.read(darkModeProvider));
    darkWatch_ = scope_.watch(darkModeProvider, [applyTheme](const bool& dark) { applyTheme(dark); });
    stateWatch_ = state_.changed().connect([this] { guarded(kClass, [this] { render(); }); });
    // Ticks every 120 ms and goes on until the destructor disconnects it, because it returns true.
    // It moves the bar only while a run has no transactions to count, when no fraction can be
    // worked out; otherwise render() sets the fraction.
    pulse_ = Glib::signal_timeout().connect(
        [this] {
            if (state_.isProcessing() && state_.totalTransactions() == 0) bar_.pulse();
            return true;
        },
        120);
    // Nothing has signalled a change yet, so the first page and the hidden parts are set up by a
    // direct call.
    render();
}

BulkQifImportDialog::~BulkQifImportDialog() {
    // The state is stopped first, then the signal, theme and timer callbacks are cut while the
    // widgets they touch still exist, as members are destroyed only after this body.
    state_.dispose();
    stateWatch_.disconnect();
    darkWatch_.disconnect();
    pulse_.disconnect();
}

void BulkQifImportDialog::buildHeader() {
    auto* close = Gtk::manage(new Gtk::Button());
    fillImportDialogHeader(headerRow_, "folder-download-symbolic", "Bulk QIF Workspace Importer", "bulk-qif-title",
                           "Drag & drop or browse your .QIF Workspace", "kebro-bqif-muted", *close, "bulk-qif-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    // The handle wraps the filled row, and it is the handle that goes into the card, so dragging
    // anywhere it covers can move the panel.
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

void BulkQifImportDialog::buildEmptyPage() {
    zoneIcon_.set_pixel_size(40);
    zoneIcon_.set_from_icon_name("document-send-symbolic", Gtk::ICON_SIZE_DIALOG);
    zoneIdle_.pack_start(zoneIcon_, false, false);
    auto* dropTitle = Gtk::manage(new Gtk::Label());
    dropTitle->set_markup("<b>Drop .QIF Workspace file here</b>");
    zoneIdle_.pack_start(*dropTitle, false, false);
    auto* browse = Gtk::manage(new Gtk::Button("Browse Workspace File"));
    browse->set_halign(Gtk::ALIGN_CENTER);
    browse->get_style_context()->add_class("suggested-action");
    nameWidget(*browse, "bulk-qif-browse");
    // The click only starts the coroutine and returns; what comes of it reaches the page through
    // the changed signal.
    browse->signal_clicked().connect([this] { guarded(kClass, [this] { start(state_.pickBulkQifFile(), kClass); }); });
    zoneIdle_.pack_start(*browse, false, false);
    zoneIdle_.set_valign(Gtk::ALIGN_CENTER);

    spinner_.set_size_request(28, 28);
    zoneBusy_.pack_start(spinner_, false, false);
    wrapLabel(zoneStatus_);
    nameWidget(zoneStatus_, "bulk-qif-parsing-status");
    zoneBusy_.pack_start(zoneStatus_, false, false);
    zoneBusy_.set_valign(Gtk::ALIGN_CENTER);

    // Idle and busy contents share one stack inside the zone, so parsing replaces the invitation
    // to drop without moving the rest of the card.
    zoneContent_.add(zoneIdle_, "idle");
    zoneContent_.add(zoneBusy_, "busy");
    dropZone_.add(zoneContent_);
    dropZone_.set_size_request(-1, 180);
    // With a window of its own the event box can paint the background and dashed border from the
    // sheet.
    dropZone_.set_visible_window(true);
    dropZone_.get_style_context()->add_class("kebro-bqif-zone");
    nameWidget(dropZone_, "bulk-qif-drop-zone");
    // The hover callbacks change only the state; the "dragging" class itself is put on and taken
    // off in render(). The dropped paths are handed on by move.
    makeFileDropTarget(
        dropZone_, kClass, [this] { state_.markDropHover(); }, [this] { state_.clearDropHover(); },
        [this](std::vector<std::string> paths) { dropFiles(std::move(paths)); });
    empty_.pack_start(dropZone_, false, false);

    wrapLabel(emptyStatus_);
    emptyStatus_.get_style_context()->add_class("kebro-bqif-error");
    nameWidget(emptyStatus_, "bulk-qif-status");
    empty_.pack_start(emptyStatus_, false, false);
}

void BulkQifImportDialog::buildReadyPage() {
    auto* summary = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6));
    summary->get_style_context()->add_class("kebro-bqif-summary");
    auto* heading = Gtk::manage(new Gtk::Label());
    heading->set_markup("<b>Ready to Import:</b>");
    heading->set_xalign(0.0f);
    summary->pack_start(*heading, false, false);
    for (Gtk::Label* line : {&accountsLine_, &categoriesLine_, &transactionsLine_}) {
        line->set_xalign(0.0f);
        summary->pack_start(*line, false, false);
    }
    nameWidget(accountsLine_, "bulk-qif-accounts");
    nameWidget(categoriesLine_, "bulk-qif-categories");
    nameWidget(transactionsLine_, "bulk-qif-transactions");
    ready_.pack_start(*summary, false, false);

    wrapLabel(readyStatus_);
    readyStatus_.get_style_context()->add_class("kebro-bqif-error");
    nameWidget(readyStatus_, "bulk-qif-import-error");
    ready_.pack_start(readyStatus_, false, false);

    // Both buttons sit in one box so that render() can hide them together during a run, which also
    // keeps Execute from being clicked a second time.
    readyButtons_.set_halign(Gtk::ALIGN_END);
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    nameWidget(*cancel, "bulk-qif-cancel");
    cancel->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    // The button belongs to its container; execute_ is a plain pointer that must not be deleted or
    // used after the page is gone.
    execute_ = Gtk::manage(new Gtk::Button("Execute Bulk Import"));
    execute_->get_style_context()->add_class("suggested-action");
    nameWidget(*execute_, "bulk-qif-execute");
    execute_->signal_clicked().connect([this] { guarded(kClass, [this] { start(state_.runBulkQifImport(), kClass); }); });
    readyButtons_.pack_start(*cancel, false, false);
    readyButtons_.pack_start(*execute_, false, false);
    ready_.pack_start(readyButtons_, false, false);

    // The progress part lies on the same page as the summary, so the counts stay readable while
    // the import runs.
    auto* progressHeading = Gtk::manage(new Gtk::Label());
    progressHeading->set_markup("<b>Import Progress:</b>");
    progressHeading->set_xalign(0.0f);
    importing_.pack_start(*progressHeading, false, false);
    nameWidget(bar_, "bulk-qif-progress");
    importing_.pack_start(bar_, false, false);
    progressLine_.set_xalign(0.0f);
    progressLine_.set_line_wrap(true);
    nameWidget(progressLine_, "bulk-qif-progress-text");
    importing_.pack_start(progressLine_, false, false);
    ready_.pack_start(importing_, false, false);
}

void BulkQifImportDialog::buildDonePage() {
    doneIcon_.set_from_icon_name("emblem-ok-symbolic", Gtk::ICON_SIZE_DIALOG);
    // A pixel size takes precedence over the named icon size, so the symbol is drawn at 48 pixels.
    doneIcon_.set_pixel_size(48);
    doneIcon_.get_style_context()->add_class("kebro-bqif-success");
    done_.pack_start(doneIcon_, false, false);
    wrapLabel(doneStatus_);
    nameWidget(doneStatus_, "bulk-qif-done-status");
    done_.pack_start(doneStatus_, false, false);
    auto* close = Gtk::manage(new Gtk::Button("Close"));
    close->set_halign(Gtk::ALIGN_CENTER);
    close->get_style_context()->add_class("suggested-action");
    nameWidget(*close, "bulk-qif-done");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    done_.pack_start(*close, false, false);
}

void BulkQifImportDialog::dropFiles(std::vector<std::string> paths) {
    start(state_.onBulkQifFileDropped(std::move(paths)), kClass);
}

// Tests the state in a fixed order: a finished run wins even though a workspace may still be
// loaded, then a missing workspace gives the empty page, and what remains is the ready page. It
// can be called at any time and as often as needed, since it derives each part it shows from the
// state.
void BulkQifImportDialog::render() {
    const bool busy = state_.isProcessing();
    const auto& status = state_.statusText();
    const auto& workspace = state_.workspace();
    if (state_.isComplete()) {
        pages_.set_visible_child("done");
        doneStatus_.set_text(status.value_or("Import Complete!"));
        // A run that posted nothing is no success to celebrate.
        const bool nothing = state_.importedNothing();
        doneIcon_.set_from_icon_name(nothing ? "dialog-information-symbolic" : "emblem-ok-symbolic", Gtk::ICON_SIZE_DIALOG);
        auto iconStyle = doneIcon_.get_style_context();
        // Takes off the other outcome's class first, so the icon never carries both colours when
        // the page is drawn again.
        iconStyle->remove_class(nothing ? "kebro-bqif-success" : "kebro-bqif-muted");
        iconStyle->add_class(nothing ? "kebro-bqif-muted" : "kebro-bqif-success");
        return;
    }
    if (!workspace) {
        pages_.set_visible_child("empty");
        zoneContent_.set_visible_child(busy ? "busy" : "idle");
        if (busy)
            spinner_.start();
        else
            spinner_.stop();
        // The same status serves two labels. While busy it is the progress text inside the zone,
        // with a fallback when there is none; when idle it is the error below the zone.
        zoneStatus_.set_text(status.value_or("Processing..."));
        auto zone = dropZone_.get_style_context();
        if (state_.isDragging())
            zone->add_class("dragging");
        else
            zone->remove_class("dragging");
        emptyStatus_.set_text(status.value_or(""));
        // An idle dialog without a status hides the label, so no empty line is left under the
        // zone.
        emptyStatus_.set_visible(!busy && status.has_value());
        return;
    }
    pages_.set_visible_child("ready");
    accountsLine_.set_text("• " + std::to_string(workspace->accounts.size()) + " Accounts");
    // This count comes from the state and not from a list size in the workspace, unlike the
    // accounts line above.
    categoriesLine_.set_text("• " + std::to_string(state_.categoriesToMake()) + " Categories");
    transactionsLine_.set_text("• " + std::to_string(state_.totalTransactions()) + " Transactions");
    // Buttons and progress exclude each other: one is shown exactly when the other is hidden.
    readyButtons_.set_visible(!busy);
    importing_.set_visible(busy);
    if (busy) importing_.show_all();
    const std::size_t total = state_.totalTransactions();
    // Guards the division. With 30 of 120 done the bar stands at 0.25; with a total of 0 it is
    // left to the pulse timer.
    if (total > 0)
        bar_.set_fraction(static_cast<double>(state_.progressCount()) / static_cast<double>(total));
    // Appends the counts to the status, as in "... (30 / 120)"; without a status only the counts
    // remain, after a blank.
    progressLine_.set_text(status.value_or("") + " (" + std::to_string(state_.progressCount()) + " / " +
                           std::to_string(total) + ")");
    // A failed run returns here with its buttons; the failure stays in view above them.
    readyStatus_.set_text(status.value_or(""));
    // Needs importFailed() as well as a status, so an ordinary message is not shown in the error
    // colour.
    readyStatus_.set_visible(!busy && state_.importFailed());
}

std::unique_ptr<Gtk::Widget> makeBulkQifImportDialog(ProviderScope& scope) {
    auto* dialog = Gtk::manage(new BulkQifImportDialog(scope));
    // The constructor shows only the children, so the card itself has to be shown here. It is a
    // managed widget whose lifetime follows its container, which is why the caller receives
    // ownership of the panel alone.
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Bulk QIF Workspace Importer");
    return panel;
}

}  // namespace kebro::intake
