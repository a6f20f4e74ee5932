/*
 * Shows statement rows in a table where they are ticked, linked to accounts and then committed.
 * The rows and choices live in a shared ImportPreviewDialogState: clicks change the state, its
 * changed signal runs render(), and the table's cells read the state again as they are drawn. An
 * import runs as a coroutine that shares the state and may outlive the dialog, so it asks an Alive
 * watch before touching any widget. The linked account's id travels back through the modal host to
 * whoever awaits showImportPreviewDialog().
 */
#include "intake/import_preview_dialog.h"

#include <algorithm>
#include <any>

#include "platform/format.h"
#include "platform/log.h"
#include "widgets/colour.h"
#include "widgets/dollar_format.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

// Labels the guarded handlers, the style sheet and the started import task.
constexpr const char* kClass = "ImportPreviewDialog";
// The status of a ticked row whose statement id the books already hold: the commit leaves it as is.
constexpr const char* kInBooksStatus = "IN BOOKS";
// These two colour the closing message shown over the host; the table and labels take theirs from
// stagingPalette().
constexpr Rgb kGreen{0x10, 0xB9, 0x81};
constexpr Rgb kAmber{0xF5, 0x9E, 0x0B};

// The sheet of the dialog in both themes; the card carries "light" or "dark".
std::string stagingCss() {
    // Layout rules come first and hold for both themes; the loop adds the colours once per theme,
    // so one installed sheet serves a light and a dark card alike.
    std::string css = R"css(
.kebro-staging-badge { border-radius: 10px; padding: 2px 10px; font-weight: bold; }
.kebro-staging-posting { font-weight: bold; }
.kebro-staging-box { border: 1px solid alpha(#94A3B8, 0.4); border-radius: 10px; padding: 8px 12px; }
.kebro-staging-caption { font-weight: bold; font-size: small; }
.kebro-staging-notice { font-weight: bold; }
button.kebro-staging-small { padding: 2px 8px; min-height: 0; }
)css";
    for (const bool dark : {false, true}) {
        const StagingPalette& p = stagingPalette(dark);
        // The trailing blank makes a descendant selector. Without it the class names appended
        // below would have to sit on the card itself, and the rules would miss the widgets inside.
        const std::string card = dark ? "#import-preview-dialog.dark " : "#import-preview-dialog.light ";
        const Rgb tint = lerp(p.card, p.duplicate, kStagingBadgeTint);
        css += card + "treeview.view { background-color: " + toHex(p.card) + "; color: " + toHex(p.text) + "; }\n";
        css += card + ".kebro-staging-caption { color: " + toHex(p.caption) + "; }\n";
        css += card + ".kebro-staging-badge { color: " + toHex(p.duplicate) + "; background-color: " + toHex(tint) + "; }\n";
        css += card + ".kebro-staging-notice { color: " + toHex(p.duplicate) + "; }\n";
        css += card + ".kebro-staging-posting { color: " + toHex(p.ready) + "; }\n";
        css += card + ".kebro-staging-error { color: " + toHex(p.unreadable) + "; }\n";
    }
    return css;
}

}  // namespace

// The palettes are function-level statics, so the returned reference holds for the whole run.
// buildTable() relies on this: its cell functions keep the address.
const StagingPalette& stagingPalette(bool dark) {
    // The hues of the light theme deepened, and of the dark theme lightened, until they read.
    static const StagingPalette light{
        .card = {0xFF, 0xFF, 0xFF},
        .text = {0x1E, 0x29, 0x3B},
        .caption = {0x47, 0x55, 0x69},
        .ready = {0x04, 0x78, 0x57},
        .duplicate = {0x92, 0x40, 0x0E},
        .unreadable = {0xB9, 0x1C, 0x1C},
    };
    static const StagingPalette darkPalette{
        .card = {0x0B, 0x0F, 0x19},
        .text = {0xE2, 0xE8, 0xF0},
        .caption = {0x94, 0xA3, 0xB8},
        .ready = {0x34, 0xD3, 0x99},
        .duplicate = {0xFB, 0xBF, 0x24},
        .unreadable = {0xF8, 0x71, 0x71},
    };
    return dark ? darkPalette : light;
}

