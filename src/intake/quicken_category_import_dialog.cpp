/*
 * Shows the dialog that imports a category list from a file, and the result card that follows it.
 * A file arrives through the browse button or a drop; both hand the work to the state object,
 * whose change signal leads to render(), which redraws the drop zone, the spinner and the error
 * box from that state. When the state reports an import, its callback reaches finish(), which
 * closes this dialog and presents the summary on the same modal host. The two text helpers shorten
 * long lists for that summary.
 */
#include "intake/quicken_category_import_dialog.h"

#include <utility>

#include "intake/import_dialog_kit.h"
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

constexpr const char* kClass = "QuickenCategoryImportDialog";

// The "light" and "dark" classes on the card are swapped by the constructor's theme handler, and
// "dragging" on the zone by render(). A class renamed here has to be renamed there too, or the
// rule silently stops applying.
constexpr const char* kCss = R"css(
.kebro-qci-card { padding: 20px; border-radius: 16px; }
.kebro-qci-card.light { background-color: #FFFFFF; color: #1E293B; }
.kebro-qci-card.dark { background-color: #0B0F19; color: #E2E8F0; }
.kebro-qci-muted { color: #64748B; }
.kebro-qci-card.dark .kebro-qci-muted { color: #94A3B8; }
.kebro-qci-zone { border-radius: 12px; border: 1.5px dashed alpha(#64748B, 0.5); transition: all 200ms ease-in-out; }
.kebro-qci-zone.dragging { border: 2px dashed #10B981; background-color: alpha(#10B981, 0.12); }
.kebro-qci-active { color: #10B981; font-weight: bold; letter-spacing: 1px; }
.kebro-qci-error { border-radius: 8px; padding: 10px; background-color: alpha(#EF4444, 0.12); color: #EF4444; }
button.kebro-qci-browse { background-image: none; background-color: #10B981; color: #FFFFFF; border: none;
                          border-radius: 8px; padding: 8px 14px; }
)css";

Gtk::Label* mutedLabel(const std::string& text) {
    auto* label = Gtk::manage(new Gtk::Label(text));
    label->get_style_context()->add_class("kebro-qci-muted");
    return label;
}

}  // namespace

// Joins at most six names with commas and marks a cut with dots: seven names give the first six
// followed by "...", while exactly six give no dots. An empty list gives an empty text.
std::string sampleNamesLine(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 6; ++i) out += (i ? ", " : "") + names[i];
    if (names.size() > 6) out += "...";
    return out;
}

// Lists at most ten line numbers and counts the rest: for 12 lines it prints the first ten and
// then " and 2 more". The subtraction is reached only above ten, so the unsigned size cannot wrap
// around.
std::string linesNotReadText(const std::vector<std::size_t>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size() && i < 10; ++i) out += (i ? ", " : "") + std::to_string(lines[i]);
    if (lines.size() > 10) out += " and " + std::to_string(lines.size() - 10) + " more";
    return out;
}

// Builds the card from the summary alone, without touching the books. The two "added" counts
// appear even when they are zero; the lines for stored categories, unread lines and samples appear
// only when there is something to tell.
std::unique_ptr<Gtk::Widget> buildCategoryImportResultDialog(bool dark, const std::string& fileName,
                                                             const CategoryImportSummary& summary) {
    auto card = std::make_unique<DialogCard>("category-import-result", dark, 440, "emblem-ok-symbolic",
                                             "Quicken Chart of Accounts Imported", std::nullopt, colours::green);
    card->addText("Successfully processed \"" + fileName + "\":", "category-import-result-file");
    card->addText("• Parent Categories Added: " + std::to_string(summary.parentsAdded), "category-import-parents");
    card->addText("• Subcategories Linked: " + std::to_string(summary.subcategoriesLinked), "category-import-subs");
    if (summary.alreadyStored > 0)
        card->addText("• Already in the books: " + std::to_string(summary.alreadyStored), "category-import-known");
    if (!summary.linesNotRead.empty())
        card->addText("• Lines not read (nested deeper than " + std::to_string(kMaxCategoryDepth) +
                          " levels): " + linesNotReadText(summary.linesNotRead),
                      "category-import-not-read");
    if (!summary.sampleNames.empty()) {
        card->addText("Sample Categories:", "category-import-samples-caption");
        Gtk::Label& samples = card->addText(sampleNamesLine(summary.sampleNames), "category-import-samples");
        // The names are data and may hold characters such as "&" or "<", which Pango would take
        // for markup; escaping them first keeps a name like "Food & Drink" readable inside the
        // italic tags.
        samples.set_markup("<i>" + escapeMarkup(sampleNamesLine(summary.sampleNames)) + "</i>");
    }
    // Ownership leaves with the returned unique_ptr, so the button's handler keeps a plain
    // pointer; moving the unique_ptr does not change the card's address.
    DialogCard* raw = card.get();
    card->addButton("Done", "category-import-done", "primary").signal_clicked().connect([raw] {
        guarded(kClass, [raw] { ModalHost::closeDialogOf(*raw); });
    });
    card->show_all();
    return card;
}

// The callbacks given to the state hold this dialog and the scope by reference, so the scope must
// outlive the dialog. The database is looked up when the callback runs, not when the dialog is
// built.
QuickenCategoryImportDialog::QuickenCategoryImportDialog(ProviderScope& scope)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14),
      scope_(scope),
      state_(CategoryImportUi{
          [&scope]() -> store::BooksDatabase& { return scope.read(store::databaseProvider); },
          [this]() {
              // The filter is wider than the screen text, which speaks of .csv: tab-separated,
              // JSON and plain text files can be picked too.
              std::vector<FileFilter> filters{{"Category lists", {"*.csv", "*.tsv", "*.json", "*.txt"}}};
              return pickFile(this, "Select Quicken Category File", std::move(filters));
          },
          [this](const std::string& fileName, const CategoryImportSummary& summary) { finish(fileName, summary); }}) {
    installScreenStyle(kCss, kClass);
    nameWidget(*this, "quicken-category-import-dialog");
    get_style_context()->add_class("kebro-dialog");
    get_style_context()->add_class("kebro-qci-card");
    set_size_request(500, -1);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    buildHeader();
    buildDropZone();

    errorBox_.get_style_context()->add_class("kebro-qci-error");
    auto* errorIcon = Gtk::manage(new Gtk::Image());
    errorIcon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    errorBox_.pack_start(*errorIcon, false, false);
    errorLabel_.set_line_wrap(true);
    errorLabel_.set_max_width_chars(52);
    errorLabel_.set_xalign(0.0f);
    nameWidget(errorLabel_, "category-import-error");
    errorBox_.pack_start(errorLabel_, true, true);
    pack_start(errorBox_, false, false);

    // The order matters: the icon and label inside the error box have to be shown before the box
    // is flagged, because GTK's show_all skips a flagged widget and its children. Afterwards a
    // show_all from outside cannot reveal an empty error box; render() alone decides with
    // set_visible.
    show_all_children();
    errorBox_.set_no_show_all(true);
    // Removes the opposite class before adding its own, so the card never carries both themes
    // after a switch.
    const auto applyTheme = [this](bool dark) {
        auto style = get_style_context();
        style->remove_class(dark ? "light" : "dark");
        style->add_class(dark ? "dark" : "light");
    };
    applyTheme(scope_.read(darkModeProvider));
    darkWatch_ = scope_.watch(darkModeProvider, [applyTheme](const bool& dark) { applyTheme(dark); });
    // Later changes of the state come through this signal; the direct call after it draws the
    // starting state.
    stateWatch_ = state_.changed().connect([this] { render(); });
    render();
}

// Both watches call back into this object, so they are cut here, before the members they use are
// destroyed. The state is disposed first, while the dialog is still whole.
QuickenCategoryImportDialog::~QuickenCategoryImportDialog() {
    state_.dispose();
    stateWatch_.disconnect();
    darkWatch_.disconnect();
}

void QuickenCategoryImportDialog::buildHeader() {
    auto* close = Gtk::manage(new Gtk::Button());
    fillImportDialogHeader(headerRow_, "x-office-spreadsheet-symbolic", "Import Quicken Category CSV",
                           "category-import-title", "Drag & drop or browse your Quicken category file",
                           "kebro-qci-muted", *close, "category-import-close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    header_ = std::make_unique<PanelDragHandle>(headerRow_);
    pack_start(*header_, false, false);
}

void QuickenCategoryImportDialog::buildDropZone() {
    zoneIcon_.set_pixel_size(40);
    idle_.pack_start(zoneIcon_, false, false);
    zoneTitle_.set_markup("<b>Drag &amp; Drop Quicken Category CSV File</b>");
    nameWidget(zoneTitle_, "category-import-zone-title");
    idle_.pack_start(zoneTitle_, false, false);
    idle_.pack_start(*mutedLabel("Supports .csv exported from Quicken"), false, false);
    browse_.set_label("Browse CSV File");
    browse_.set_halign(Gtk::ALIGN_CENTER);
    browse_.get_style_context()->add_class("kebro-qci-browse");
    nameWidget(browse_, "category-import-browse");
    browse_.signal_clicked().connect([this] { guarded(kClass, [this] { start(state_.pickCategoryFile(), kClass); }); });
    idle_.pack_start(browse_, false, false);
    idle_.set_valign(Gtk::ALIGN_CENTER);

    auto* active = Gtk::manage(new Gtk::Label());
    active->set_markup("<span foreground=\"#10B981\">●</span> ENGINE ACTIVE");
    active->get_style_context()->add_class("kebro-qci-active");
    busy_.pack_start(*active, false, false);
    spinner_.set_size_request(28, 28);
    busy_.pack_start(spinner_, false, false);
    busy_.pack_start(*mutedLabel("Parsing Quicken Category Indentation Stack..."), false, false);
    busy_.set_valign(Gtk::ALIGN_CENTER);

    // These page names are the ones render() passes to set_visible_child; they must stay the same
    // in both places.
    zoneContent_.add(idle_, "idle");
    zoneContent_.add(busy_, "busy");
    dropZone_.add(zoneContent_);
    dropZone_.set_size_request(-1, 190);
    // With a window of its own the event box paints the zone's background from the stylesheet.
    dropZone_.set_visible_window(true);
    dropZone_.get_style_context()->add_class("kebro-qci-zone");
    nameWidget(dropZone_, "category-import-drop-zone");
    // Hover is marked only if it is not marked yet, so repeated drag events over the zone do not
    // change the state again. Dropped paths go to the state as a whole list, which decides what to
    // do with them.
    makeFileDropTarget(
        dropZone_, kClass,
        [this] {
            if (!state_.isDragging()) state_.markDropHover();
        },
        [this] { state_.clearDropHover(); },
        [this](std::vector<std::string> paths) { start(state_.onCategoryFileDropped(std::move(paths)), kClass); });
    pack_start(dropZone_, false, false);
}

// Derives every changing widget from the state and remembers nothing itself, so it may run any
// number of times and in any order of state changes.
void QuickenCategoryImportDialog::render() {
    const bool busy = state_.isProcessing();
    zoneContent_.set_visible_child(busy ? "busy" : "idle");
    if (busy)
        spinner_.start();
    else
        spinner_.stop();
    const bool dragging = state_.isDragging();
    auto zone = dropZone_.get_style_context();
    if (dragging)
        zone->add_class("dragging");
    else
        zone->remove_class("dragging");
    zoneIcon_.set_from_icon_name(dragging ? "document-save-symbolic" : "folder-download-symbolic", Gtk::ICON_SIZE_DIALOG);
    zoneTitle_.set_markup(dragging ? "<b>Drop Quicken CSV File Here</b>" : "<b>Drag &amp; Drop Quicken Category CSV File</b>");
    const auto& error = state_.errorText();
    // Set as plain text, so an error message containing "<" or "&" is shown as it is.
    errorLabel_.set_text(error.value_or(""));
    errorBox_.set_visible(error.has_value());
    if (error) errorBox_.show_all();
}

void QuickenCategoryImportDialog::finish(const std::string& fileName, const CategoryImportSummary& summary) {
    // The host and the theme are fetched before closing, since the dialog cannot be relied on
    // afterwards to find either. Without a host the dialog still gets its close call, but no
    // result card is built.
    ModalHost* host = ModalHost::of(*this);
    const bool dark = scope_.read(darkModeProvider);
    ModalHost::closeDialogOf(*this);
    if (host != nullptr)
        host->present(buildCategoryImportResultDialog(dark, fileName, summary), ModalOptions{true, "category-import-result"});
}

// The dialog is a managed widget, so the container it is placed in takes charge of its lifetime;
// the caller owns just the returned panel. The accessible name is set on the panel because that is
// the outer widget.
std::unique_ptr<Gtk::Widget> makeQuickenCategoryImportDialog(ProviderScope& scope) {
    auto* dialog = Gtk::manage(new QuickenCategoryImportDialog(scope));
    dialog->show();
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Import Quicken Category CSV");
    return panel;
}

}  // namespace kebro::intake
