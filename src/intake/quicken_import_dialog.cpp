/*
 * Builds the statement import card, shows its state and replaces it with a result card when the
 * import ends. Buttons, drops and typed text go to state_, whose changed signal calls render, and
 * render sets the widgets from that state. The services given to state_ lead back out to the
 * parser, the ledger posting, the file picker and finish. The constructor must build the widgets
 * before it connects the signals and draws once. While state_ is busy the input panel gives way to
 * the progress bar, and Cancel and close do nothing.
 */
#include "intake/quicken_import_dialog.h"

#include <utility>

#include "intake/import_dialog_kit.h"
#include "platform/async/sleep.h"
#include "platform/log.h"
#include "store/books_providers.h"
#include "widgets/dialog_card.h"
#include "widgets/file_picker.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "QuickenImportDialog";

// Shown by a label laid over the paste area, because a Gtk::TextView has no placeholder text of
// its own.
constexpr const char* kPasteHint =
    "Paste raw QIF or QXF text content here...\nExample:\n!Type:Bank\nD01/15/2026\nT-50.00\nPPayee Name\n^";

// The light or dark class is set once in the constructor, while render adds and removes
// "dragging"; renaming a class here means renaming it there as well.
constexpr const char* kCss = R"css(
.kebro-qimp-card { padding: 20px; border-radius: 16px; }
.kebro-qimp-card.light { background-color: #FFFFFF; color: #1E293B; }
.kebro-qimp-card.dark { background-color: #0B0F19; color: #E2E8F0; }
.kebro-qimp-muted { color: #64748B; }
.kebro-qimp-card.dark .kebro-qimp-muted { color: #94A3B8; }
.kebro-qimp-panel { border-radius: 12px; border: 1px solid alpha(#64748B, 0.35);
                    background-color: alpha(#64748B, 0.06); transition: all 200ms ease-in-out; }
.kebro-qimp-panel.dragging { border: 2px solid #6366F1; background-color: alpha(#6366F1, 0.10); }
.kebro-qimp-loaded { color: #10B981; font-weight: bold; }
.kebro-qimp-paste, .kebro-qimp-paste text { font-family: monospace; font-size: 11pt; }
.kebro-qimp-card.light .kebro-qimp-paste text { background-color: #F8FAFC; color: #1E293B; }
.kebro-qimp-card.dark .kebro-qimp-paste text { background-color: #111827; color: #E2E8F0; }
.kebro-qimp-hint { font-family: monospace; font-size: 11pt; color: alpha(#64748B, 0.8); }
.kebro-qimp-error { border-radius: 8px; padding: 10px; background-color: alpha(#EF4444, 0.12); color: #EF4444; }
)css";

// Fills the services that need no widget; the constructor adds pickFile and finish. The parser
// gets its database when a parse starts, not when the dialog is built, and the captured pointer
// means the scope must outlive the dialog and a run that goes on after it.
QuickenImportServices servicesFor(ProviderScope& scope) {
    QuickenImportServices s;
    ProviderScope* owner = &scope;
    s.parse = [owner](std::string text) {
        return parseStatement(&owner->read(store::databaseProvider), std::move(text));
    };
    s.posting = ImportPostingServices::forScope(scope);
    // Leaves the full bar and "Import Complete!" on view for 300 milliseconds before finish closes
    // the card.
    s.finalPause = []() -> Task<void> { co_await sleepMs(300); };
    return s;
}

}  // namespace

// state_ is declared before the widgets, so the lambda runs while they do not exist yet. It may
// store this in callbacks for later but must not touch a widget itself.
QuickenImportDialog::QuickenImportDialog(std::int64_t targetAccountId, std::string targetAccountName,
                                         ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), scope_(scope),
      state_(targetAccountId, std::move(targetAccountName), [this, &scope] {
          QuickenImportServices s = servicesFor(scope);
          s.pickFile = [this] {
              std::vector<std::string> patterns;
              // Both spellings are listed so that "a.qif" and "A.QIF" match even where patterns
              // respect case; a mixed "a.Qif" is covered by neither. The state checks the
              // extension again without regard to case.
              for (const char* e : {"qif", "QIF", "qxf", "QXF", "zip", "ZIP", "oif", "OIF", "ofx", "OFX", "qfx", "QFX"})
                  patterns.push_back(std::string("*.") + e);
              std::vector<FileFilter> filters{{"Statement files (QIF, QXF, OFX, QFX, ZIP)", patterns}};
              return pickFile(this, "Select Statement File (QIF, QXF, OFX, QFX)", std::move(filters));
          };
          s.finish = [this](const QuickenImportResult& result) { finish(result); };
          return s;
      }()) {
    installScreenStyle(kCss, kClass);
    nameWidget(*this, "quicken-import-dialog");
    // Read once: the card keeps this theme while open, and finish passes the same value to the
    // result card.
    dark_ = scope_.read(darkModeProvider);
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-qimp-card");
    get_style_context()->add_class(dark_ ? "dark" : "light");
    set_size_request(560, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);

    buildHeader();
    buildInputPanel();
    progress_ = std::make_unique<LabeledProgressBar>(state_.progress(), state_.statusText(), dark_);
    nameWidget(*progress_, "quicken-import-progress");
    pack_start(*progress_, false, false);

    errorBox_.get_style_context()->add_class("kebro-qimp-error");
    auto* errorIcon = Gtk::manage(new Gtk::Image());
    errorIcon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    errorBox_.pack_start(*errorIcon, false, false);
    errorLabel_.set_line_wrap(true);
    errorLabel_.set_max_width_chars(60);
    errorLabel_.set_xalign(0.0f);
    nameWidget(errorLabel_, "quicken-import-error");
    errorBox_.pack_start(errorLabel_, true, true);
    pack_start(errorBox_, false, false);

    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    buttons->set_halign(Gtk::ALIGN_END);
    auto* cancel = Gtk::manage(new Gtk::Button("Cancel"));
    nameWidget(*cancel, "quicken-import-cancel");
    cancel->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // Refused while an import runs, so the card stays to show the progress and any error.
            if (!state_.isBusy()) ModalHost::closeDialogOf(*this);
        });
    });
    import_ = Gtk::manage(new Gtk::Button());
    auto* importRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* saveIcon = Gtk::manage(new Gtk::Image());
    saveIcon->set_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_BUTTON);
    importRow->pack_start(*saveIcon, false, false);
    importRow->pack_start(*Gtk::manage(new Gtk::Label("Import to Account Ledger")), false, false);
    import_->add(*importRow);
    import_->get_style_context()->add_class("kebro-button-primary");
    import_->get_style_context()->add_class("suggested-action");
    nameWidget(*import_, "quicken-import-run");
    import_->get_accessible()->set_name("Import to Account Ledger");
    import_->signal_clicked().connect([this] {
        // The run takes its text from the state, not from paste_; the buffer handler below passes
        // the user's edits on.
        guarded(kClass, [this] { start(state_.runQuickenImport(), kClass); });
    });
    buttons->pack_start(*cancel, false, false);
    buttons->pack_start(*import_, false, false);
    pack_start(*buttons, false, false);

    show_all_children();
    // The order matters: show_all_children skips a widget marked no-show-all together with its
    // children, so the marks come after it. From then on a show_all from outside cannot reveal
    // what render has hidden.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&errorBox_, progress_.get(), &inputPanel_, &loadedFile_,
                                                              &close_, &pasteHint_})
        w->set_no_show_all(true);
    stateWatch_ = state_.changed().connect([this] { guarded(kClass, [this] { render(); }); });
    // The hint is updated here directly, so it disappears with the first typed character whether
    // or not the state notifies.
    bufferWatch_ = paste_.get_buffer()->signal_changed().connect([this] {
        state_.setPasteText(paste_.get_buffer()->get_text());
        pasteHint_.set_visible(state_.pasteText().empty());
    });
    // Nothing has been emitted yet, so the first draw is made by hand; it settles which of the
    // widgets marked above are visible.
    render();
}

QuickenImportDialog::~QuickenImportDialog() {
    // Disposing first makes a run still waiting see that the dialog is gone. The handlers are cut
    // next, while the widgets they touch still exist, since members are destroyed after this body.
    state_.dispose();
    stateWatch_.disconnect();
    bufferWatch_.disconnect();
}

void QuickenImportDialog::buildHeader() {
    Gtk::Label& target =
        fillImportDialogHeader(headerRow_, "document-open-symbolic", "Import Quicken Data (QIF / QXF)",
                               "quicken-import-title", "Target Ledger: " + state_.targetAccountName() + " (.QIF, .QXF)",
                               "kebro-qimp-muted", close_, "quicken-import-close");
    target.set_ellipsize(Pango::ELLIPSIZE_END);
    nameWidget(target, "quicken-import-target");
    close_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            if (!state_.isBusy()) ModalHost::closeDialogOf(*this);
        });
    });
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

// Nests the panel from outside in: inputPanel_ takes the drop and the border, input_ stacks the
// title row, the file line and the overlay, and the overlay holds the scrolled paste area with the
// hint on top.
void QuickenImportDialog::buildInputPanel() {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    inputTitle_.set_xalign(0.0f);
    row->pack_start(inputTitle_, true, true);
    auto* browse = Gtk::manage(new Gtk::Button());
    auto* browseRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    auto* folder = Gtk::manage(new Gtk::Image());
    folder->set_from_icon_name("folder-open-symbolic", Gtk::ICON_SIZE_BUTTON);
    browseRow->pack_start(*folder, false, false);
    browseRow->pack_start(*Gtk::manage(new Gtk::Label("Browse Files")), false, false);
    browse->add(*browseRow);
    nameWidget(*browse, "quicken-import-browse");
    browse->get_accessible()->set_name("Browse Files");
    browse->signal_clicked().connect([this] { guarded(kClass, [this] { start(state_.pickQuickenFile(), kClass); }); });
    row->pack_end(*browse, false, false);
    input_.pack_start(*row, false, false);

    loadedFile_.set_xalign(0.0f);
    loadedFile_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
    loadedFile_.get_style_context()->add_class("kebro-qimp-loaded");
    nameWidget(loadedFile_, "quicken-import-loaded-file");
    input_.pack_start(loadedFile_, false, false);

    paste_.set_wrap_mode(Gtk::WRAP_CHAR);
    paste_.set_monospace(true);
    paste_.set_left_margin(8);
    paste_.set_top_margin(6);
    paste_.get_style_context()->add_class("kebro-qimp-paste");
    nameWidget(paste_, "quicken-import-paste");
    paste_.get_accessible()->set_name("Paste QIF or QXF content");
    pasteScroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    pasteScroller_.set_size_request(-1, 200);
    pasteScroller_.add(paste_);
    pasteHint_.set_text(kPasteHint);
    pasteHint_.set_xalign(0.0f);
    pasteHint_.set_yalign(0.0f);
    pasteHint_.set_halign(Gtk::ALIGN_START);
    pasteHint_.set_valign(Gtk::ALIGN_START);
    pasteHint_.set_margin_start(10);
    pasteHint_.set_margin_top(6);
    pasteHint_.get_style_context()->add_class("kebro-qimp-hint");
    // The hint lets clicks through to the paste area under it.
    pasteOverlay_.add(pasteScroller_);
    pasteOverlay_.add_overlay(pasteHint_);
    pasteOverlay_.set_overlay_pass_through(pasteHint_, true);
    input_.pack_start(pasteOverlay_, true, true);

    // An event box draws no padding of its own: the margins keep the content off its border.
    input_.property_margin() = 12;
    inputPanel_.add(input_);
    inputPanel_.set_visible_window(true);
    inputPanel_.get_style_context()->add_class("kebro-qimp-panel");
    nameWidget(inputPanel_, "quicken-import-input");
    // The hover callbacks just switch a flag in the state; the highlighted border and the changed
    // title come from render.
    makeFileDropTarget(
        inputPanel_, kClass, [this] { state_.markDropHover(); }, [this] { state_.clearDropHover(); },
        [this](std::vector<std::string> paths) { dropFiles(std::move(paths)); });
    pack_start(inputPanel_, false, false);
}

// The way in for a drop, and public so that callers can drive it without a drag; state_ reads the
// first path and ignores the rest.
void QuickenImportDialog::dropFiles(std::vector<std::string> paths) {
    start(state_.onQuickenFileDropped(std::move(paths)), kClass);
}

// Derives the widgets' contents and visibility from state_ alone, so it can run after any change;
// a widget it covers that was altered by hand elsewhere is overwritten at the next call.
void QuickenImportDialog::render() {
    const bool busy = state_.isBusy();
    inputPanel_.set_visible(!busy);
    if (!busy) input_.show();
    progress_->set_visible(busy);
    close_.set_visible(!busy);
    // While an import runs the dialog takes no input: a second press would post twice.
    import_->set_sensitive(!busy);
    progress_->setProgress(state_.progress());
    progress_->setLabel(state_.statusText());

    auto panel = inputPanel_.get_style_context();
    if (state_.isDragOver())
        panel->add_class("dragging");
    else
        panel->remove_class("dragging");
    inputTitle_.set_markup(state_.isDragOver() ? "<b>Drop QIF / QXF file here</b>"
                                               : "<b>Copy / Paste Content or Drag File:</b>");

    const auto& loaded = state_.loadedFileName();
    loadedFile_.set_visible(loaded.has_value());
    loadedFile_.set_text("Loaded File: " + loaded.value_or(""));

    auto buffer = paste_.get_buffer();
    // Setting the text fires the buffer's changed signal, which writes to the state again, and it
    // also loses the caret position. Comparing first keeps both from happening when the text is
    // what the user just typed.
    if (buffer->get_text() != state_.pasteText()) buffer->set_text(state_.pasteText());
    pasteHint_.set_visible(state_.pasteText().empty());

    const auto& error = state_.errorMessage();
    errorLabel_.set_text(error.value_or(""));
    errorBox_.set_visible(error.has_value());
    if (error) errorBox_.show_all();
}

void QuickenImportDialog::finish(const QuickenImportResult& result) {
    // Host, name and theme are taken before the close, because afterwards this dialog may be gone
    // and no longer leads to its host. result belongs to the running import's frame, not to the
    // dialog. Without a host no result card is shown.
    ModalHost* host = ModalHost::of(*this);
    const std::string name = state_.targetAccountName();
    const bool dark = dark_;
    ModalHost::closeDialogOf(*this);
    if (host != nullptr)
        host->present(buildQuickenImportResultDialog(dark, name, result), ModalOptions{true, "quicken-import-result"});
}

// Builds the card from the counts: with 12 saved, 3 already stored and 0 unreadable it shows the
// saved and skipped lines and leaves out the unreadable one.
std::unique_ptr<Gtk::Widget> buildQuickenImportResultDialog(bool dark, const std::string& targetAccountName,
                                                            const QuickenImportResult& result) {
    // A ledger that fell behind is a warning: the rows are stored all the same.
    const bool behind = result.ledgerBehind.has_value();
    constexpr Rgb kAmber{0xF5, 0x9E, 0x0B};
    auto card = std::make_unique<DialogCard>("quicken-import-result", dark, 460,
                                             behind ? "dialog-warning-symbolic" : "emblem-ok-symbolic",
                                             "Quicken Data Imported", behind ? std::optional(kAmber) : std::nullopt,
                                             behind ? kAmber : colours::green);
    const std::string saved = std::to_string(result.saved);
    card->addText("Successfully imported " + saved + " Quicken transactions directly into the ledger for \"" +
                      targetAccountName + "\".",
                  "quicken-import-result-text");
    card->addText("Target Ledger Account: " + targetAccountName, "quicken-import-result-account", true);
    card->addText("Total Journal Entries Saved: " + saved, "quicken-import-result-saved", true);
    if (result.alreadyStored > 0)
        card->addText("Already in the ledger (skipped): " + std::to_string(result.alreadyStored),
                      "quicken-import-result-skipped", true);
    if (result.unreadable > 0)
        card->addText("Unreadable rows (not imported): " + std::to_string(result.unreadable),
                      "quicken-import-result-unreadable", true);
    if (behind) card->addText(*result.ledgerBehind, "quicken-import-result-ledger");
    // The button's handler needs the card after the unique_ptr has been handed on; a raw pointer
    // holds because the button is part of the card and goes with it.
    DialogCard* raw = card.get();
    card->addButton("Done", "quicken-import-done", "primary").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw); });
    });
    card->show_all();
    return card;
}

std::unique_ptr<Gtk::Widget> makeQuickenImportDialog(std::int64_t targetAccountId, std::string targetAccountName,
                                                     ProviderScope& scope) {
    auto* dialog = Gtk::manage(new QuickenImportDialog(targetAccountId, std::move(targetAccountName), scope));
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Import Quicken Data (QIF / QXF)");
    return panel;
}

// Leaves Cancel, the header's close button and the end of an import to take the dialog down; the
// two buttons work only while no import runs.
void showQuickenImportDialog(ModalHost& host, std::int64_t targetAccountId, std::string targetAccountName,
                             ProviderScope& scope) {
    // No tap outside closes it: an import under way must not lose its dialog by a stray click.
    host.present(makeQuickenImportDialog(targetAccountId, std::move(targetAccountName), scope),
                 ModalOptions{false, "quicken-import"});
}

}  // namespace kebro::intake