namespace {

Gtk::Label* caption(const std::string& text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->get_style_context()->add_class("kebro-staging-caption");
    label->set_xalign(0);
    return label;
}

// The state is held by shared_ptr, so the commit can finish after the dialog is gone. `view` and
// `committing` point into the dialog and may be used only after `shown` has been checked following
// the await.
Task<void> runImportCommit(ImportPreviewDialog* view, std::shared_ptr<ImportPreviewDialogState> state,
                           Alive::Watch shown, ModalHost* host, bool* committing) {
    Task<std::optional<ImportCommitResult>> commit = commitImportPreview(state, shown);
    const std::optional<ImportCommitResult> result = co_await commit;
    // The dialog may have been closed by the scrim meanwhile: the rows are written, nothing shows.
    if (!shown) co_return;
    *committing = false;
    // Without a result the dialog stays open. The flag is already cleared by now, so the import
    // can be started again.
    if (!result) co_return;
    // A ledger that fell behind is a warning, shown long enough to be read.
    if (host) {
        const bool warn = result->ledgerBehind.has_value();
        host->showMessage(importSuccessMessage(*result), warn ? kAmber : kGreen, warn ? 8000 : 4000);
    }
    // Closing comes last, because the view must not be used afterwards. The account id is the
    // answer that showImportPreviewDialog() returns.
    ModalHost::closeDialogOf(*view, std::any(result->accountId));
}

}  // namespace

// The order of the steps matters. The parts are built and filled first, then the state's signal is
// connected, then everything is shown, and render() comes last to hide what the current state does
// not call for.
ImportPreviewDialog::ImportPreviewDialog(std::shared_ptr<ImportPreviewDialogState> state, bool isDark)
    : DialogCard("import-preview-dialog", isDark, 920, "", ""), state_(std::move(state)), dark_(isDark) {
    installScreenStyle(stagingCss(), kClass);
    get_accessible()->set_name("Import Journal Staging & Account Linking");
    buildHeader();

    // Progress while posting.
    auto* progressLine = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    progressText_.set_xalign(0);
    progressLine->pack_start(progressText_, true, true);
    progressLine->pack_end(progressPercent_, false, false);
    nameWidget(progressText_, "import-preview-progress");
    progressBox_.pack_start(*progressLine, false, false);
    progressBox_.pack_start(progressBar_, false, false);
    body().pack_start(progressBox_, false, false);

    // Default linked account.
    auto* defaultBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    defaultBox->get_style_context()->add_class("kebro-staging-box");
    defaultBox->pack_start(*caption("DEFAULT LINKED ACCOUNT:"), false, false);
    defaultBox->pack_start(defaultPicker_, true, true);
    nameWidget(defaultPicker_, "import-preview-default-account", "Default Linked Account");
    body().pack_start(*defaultBox, false, false);
    // Filled before the changed handler is connected, so the first selection is not reported back
    // to the state as a choice.
    fillDefaultPicker();

    // A file of several statements says so (its rows show theirs), as does one naming an unknown account.
    statementNotice_.set_xalign(0);
    statementNotice_.set_line_wrap(true);
    statementNotice_.set_text(state_->statementNotice());
    statementNotice_.get_style_context()->add_class("kebro-staging-notice");
    nameWidget(statementNotice_, "import-preview-statements");
    body().pack_start(statementNotice_, false, false);
    defaultPicker_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            // render() and fillDefaultPicker() move the selection themselves; without this check
            // their own update would be taken for the user's choice.
            if (rendering_) return;
            const int active = defaultPicker_.get_active_row_number();
            const auto entries = state_->pickerEntries(state_->defaultAccountId());
            // The combo holds text alone, so the chosen position is looked up in pickerEntries(),
            // whose order must match the one used to fill it. The position is -1 when nothing is
            // chosen, hence the test before the cast.
            if (active >= 0 && static_cast<std::size_t>(active) < entries.size())
                state_->setDefaultAccountId(entries[static_cast<std::size_t>(active)].account.id);
        });
    });

    // Selection bar.
    auto* selectionBar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    selectionLabel_.set_xalign(0);
    nameWidget(selectionLabel_, "import-preview-selection");
    selectionBar->pack_start(selectionLabel_, false, false);
    unchangedLabel_.set_xalign(0);
    unchangedLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    unchangedLabel_.get_style_context()->add_class("kebro-staging-notice");
    nameWidget(unchangedLabel_, "import-preview-unchanged");
    // Keeps show_all() from revealing the label; render() shows it when ticked rows would be left
    // unchanged and no posting is running.
    unchangedLabel_.set_no_show_all(true);
    selectionBar->pack_start(unchangedLabel_, true, true);
    const std::pair<Gtk::Button*, std::pair<const char*, const char*>> smallButtons[] = {
        {&selectAll_, {"Select All", "import-preview-select-all"}},
        {&newOnly_, {"New Records Only", "import-preview-new-only"}},
        {&deselectAll_, {"Deselect All", "import-preview-deselect-all"}}};
    for (const auto& [button, texts] : smallButtons) {
        button->set_label(texts.first);
        button->get_style_context()->add_class("kebro-staging-small");
        nameWidget(*button, texts.second);
        selectionBar->pack_start(*button, false, false);
    }
    // The three buttons touch no widget: they change the ticks in the state, and the table and
    // counts follow through render().
    selectAll_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->selectAll(); }); });
    newOnly_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->newRecordsOnly(); }); });
    deselectAll_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->deselectAll(); }); });
    body().pack_start(*selectionBar, false, false);

    buildTable();

    errorLabel_.set_xalign(0);
    errorLabel_.set_line_wrap(true);
    errorLabel_.get_style_context()->add_class("kebro-staging-error");
    nameWidget(errorLabel_, "import-preview-error");
    body().pack_start(errorLabel_, false, false);

    // render() dereferences both button pointers, so they have to be set before the state's signal
    // is connected and before the first render().
    cancelButton_ = &addButton("Cancel", "import-preview-cancel");
    importButton_ = &addButton("Import & Link Selected", "import-preview-import", "primary", "object-select-symbolic");
    cancelButton_->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            // Cancel does nothing during a posting. The button is also made insensitive then; this
            // check holds even if a click still gets through.
            if (!state_->isPosting()) ModalHost::closeDialogOf(*this);
        });
    });
    importButton_->signal_clicked().connect([this] { guarded(kClass, [this] { importSelected(); }); });

    // The connection is kept because the state can outlive the dialog, and the destructor has to
    // cut it.
    stateWatch_ = state_->signalChanged().connect([this] { guarded(kClass, [this] { render(); }); });
    // This must run before the flags below are set. show_all() skips a widget marked no-show-all
    // together with its children, so progressBox_ would later appear with its text and bar still
    // hidden.
    show_all();
    // Parts that come and go with the state: an enclosing show_all must leave them as render() set them.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&duplicateBadge_, &duplicateButton_, &postingLabel_,
                                                               &progressBox_, &errorLabel_, &statementNotice_})
        w->set_no_show_all(true);
    // Set once here, as the notice text is filled in the constructor and render() leaves this
    // label alone.
    statementNotice_.set_visible(!state_->statementNotice().empty());
    render();
}

// A running commit still holds the state and may signal changes, so the connection is cut first.
// Revoking alive_ then turns the commit's watch false, and runImportCommit() returns without using
// the dialog.
ImportPreviewDialog::~ImportPreviewDialog() {
    stateWatch_.disconnect();
    alive_.revoke();
}

// The whole row is wrapped in a PanelDragHandle, which makes the header the part the panel is
// moved by. The duplicate and posting parts are created here but shown or hidden by render().
void ImportPreviewDialog::buildHeader() {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("document-save-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<b><big>Import Journal Staging &amp; Account Linking</big></b>");
    title->set_xalign(0);
    row->pack_start(*icon, false, false);
    row->pack_start(*title, true, true);
    duplicateBadge_.get_style_context()->add_class("kebro-staging-badge");
    nameWidget(duplicateBadge_, "import-preview-duplicates");
    duplicateButton_.get_style_context()->add_class("kebro-staging-small");
    nameWidget(duplicateButton_, "import-preview-toggle-duplicates");
    duplicateButton_.signal_clicked().connect([this] { guarded(kClass, [this] { state_->toggleDuplicates(); }); });
    postingLabel_.set_text("● POSTING JOURNALS ACTIVE");
    postingLabel_.get_style_context()->add_class("kebro-staging-posting");
    // pack_end() fills from the right, so the posting label stands outermost, with the button and
    // then the badge to its left.
    row->pack_end(postingLabel_, false, false);
    row->pack_end(duplicateButton_, false, false);
    row->pack_end(duplicateBadge_, false, false);
    auto* handle = Gtk::manage(new PanelDragHandle(*row));
    body().pack_start(*handle, false, false);
}

// The list store holds nothing but each row's index; text, ticks and colours are fetched from the
// state whenever a cell is drawn. A change to a row therefore needs a redraw, not a model update.
// The number and order of the state's rows must stay as they are here, or the stored indexes would
// point at other rows.
void ImportPreviewDialog::buildTable() {
    columns_.add(indexColumn_);
    store_ = Gtk::ListStore::create(columns_);
    const StatementRows& rows = state_->rows();
    for (std::size_t i = 0; i < rows.size(); ++i) (*store_->append())[indexColumn_] = static_cast<unsigned int>(i);

    // The text has to be added first: the combo renderer below names its text column by the number
    // 0.
    choiceColumns_.add(choiceText_);
    choiceColumns_.add(choiceId_);
    accountChoices_ = Gtk::ListStore::create(choiceColumns_);
    for (const auto& entry : state_->pickerEntries(state_->defaultAccountId())) {
        auto it = accountChoices_->append();
        (*it)[choiceText_] = entry.account.name;
        (*it)[choiceId_] = entry.account.id;
    }

    table_.set_model(store_);
    // Spares GTK from measuring each row, which counts with large statements. In return every
    // column must have fixed sizing, which addColumn() sets before it appends one.
    table_.set_fixed_height_mode(true);
    table_.set_headers_visible(true);
    nameWidget(table_, "import-preview-table");
    // An unreadable row tells why under the pointer.
    table_.set_has_tooltip(true);
    table_.signal_query_tooltip().connect(
        [this](int x, int y, bool keyboard, const Glib::RefPtr<Gtk::Tooltip>& tooltip) {
            Gtk::TreeModel::iterator it;
            // Translates the pointer position, or the cursor row for a keyboard tooltip, into a
            // row. Answering false here, or for a readable row, shows no tooltip.
            if (!table_.get_tooltip_context_iter(x, y, keyboard, it)) return false;
            const StatementTransaction& row = state_->rows()[rowIndex(it)];
            if (!row.unreadable) return false;
            tooltip->set_text(unreadableRowText(*row.unreadable));
            // Ties the tooltip to the row, so it belongs to that row's area and not to the whole
            // table.
            table_.set_tooltip_row(tooltip, store_->get_path(it));
            return true;
        },
        false);

    // Takes a column made with new and hands it to the table, which frees it; callers must not
    // delete or reuse it.
    auto addColumn = [this](Gtk::TreeViewColumn* column, int width, bool expand) {
        column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
        column->set_fixed_width(width);
        column->set_expand(expand);
        table_.append_column(*Gtk::manage(column));
    };

    // Tick, with the three-state box in its header.
    auto* tick = Gtk::manage(new Gtk::CellRendererToggle());
    auto* tickColumn = new Gtk::TreeViewColumn();
    tickColumn->pack_start(*tick, false);
    // One renderer draws all rows, so its property has to be set anew for each row it is asked
    // about.
    tickColumn->set_cell_data_func(*tick, [this, tick](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        tick->property_active() = state_->rows()[rowIndex(it)].isSelected;
    });
    // The renderer does not flip anything itself: the handler finds the row by its path and stores
    // the opposite of its present tick in the state.
    tick->signal_toggled().connect([this](const Glib::ustring& path) {
        guarded(kClass, [this, &path] {
            const std::size_t i = rowIndex(store_->get_iter(path));
            state_->setRowSelected(i, !state_->rows()[i].isSelected);
        });
    });
    // A widget placed in a column header has to be shown by itself; otherwise the header would
    // stay empty.
    headerTick_.show();
    tickColumn->set_widget(headerTick_);
    tickColumn->set_clickable(true);
    // The header click is taken from the column, and the box merely displays the state. A ticked
    // header clears; a clear or mixed one ticks, so two clicks from mixed lead to clear.
    tickColumn->signal_clicked().connect([this] {
        guarded(kClass, [this] {
            state_->setHeaderTick(state_->headerTick() == HeaderTick::ticked ? HeaderTick::clear : HeaderTick::ticked);
        });
    });
    addColumn(tickColumn, 40, false);

    // Builds one ellipsized text column whose content comes from `fill`. The function is copied
    // into the cell callback, because it runs long after buildTable() has returned.
    auto textColumn = [this, &addColumn](const char* title, int width, bool expand, float xalign,
                                         std::function<void(Gtk::CellRendererText&, const StatementTransaction&,
                                                            std::size_t)> fill) {
        auto* cell = Gtk::manage(new Gtk::CellRendererText());
        cell->property_xalign() = xalign;
        cell->property_ellipsize() = Pango::ELLIPSIZE_END;
        auto* column = new Gtk::TreeViewColumn(title);
        column->pack_start(*cell, true);
        column->set_alignment(xalign);
        column->set_cell_data_func(*cell, [this, cell, fill](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
            const std::size_t i = rowIndex(it);
            fill(*cell, state_->rows()[i], i);
        });
        addColumn(column, width, expand);
    };
    textColumn("DATE", 85, false, 0.0f, [](Gtk::CellRendererText& c, const StatementTransaction& r, std::size_t) {
        // When the date could not be read, the text from the statement is shown in its place. A
        // row that is unreadable for its amount alone still shows its formatted date, and the
        // amount column works the same way.
        if (r.unreadable && r.unreadable->date)
            c.property_text() = *r.unreadable->date;
        else
            c.property_text() = format::formatDateTime(sql::toUnixSeconds(r.date), "yyyy-MM-dd");
    });
    textColumn("PAYEE / MERCHANT", 170, true, 0.0f, [](Gtk::CellRendererText& c, const StatementTransaction& r,
                                                         std::size_t) { c.property_text() = r.payee; });
    // Decided once, while the table is built; with a single statement the column does not exist at
    // all.
    if (state_->holdsSeveralStatements()) {
        textColumn("STATEMENT", 170, false, 0.0f, [this](Gtk::CellRendererText& c, const StatementTransaction&,
                                                         std::size_t i) { c.property_text() = state_->rowStatement(i); });
    }

    auto* link = Gtk::manage(new Gtk::CellRendererCombo());
    link->property_model() = accountChoices_;
    // Column 0 of accountChoices_ is the account name. With no entry field, a link can be chosen
    // from the list but not typed.
    link->property_text_column() = 0;
    link->property_has_entry() = false;
    link->property_editable() = true;
    link->property_ellipsize() = Pango::ELLIPSIZE_END;
    auto* linkColumn = new Gtk::TreeViewColumn("LINKED ACCOUNT");
    linkColumn->pack_start(*link, true);
    linkColumn->set_cell_data_func(*link, [this, link](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        link->property_text() = state_->linkedAccountName(rowIndex(it));
    });
    // `path` names the row in the table, while `choice` points into accountChoices_. They belong
    // to different models, so only the path may go through rowIndex().
    link->signal_changed().connect([this](const Glib::ustring& path, const Gtk::TreeModel::iterator& choice) {
        guarded(kClass, [this, &path, &choice] {
            const gint64 id = (*choice)[choiceId_];
            state_->setRowLink(rowIndex(store_->get_iter(path)), id);
        });
    });
    addColumn(linkColumn, 170, true);

    textColumn("MEMO", 150, true, 0.0f, [](Gtk::CellRendererText& c, const StatementTransaction& r, std::size_t) {
        c.property_text() = r.memo.value_or("");
    });
    const StagingPalette* palette = &stagingPalette(dark_);
    textColumn("AMOUNT", 95, false, 1.0f, [palette](Gtk::CellRendererText& c, const StatementTransaction& r, std::size_t) {
        if (r.unreadable && r.unreadable->amount)
            c.property_text() = *r.unreadable->amount;
        else
            c.property_text() = createDollarFormat().formatCents(r.amountCents);
        // Money in is drawn in the ready colour. The other branch must switch the colour off,
        // because the shared renderer would otherwise carry it over from the row drawn before.
        if (r.amountCents > 0 && !r.unreadable)
            c.property_foreground() = toHex(palette->ready);
        else
            c.property_foreground_set() = false;
    });
    // As wide as the widest status in the table's own font, so that none is cut.
    int statusWidth = 0;
    // Any status the cell function below can write belongs in this list; one left out could be
    // wider than the column and end in an ellipsis.
    for (const char* status : {"READY", "DUPLICATE", "UNREADABLE", kInBooksStatus}) {
        int width = 0, height = 0;
        table_.create_pango_layout(status)->get_pixel_size(width, height);
        statusWidth = std::max(statusWidth, width);
    }
    // 24 pixels are added to the widest text, with 110 as the least: a widest status of 80 pixels
    // gives 110, one of 100 gives 124.
    textColumn("STATUS", std::max(110, statusWidth + 24), false, 0.5f,
               [this, palette](Gtk::CellRendererText& c, const StatementTransaction& r, std::size_t index) {
                   // A ticked row the commit will not write says so, whatever its duplicate mark.
                   const bool unchanged = state_->leftUnchanged(index);
                   // The first match wins: unreadable, then already in the books, then duplicate,
                   // then ready. The colour below follows the same order, with the middle two
                   // sharing one.
                   c.property_text() = r.unreadable ? "UNREADABLE"
                                       : unchanged  ? kInBooksStatus
                                                    : (r.isDuplicate ? "DUPLICATE" : "READY");
                   c.property_foreground() = toHex(r.unreadable ? palette->unreadable
                                                   : (unchanged || r.isDuplicate) ? palette->duplicate
                                                                                  : palette->ready);
               });

    scroller_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    // Asks for a height of 380 pixels and leaves the width to the layout; longer tables scroll
    // inside it.
    scroller_.set_size_request(-1, 380);
    scroller_.add(table_);
    body().pack_start(scroller_, true, true);
}

// Expects a valid iterator of store_. The index it reads is the key to the state's rows, used by
// the cell functions and the edit handlers alike.
std::size_t ImportPreviewDialog::rowIndex(const Gtk::TreeModel::iterator& it) const {
    return static_cast<std::size_t>((*it)[indexColumn_]);
}

// Emptying the combo and selecting an entry both emit its changed signal, so rendering_ is held
// for the whole refill.
void ImportPreviewDialog::fillDefaultPicker() {
    rendering_ = true;
    defaultPicker_.remove_all();
    for (const auto& entry : state_->pickerEntries(state_->defaultAccountId())) defaultPicker_.append(accountEntryText(entry));
    defaultPicker_.set_active(static_cast<int>(state_->pickerIndex(state_->defaultAccountId())));
    rendering_ = false;
}

// Copies the state into the widgets and never the other way round. It sets everything it governs
// on each run, so it can be called after any change without knowing what changed. rendering_ stays
// set meanwhile to silence the default account handler.
void ImportPreviewDialog::render() {
    const ImportPreviewDialogState& s = *state_;
    const bool posting = s.isPosting();
    rendering_ = true;

    const std::size_t duplicates = s.duplicateCount();
    duplicateBadge_.set_visible(!posting && duplicates > 0);
    duplicateButton_.set_visible(!posting && duplicates > 0);
    duplicateBadge_.set_text(std::to_string(duplicates) + " Flagged Duplicates");
    // With at least one duplicate ticked the button offers to untick them, and otherwise to tick
    // them.
    duplicateButton_.set_label(s.tickedDuplicateCount() > 0 ? "Deselect Duplicates" : "Select Duplicates to Re-Import");
    postingLabel_.set_visible(posting);

    progressBox_.set_visible(posting);
    progressText_.set_text(s.progressText());
    progressPercent_.set_text(std::to_string(s.progressPercent()) + "%");
    // Without a total there is nothing to divide by, so the bar just pulses. Otherwise 400 posted
    // of 1000 gives a fraction of 0.4.
    if (s.totalCount() < 1)
        progressBar_.pulse();
    else
        progressBar_.set_fraction(static_cast<double>(s.postedCount()) / static_cast<double>(s.totalCount()));

    // The selection is moved only when it differs from the state, which saves the combo a needless
    // change on every render.
    if (defaultPicker_.get_active_row_number() != static_cast<int>(s.pickerIndex(s.defaultAccountId())))
        defaultPicker_.set_active(static_cast<int>(s.pickerIndex(s.defaultAccountId())));
    selectionLabel_.set_text(std::to_string(s.tickedCount()) + " of " + std::to_string(s.rows().size()) + " Selected");
    unchangedLabel_.set_text(s.unchangedNotice());
    unchangedLabel_.set_visible(!posting && s.unchangedCount() > 0);
    const HeaderTick header = s.headerTick();
    // A check button keeps its mixed look apart from its tick, so both are set: mixed shows as
    // inconsistent and not active.
    headerTick_.set_inconsistent(header == HeaderTick::mixed);
    headerTick_.set_active(header == HeaderTick::ticked);

    // Locks every control that could alter ticks, links or the default account while the rows are
    // being posted.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&duplicateButton_, &defaultPicker_, &selectAll_, &newOnly_,
                                                               &deselectAll_, &table_, cancelButton_, importButton_})
        w->set_sensitive(!posting);
    importButton_->set_label(posting ? "Importing..." : "Import & Link Selected");
    errorLabel_.set_visible(s.errorText().has_value());
    errorLabel_.set_text(s.errorText().value_or(""));
    // The store's contents have not changed, so GTK does not know that the cells are stale; this
    // has the visible ones ask the state again.
    table_.queue_draw();
    rendering_ = false;
}

// Two guards against a second import: committing_ covers the whole run of this dialog's task, and
// isPosting() covers a posting that the state itself reports.
void ImportPreviewDialog::importSelected() {
    if (committing_ || state_->isPosting()) return;
    // Set before start(), so that a task which ends at once clears the flag after it was set and
    // not before.
    committing_ = true;
    start(runImportCommit(this, state_, alive_.watch(), ModalHost::of(*this), &committing_), kClass);
}

// The dialog is managed and belongs to the panel, so the caller owns both through the returned
// pointer. show_all() here leaves the parts hidden by render() as they are, thanks to their
// no-show-all flags.
std::unique_ptr<Gtk::Widget> makeImportPreviewDialog(std::shared_ptr<ImportPreviewDialogState> state, bool isDark) {
    auto* dialog = Gtk::manage(new ImportPreviewDialog(std::move(state), isDark));
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Import Journal Staging & Account Linking");
    panel->show_all();
    return panel;
}

Task<std::optional<std::int64_t>> showImportPreviewDialog(ModalHost* host, std::shared_ptr<StatementRows> rows,
                                                          std::vector<store::AccountWithBalance> accounts,
                                                          std::optional<std::int64_t> initialAccountId, bool isDark,
                                                          ImportPostingServices services) {
    // The state is shared between this coroutine, the dialog and a running commit, so whichever
    // ends last releases it.
    auto state = std::make_shared<ImportPreviewDialogState>(std::move(rows), std::move(accounts), initialAccountId,
                                                            std::move(services));
    std::unique_ptr<Gtk::Widget> dialog = makeImportPreviewDialog(state, isDark);
    Task<std::optional<std::int64_t>> shown = showDialog<std::int64_t>(*host, std::move(dialog), ModalOptions{true, "import-preview"});
    // Waits until the dialog closes. A finished import answers with its account id; Cancel closes
    // the dialog without one.
    co_return co_await shown;
}

}  // namespace kebro::intake
