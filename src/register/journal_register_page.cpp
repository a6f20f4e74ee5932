/*
 * Shows one account's journal register as a GTK page and turns clicks, searches, sorts and column
 * drags into state changes, hook calls or a database write. Watched accounts, categories and
 * entries land in sources_, and each delivery ends in rebuild(), which has state_ compute the rows
 * and then refreshes the badge, header, list and widths. The tree's list holds nothing but row
 * numbers; the cell functions look up the row behind a number in rows_ while drawing. Layout
 * changes that an allocation calls for wait for an idle callback, and the destructor disconnects
 * those callbacks together with the watches.
 */
#include "register/journal_register_page.h"

#include <algorithm>
#include <limits>

#include "platform/format.h"
#include "platform/log.h"
#include "platform/sql/condition.h"
#include "store/books_providers.h"
#include "store/companions.h"
#include "widgets/cairo_shapes.h"
#include "widgets/dollar_format.h"
#include "widgets/modal_host.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"
#include "widgets/widget_providers.h"

namespace kebro::journal {
using widgets::nameWidget;

namespace {

constexpr const char* kClass = "JournalRegisterPage";
// The text, chip and pencil renderers share this height, because the tree runs in fixed height
// mode and needs rows of one height.
constexpr int kRowHeight = 44;
constexpr int kHeaderHeight = 38;
// Counted twice over: as the drag handle beside a header cell, and as extra width of the tree
// column below it, so that both stay in line.
constexpr int kHandleWidth = 8;
constexpr int kEditWidth = 40;
constexpr int kGridMargin = 20;
constexpr int kToolbarGap = 12;
std::string hex(widgets::Rgb colour) { return widgets::toHex(colour); }

// The page's sheet: the toolbar and the grid in the light palette, and again under the dark class.
std::string registerCss() {
    std::string css = R"css(
.kebro-register-toolbar { padding: 14px 20px; }
.kebro-register-title { font-weight: bold; font-size: 18px; }
.kebro-register-subtitle { font-size: 12px; }
.kebro-register-badge { font-weight: bold; border-radius: 8px; padding: 8px 12px; }
.kebro-register-handle { min-width: 8px; }
.kebro-register-grip { background-color: rgba(100, 116, 139, 0.45); min-width: 1px; margin: 10px 3px; }
.kebro-register-empty-title { font-size: 20px; font-weight: bold; }
)css";
    // The dark class is added beside the plain one, so under a dark theme both sets of rules match
    // with equal weight. The dark set has to come second, because the later rule wins.
    for (const bool dark : {false, true}) {
        const RegisterPalette& p = registerPalette(dark);
        const std::string scope = dark ? ".kebro-register-dark " : ".kebro-register ";
        auto tint = [](widgets::Rgb c, double alpha) {
            return "rgba(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
                   std::to_string(alpha) + ")";
        };
        css += scope + ".kebro-register-subtitle, " + scope + ".kebro-register-muted { color: " + hex(p.muted) + "; }\n";
        css += scope + ".kebro-register-badge.positive { color: " + hex(p.credit) + "; background-color: " +
               tint(p.credit, kChipTintAlpha) + "; }\n";
        css += scope + ".kebro-register-badge.negative { color: " + hex(p.debit) + "; background-color: " +
               tint(p.debit, kChipTintAlpha) + "; }\n";
        // Twice the stripe's alpha sets the header off from the striped rows.
        css += scope + ".kebro-register-header { background-color: " + tint(p.stripe, p.stripeAlpha * 2) + "; }\n";
        css += scope + ".kebro-register-error { color: " + hex(p.debit) + "; }\n";
        css += scope + "treeview.view { background-color: " + hex(p.rows) + "; color: " + hex(p.text) + "; }\n";
    }
    return css;
}

// Payees, memos and names end up inside Pango markup, where a bare ampersand or angle bracket
// would make the whole string invalid and leave the cell without its text.
std::string escaped(const std::string& text) { return Glib::Markup::escape_text(text); }

// The format is made on the first call and kept, since this runs for the amounts of every row
// drawn.
std::string money(std::int64_t cents) {
    static const widgets::DollarFormat format = widgets::createDollarFormat();
    return format.formatCents(cents);
}

Gtk::Image* icon(const char* name, int size = 16) {
    auto* image = Gtk::manage(new Gtk::Image());
    image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
    // The pixel size overrides the button size named above, which is how the empty notice gets its
    // 48 pixel icon.
    image->set_pixel_size(size);
    return image;
}

// A null icon name gives a button with text alone. The label sits inside a box, so the accessible
// name is set by hand.
void labelButton(Gtk::Button& button, const char* iconName, const std::string& text, const std::string& name) {
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6));
    if (iconName) box->pack_start(*icon(iconName), false, false);
    box->pack_start(*Gtk::manage(new Gtk::Label(text)), false, false);
    button.add(*box);
    nameWidget(button, name);
    button.get_accessible()->set_name(text);
}

}  // namespace

// The status chip: small bold text in a lightly tinted rounded box of the status colour. The page's
// cell function sets the chip of the row about to be drawn; the text property carries the chip's
// text for assistive technology.
class StatusChipRenderer : public Gtk::CellRendererText {
public:
    // Glib::ObjectBase is a virtual base, so this class has to initialise it itself; passing the
    // typeid registers the renderer as a GType of its own.
    StatusChipRenderer() : Glib::ObjectBase(typeid(StatusChipRenderer)), Gtk::CellRendererText() {}
    // Copies the pointer to the text and not the characters, so the string has to outlive the
    // drawing of the row.
    void setChip(const StatusChip& chip) {
        chip_ = chip;
        property_text() = chip.text;
    }

protected:
    // A nominal width: the status column has fixed sizing, and applyWidths() decides how wide it
    // really is.
    void get_preferred_width_vfunc(Gtk::Widget&, int& minimum, int& natural) const override { minimum = natural = 48; }
    void get_preferred_height_vfunc(Gtk::Widget&, int& minimum, int& natural) const override {
        minimum = natural = kRowHeight;
    }
    void render_vfunc(const Cairo::RefPtr<Cairo::Context>& cr, Gtk::Widget& widget, const Gdk::Rectangle&,
                      const Gdk::Rectangle& cell, Gtk::CellRendererState) override {
        Gdk::RGBA colour(widgets::toHex(chip_.colour));
        auto layout = widget.create_pango_layout("");
        layout->set_markup("<span size='small' weight='bold'>" + escaped(chip_.text) + "</span>");
        int tw = 0, th = 0;
        layout->get_pixel_size(tw, th);
        // The box is the text plus 7 pixels left and right and 3 above and below, centred in the
        // cell. Text of 46 by 14 in a cell of 110 by 44 gives a box of 60 by 20 at offset 25, 12,
        // and the text then starts at 32, 15.
        const double w = tw + 14, h = th + 6;
        const double x = cell.get_x() + (cell.get_width() - w) / 2;
        const double y = cell.get_y() + (cell.get_height() - h) / 2;
        widgets::roundedRect(cr, x, y, w, h, 6);
        cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), kChipTintAlpha);
        // Keeps the path after filling, so the stroke below draws the border along the same
        // outline.
        cr->fill_preserve();
        cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), 0.5);
        cr->set_line_width(1);
        cr->stroke();
        cr->set_source_rgb(colour.get_red(), colour.get_green(), colour.get_blue());
        cr->move_to(x + 7, y + 3);
        layout->show_in_cairo_context(cr);
    }

private:
    // A valid chip from the start, so that a draw before the first setChip() has a text pointer
    // and a tone to use.
    StatusChip chip_{"", registerPalette(false).posted};
};

// rows_ starts at noRows_, so it can be dereferenced before the first build. The widgets are built
// before any watch is set, because the callbacks write to them.
JournalRegisterPage::JournalRegisterPage(ProviderScope& scope, store::Account account, RegisterHooks hooks)
    : scope_(scope), account_(std::move(account)), hooks_(std::move(hooks)), rows_(&noRows_) {
    widgets::installScreenStyle(registerCss(), kClass);
    nameWidget(*this, "journal-register");
    get_style_context()->add_class("kebro-register");
    set_hexpand(true);
    set_vexpand(true);

    nameWidget(spinner_, "register-loading");
    spinner_.set_size_request(32, 32);
    spinner_.set_halign(Gtk::ALIGN_CENTER);
    spinner_.set_valign(Gtk::ALIGN_CENTER);
    nameWidget(error_, "register-error");
    error_.get_style_context()->add_class("kebro-register-error");
    error_.set_line_wrap(true);
    error_.set_justify(Gtk::JUSTIFY_CENTER);
    add(spinner_, "loading");
    add(error_, "error");
    add(content_, "content");

    buildToolbar();
    buildGrid();
    buildEmptyNotice();
    content_.pack_start(toolbar_, false, false);
    content_.pack_start(toolbarLine_, false, false);
    content_.pack_start(gridScroll_, true, true);
    // A stack switches only to a child that is itself visible, so everything is shown before the
    // loading page is chosen.
    show_all();
    spinner_.start();
    set_visible_child("loading");

    applyDark(scope_.read(widgets::darkModeProvider));
    watches_.push_back(scope_.watch(widgets::darkModeProvider, [this](const bool& dark) { applyDark(dark); }));
    watches_.push_back(scope_.watch(store::accountsWithBalancesProvider,
                                    [this](const AsyncValue<AccountList>& v) { guarded(kClass, [&] { onAccounts(v); }); }));
    watches_.push_back(scope_.watch(store::categoriesProvider, [this](const AsyncValue<CategoryList>& v) {
        guarded(kClass, [&] { onCategories(v); });
    }));
    // Takes in what the providers hold right now. Entries come last, so the balance that their
    // walk starts from is already set if the accounts have loaded.
    onAccounts(scope_.read(store::accountsWithBalancesProvider));
    onCategories(scope_.read(store::categoriesProvider));
    watchEntries();
}

// The idle callbacks and the watches capture this page, so each is disconnected before the members
// go; one left running would reach into a destroyed page.
JournalRegisterPage::~JournalRegisterPage() {
    alive_.revoke();
    toolbarRefit_.disconnect();
    refit_.disconnect();
    entriesWatch_.disconnect();
    for (auto& c : watches_) c.disconnect();
}

void JournalRegisterPage::buildToolbar() {
    toolbar_.get_style_context()->add_class("kebro-register-toolbar");
    nameWidget(title_, "register-title");
    title_.set_text(registerTitle(account_.name));
    title_.get_style_context()->add_class("kebro-register-title");
    title_.set_halign(Gtk::ALIGN_START);
    nameWidget(subtitle_, "register-subtitle");
    subtitle_.set_text("Type: " + Glib::ustring(account_.accountType).uppercase() + " | Currency: " + account_.currency);
    subtitle_.get_style_context()->add_class("kebro-register-subtitle");
    subtitle_.set_halign(Gtk::ALIGN_START);
    titleColumn_.pack_start(title_, false, false);
    titleColumn_.pack_start(subtitle_, false, false);
    titleColumn_.set_valign(Gtk::ALIGN_CENTER);
    topRow_.pack_start(titleColumn_, false, false);

    nameWidget(search_, "register-search", "Search payee, memo");
    search_.set_placeholder_text("Search payee, memo...");
    search_.set_size_request(200, 36);
    search_.set_valign(Gtk::ALIGN_CENTER);
    // Each edit of the text filters the entries already loaded; it asks for no others, so a match
    // beyond the row limit appears only after more are loaded.
    search_.signal_changed().connect([this] {
        guarded(kClass, [this] {
            state_.setRegisterSearchText(search_.get_text().raw());
            rebuild();
        });
    });
    controls_.pack_start(search_, false, false);

    labelButton(syncBank_, "view-refresh-symbolic", "Sync Bank", "register-sync-bank");
    labelButton(importFile_, "document-open-symbolic", "Import File", "register-import-file");
    labelButton(writeCheck_, "document-edit-symbolic", "Write Check", "register-write-check");
    labelButton(transferFunds_, "media-playlist-repeat-symbolic", "Transfer Funds", "register-transfer-funds");
    labelButton(newEntry_, "list-add-symbolic", "New Entry", "register-new-entry");
    newEntry_.get_style_context()->add_class("suggested-action");
    syncBank_.signal_clicked().connect([this] { runHook(hooks_.syncBank, kBankSyncUnavailable); });
    importFile_.signal_clicked().connect([this] { runHook(hooks_.importFile, kFileImportUnavailable); });
    writeCheck_.signal_clicked().connect([this] { runHook(hooks_.writeCheck, kWriteCheckUnavailable); });
    transferFunds_.signal_clicked().connect([this] { runHook(hooks_.transferFunds, kTransferUnavailable); });
    newEntry_.signal_clicked().connect([this] { guarded(kClass, [this] { newEntry(); }); });
    // The bank download belongs to bank accounts alone.
    if (account_.accountType == "asset") controls_.pack_start(syncBank_, false, false);
    for (Gtk::Button* b : {&importFile_, &writeCheck_, &transferFunds_, &newEntry_}) {
        b->set_valign(Gtk::ALIGN_CENTER);
        controls_.pack_start(*b, false, false);
    }
    syncBank_.set_valign(Gtk::ALIGN_CENTER);

    nameWidget(badge_, "register-balance");
    badge_.get_style_context()->add_class("kebro-register-badge");
    badge_.set_valign(Gtk::ALIGN_CENTER);
    // Packed from the end, the badge keeps the right edge while the controls take the room between
    // it and the title.
    topRow_.pack_end(badge_, false, false);
    controls_.set_halign(Gtk::ALIGN_END);

    nameWidget(controlsScroll_, "register-controls");
    // Lets the controls scroll sideways when even a row of their own is too narrow, so their full
    // width does not become the least width of the page.
    controlsScroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    controlsScroll_.set_propagate_natural_height(true);
    controlsScroll_.set_hexpand(true);
    controlsScroll_.add(controls_);
    topRow_.pack_start(controlsScroll_, true, true);
    toolbar_.pack_start(topRow_, false, false);
    toolbar_.pack_start(bottomRow_, false, false);
    // Keeps the constructor's show_all() from opening the second row while it is empty;
    // placeControls() shows and hides it.
    bottomRow_.set_no_show_all(true);
    // Connected to run after the default handler, so the allocated width that fitToolbar() reads
    // is the new one.
    topRow_.signal_size_allocate().connect([this](Gtk::Allocation&) { fitToolbar(); }, true);
}

// Compares natural widths with the room in the top row. It measures controls_ and not the scroller
// around it, whose own width request may be smaller than its content. A title of 180, controls of
// 640 and a badge of 220 with two gaps of 12 need 1064 pixels; at 1063 the controls move down.
bool JournalRegisterPage::toolbarFitsOneRow() {
    int minimum = 0, title = 0, controls = 0, badge = 0;
    titleColumn_.get_preferred_width(minimum, title);
    controls_.get_preferred_width(minimum, controls);
    badge_.get_preferred_width(minimum, badge);
    return title + controls + badge + 2 * kToolbarGap <= topRow_.get_allocated_width();
}

void JournalRegisterPage::fitToolbar() {
    // A widget reports a width of 1 until it is allocated, which says nothing about the fit. A
    // callback already waiting will measure for itself, so a second one is not queued.
    if (topRow_.get_allocated_width() <= 1 || toolbarRefit_.connected()) return;
    if (toolbarFitsOneRow() == toolbarOneRow_) return;
    // Moving a child while the toolbar is being laid out would start the layout over inside it:
    // the move waits until this allocation is done. The width the rows get does not depend on where
    // the controls sit, so the choice holds once made.
    toolbarRefit_ = Glib::signal_idle().connect([this] {
        // Measures again, because the width may have changed between the allocation and this
        // callback.
        guarded(kClass, [this] { placeControls(toolbarFitsOneRow()); });
        // Returning false removes the callback, so connected() turns false and a later allocation
        // can queue a new one.
        return false;
    });
}

void JournalRegisterPage::placeControls(bool oneRow) {
    if (oneRow == toolbarOneRow_) return;
    toolbarOneRow_ = oneRow;
    // A widget can have only one parent, so the scroller has to leave its present row before it is
    // packed into the other.
    if (auto* parent = controlsScroll_.get_parent()) parent->remove(controlsScroll_);
    if (oneRow) {
        topRow_.pack_start(controlsScroll_, true, true);
        // Packing appends the scroller behind the badge in the child list; position 1 puts it
        // right after the title.
        topRow_.reorder_child(controlsScroll_, 1);
        bottomRow_.hide();
    } else {
        bottomRow_.pack_start(controlsScroll_, true, true);
        bottomRow_.show();
    }
}

// Builds the header as a row of boxes of its own above a tree without headers, which leaves room
// for the drag handles. Nothing in GTK ties the two together: applyWidths() keeps them aligned,
// and columns_, headerCells_ and headerLabels_ have to follow the order of kRegisterColumns.
void JournalRegisterPage::buildGrid() {
    header_.set_size_request(-1, kHeaderHeight);
    header_.set_margin_start(kGridMargin);
    header_.set_margin_end(kGridMargin);
    header_.get_style_context()->add_class("kebro-register-header");
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i) {
        const RegisterColumn& column = kRegisterColumns[i];
        auto* cell = Gtk::manage(new Gtk::EventBox());
        nameWidget(*cell, std::string("register-header-") + column.key);
        // Without a visible window the box still gets the presses but paints nothing over the
        // header's background.
        cell->set_visible_window(false);
        auto* label = Gtk::manage(new Gtk::Label());
        label->set_line_wrap(true);
        label->set_lines(2);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        // Keeps the label from asking for the width of its text, so the size request from
        // applyWidths() sets the cell's width and a long header wraps or is ellipsized.
        label->set_max_width_chars(1);
        const std::string key = column.key;
        // Matches the alignment of the cells below: centred for check and status, right for the
        // three money columns, left for the rest.
        const float align = (key == "check" || key == "status") ? 0.5f
                            : (key == "debit" || key == "credit" || key == "balance") ? 1.0f
                                                                                       : 0.0f;
        label->set_xalign(align);
        label->set_justify(align == 0.5f ? Gtk::JUSTIFY_CENTER : align == 1.0f ? Gtk::JUSTIFY_RIGHT : Gtk::JUSTIFY_LEFT);
        label->set_margin_start(6);
        label->set_margin_end(6);
        cell->add(*label);
        cell->signal_button_press_event().connect([this, i](GdkEventButton* e) {
            // GDK reports a double click as two plain presses and then an extra double press
            // event. Dropping the extra one makes a double click flip the sort twice and not three
            // times.
            if (e->type != GDK_BUTTON_PRESS || e->button != 1) return false;
            guarded(kClass, [this, i] {
                state_.toggleRegisterSort(kRegisterColumns[i].sortKey);
                rebuild();
            });
            return true;
        });
        headerCells_[i] = cell;
        headerLabels_[i] = label;
        header_.pack_start(*cell, false, false);

        auto* handle = Gtk::manage(new Gtk::EventBox());
        nameWidget(*handle, std::string("register-resize-") + column.key);
        handle->set_size_request(kHandleWidth, kHeaderHeight);
        handle->get_style_context()->add_class("kebro-register-handle");
        // Motion is asked for only while the left button is held, so the motion handler needs no
        // flag to tell a drag from a passing pointer.
        handle->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::BUTTON1_MOTION_MASK);
        auto* grip = Gtk::manage(new Gtk::Box());
        grip->get_style_context()->add_class("kebro-register-grip");
        grip->set_halign(Gtk::ALIGN_CENTER);
        handle->add(*grip);
        // The cursor belongs to the GDK window, which exists only once the handle is realized.
        handle->signal_realize().connect([handle] {
            handle->get_window()->set_cursor(Gdk::Cursor::create(handle->get_display(), "col-resize"));
        });
        // Drags are measured in screen coordinates, because the handle itself moves along as its
        // column changes width.
        handle->signal_button_press_event().connect([this](GdkEventButton* e) {
            dragX_ = e->x_root;
            return true;
        });
        handle->signal_motion_notify_event().connect([this, i](GdkEventMotion* e) {
            const double dx = e->x_root - dragX_;
            // Moving the start along makes each dx the step since the last event. A press at 500
            // followed by motion to 512 and 520 adds 12 and then 8, not 12 and 20.
            dragX_ = e->x_root;
            guarded(kClass, [this, i, dx] {
                state_.resizeRegisterColumn(kRegisterColumns[i].key, dx);
                applyWidths();
            });
            return true;
        });
        handles_[i] = handle;
        header_.pack_start(*handle, false, false);
    }
    auto* edit = Gtk::manage(new Gtk::Label());
    edit->set_markup("<span size='small' weight='bold'>EDIT</span>");
    edit->get_style_context()->add_class("kebro-register-muted");
    edit->set_size_request(kEditWidth, -1);
    header_.pack_start(*edit, false, false);

    // Rows: a list of row numbers; every cell is drawn from the page's rows.
    record_.add(indexColumn_);
    // A list store takes its column types when it is created, so indexColumn_ has to be in the
    // record by now.
    store_ = Gtk::ListStore::create(record_);
    nameWidget(tree_, "register-grid");
    tree_.set_headers_visible(false);
    tree_.set_enable_search(false);
    tree_.set_grid_lines(Gtk::TREE_VIEW_GRID_LINES_VERTICAL);
    tree_.set_margin_start(kGridMargin);
    tree_.set_margin_end(kGridMargin);
    tree_.get_selection()->set_mode(Gtk::SELECTION_NONE);

    // Makes a column whose cells show what `fill` returns for a row. The result is read as Pango
    // markup, so each `fill` has to escape the text it takes from an entry. `index` has to equal
    // the column's place in kRegisterColumns, since widths and clicks are matched through
    // columns_.
    auto addTextColumn = [this](std::size_t index, float xalign, auto fill) {
        auto* column = Gtk::manage(new Gtk::TreeViewColumn());
        column->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
        auto* text = Gtk::manage(new Gtk::CellRendererText());
        text->property_xalign() = xalign;
        text->property_ellipsize() = Pango::ELLIPSIZE_END;
        text->set_fixed_size(-1, kRowHeight);
        text->set_padding(6, 0);
        column->pack_start(*text, true);
        column->set_cell_data_func(*text, [this, text, fill](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
            const RegisterRow* row = rowAt(it);
            if (!row) return;
            text->property_markup() = fill(*row);
            const int index = (*it)[indexColumn_];
            // One renderer draws all the rows of its column, so the background set for an odd row
            // has to be switched off again for an even one, or the stripe would carry over.
            if (index % 2 == 1) {
                const RegisterPalette& p = registerPalette(dark_);
                Gdk::RGBA stripe(hex(p.stripe));
                stripe.set_alpha(p.stripeAlpha);
                text->property_cell_background_rgba() = stripe;
            }
            else text->property_cell_background_set() = false;
        });
        columns_[index] = column;
        tree_.append_column(*column);
        return column;
    };

    // The foreground attribute of a markup span in the tone `pick` takes from this theme's palette.
    auto tone = [this](widgets::Rgb RegisterPalette::*pick) {
        return "foreground='" + hex(registerPalette(dark_).*pick) + "'";
    };
    auto grey = [tone](const std::string& t) { return "<span " + tone(&RegisterPalette::muted) + ">" + escaped(t) + "</span>"; };
    addTextColumn(0, 0.0f, [tone](const RegisterRow& r) {
        const std::string date = format::formatIsoDate(sql::toUnixSeconds(r.transaction.date));
        if (r.transaction.voided) return "<span strikethrough='true' " + tone(&RegisterPalette::muted) + ">" + date + "</span>";
        return date;
    });
    addTextColumn(1, 0.5f, [](const RegisterRow& r) { return escaped(r.transaction.checkNumber.value_or("-")); });
    addTextColumn(2, 0.0f, [tone](const RegisterRow& r) {
        if (r.transaction.voided)
            return "<span strikethrough='true' " + tone(&RegisterPalette::muted) + " weight='bold'>[VOID] " +
                   escaped(r.transaction.payee) + "</span>";
        return "<b>" + escaped(r.transaction.payee) + "</b>";
    });
    addTextColumn(3, 0.0f, [](const RegisterRow& r) { return escaped(r.transaction.memo.value_or("")); });
    // lookups_ can be dereferenced here because rebuild() fills it before it points rows_ at any
    // computed rows.
    Gtk::TreeViewColumn* category = addTextColumn(4, 0.0f, [this, tone](const RegisterRow& r) {
        const CategoryCellText cell = registerCategoryCell(r.transaction, account_.id, *lookups_);
        if (cell.transfer) return "<span " + tone(&RegisterPalette::transfer) + " weight='bold'>⇄ " + escaped(cell.text) + "</span>";
        if (cell.uncategorized) return "<i><span " + tone(&RegisterPalette::muted) + ">" + escaped(cell.text) + "</span></i>";
        return escaped(cell.text);
    });
    auto* searchIcon = Gtk::manage(new Gtk::CellRendererPixbuf());
    searchIcon->property_icon_name() = "system-search-symbolic";
    searchIcon->set_padding(4, 0);
    category->pack_end(*searchIcon, false);
    // Bold digits of equal width keep the amounts aligned. moneyCellWidth() measures with the same
    // attributes, so a change here has to be made there too or amounts may be cut.
    auto figure = [tone](widgets::Rgb RegisterPalette::*pick, std::int64_t cents) {
        return "<span font_features='tnum' weight='bold' " + tone(pick) + ">" + money(cents) + "</span>";
    };
    // An entry is a debit on the page of its source account and a credit on any other. A transfer
    // of 1250 cents from account 3 to account 7 fills DEBIT on the page of 3 and CREDIT on the
    // page of 7, with a dash in the opposite column.
    addTextColumn(5, 1.0f, [this, grey, figure](const RegisterRow& r) {
        if (r.transaction.sourceAccountId != account_.id) return grey("-");
        return figure(&RegisterPalette::debit, r.transaction.amount);
    });
    addTextColumn(6, 1.0f, [this, grey, figure](const RegisterRow& r) {
        if (r.transaction.sourceAccountId == account_.id) return grey("-");
        return figure(&RegisterPalette::credit, r.transaction.amount);
    });
    addTextColumn(7, 1.0f, [figure](const RegisterRow& r) { return figure(&RegisterPalette::balance, r.balance); });

    auto* status = Gtk::manage(new Gtk::TreeViewColumn());
    status->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    // Held by the page and not handed to the column with Gtk::manage, because the data function
    // below calls setChip() on it for each row.
    chipRenderer_ = std::make_unique<StatusChipRenderer>();
    status->pack_start(*chipRenderer_, true);
    status->set_cell_data_func(*chipRenderer_, [this](Gtk::CellRenderer*, const Gtk::TreeModel::iterator& it) {
        if (const RegisterRow* row = rowAt(it)) chipRenderer_->setChip(registerStatusChip(row->transaction, dark_));
    });
    columns_[8] = status;
    tree_.append_column(*status);

    auto* editColumn = Gtk::manage(new Gtk::TreeViewColumn());
    editColumn->set_sizing(Gtk::TREE_VIEW_COLUMN_FIXED);
    editColumn->set_fixed_width(kEditWidth);
    auto* pencil = Gtk::manage(new Gtk::CellRendererPixbuf());
    pencil->property_icon_name() = "document-edit-symbolic";
    pencil->set_fixed_size(-1, kRowHeight);
    editColumn->pack_start(*pencil, true);
    // The tenth column lies beyond kRegisterColumnCount, so the loops in applyWidths() and
    // activateCell() pass it by: its width stays fixed, and activating it counts as "edit".
    columns_[9] = editColumn;
    tree_.append_column(*editColumn);
    // GTK allows this mode only when the columns all have fixed sizing, so it is switched on after
    // the last one is appended. The tree can then place rows without measuring each.
    tree_.set_fixed_height_mode(true);
    tree_.set_model(store_);
    tree_.add_events(Gdk::BUTTON_PRESS_MASK);
    // Connected ahead of the tree's default handler, so a press on a cell is acted on and stopped
    // before GTK treats it as its own.
    tree_.signal_button_press_event().connect([this](GdkEventButton* e) { return onGridPress(e); }, false);
    // The keyboard's Enter and assistive technology activate a cell; the pointer never does, since
    // the press handler above takes every click first.
    tree_.signal_row_activated().connect([this](const Gtk::TreeModel::Path& path, Gtk::TreeViewColumn* column) {
        activateCell(path, column);
    });

    // The rows scroll only up and down here. Sideways scrolling belongs to gridScroll_, which
    // holds header and rows together and so moves them as one.
    treeScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    treeScroll_.add(tree_);
    treeScroll_.set_vexpand(true);

    nameWidget(paging_, "register-paging");
    paging_.set_margin_start(kGridMargin);
    paging_.set_margin_top(8);
    paging_.set_margin_bottom(8);
    pagingText_.get_style_context()->add_class("kebro-register-muted");
    labelButton(loadMore_, "list-add-symbolic", "Load +500", "register-load-more");
    loadMore_.set_relief(Gtk::RELIEF_NONE);
    labelButton(loadAll_, nullptr, "∞  Load All", "register-load-all");
    // Replaces the name that labelButton() took from the text, so that the symbol is not read out.
    loadAll_.get_accessible()->set_name("Load All");
    // The limit is part of the provider's key, so raising it has an effect only once
    // watchEntries() subscribes anew.
    loadMore_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            state_.loadMoreRegisterRows();
            watchEntries();
        });
    });
    loadAll_.signal_clicked().connect([this] {
        guarded(kClass, [this] {
            state_.loadAllRegisterRows();
            watchEntries();
        });
    });
    paging_.pack_start(pagingText_, false, false);
    paging_.pack_start(loadMore_, false, false);
    paging_.pack_start(loadAll_, false, false);

    auto* rowsBox = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    rowsBox->pack_start(treeScroll_, true, true);
    rowsBox->pack_start(paging_, false, false);
    body_.add(*rowsBox, "rows");
    body_.add(empty_, "empty");

    gridBox_.pack_start(header_, false, false);
    gridBox_.pack_start(headerLine_, false, false);
    gridBox_.pack_start(body_, true, true);
    gridBox_.set_halign(Gtk::ALIGN_START);
    gridScroll_.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    // A grid wider than the page shows its scrollbar, not only a hint of one under the pointer.
    gridScroll_.set_overlay_scrolling(false);
    gridScroll_.add(gridBox_);
    gridScroll_.set_vexpand(true);
    gridScroll_.signal_size_allocate().connect(
        [this](Gtk::Allocation& allocation) {
            // applyWidths() records the width it fitted for, so an allocation caused by the new
            // column widths finds nothing to do and the cycle ends.
            if (allocation.get_width() == fittedFor_ || refit_.connected()) return;
            // New widths inside this allocation would start the layout over inside it.
            refit_ = Glib::signal_idle().connect([this] {
                guarded(kClass, [this] { applyWidths(); });
                return false;
            });
        },
        true);
    // Needs the header cells and tree columns made above, so it stands at the end.
    applyWidths();
    renderHeader();
}

void JournalRegisterPage::buildEmptyNotice() {
    nameWidget(empty_, "register-empty");
    empty_.set_halign(Gtk::ALIGN_CENTER);
    empty_.set_valign(Gtk::ALIGN_CENTER);
    empty_.pack_start(*icon("x-office-document-symbolic", 48), false, false);
    auto* title = Gtk::manage(new Gtk::Label("Ledger is Empty"));
    title->get_style_context()->add_class("kebro-register-empty-title");
    auto* text = Gtk::manage(new Gtk::Label(
        "No transactions found in this account register.\nImport your bank statement file or create a new entry below:"));
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->get_style_context()->add_class("kebro-register-muted");
    empty_.pack_start(*title, false, false);
    empty_.pack_start(*text, false, false);
    auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    buttons->set_halign(Gtk::ALIGN_CENTER);
    auto* import = Gtk::manage(new Gtk::Button());
    labelButton(*import, "document-open-symbolic", "Import Statement (.QIF / .OFX / .QFX)", "register-empty-import");
    import->get_style_context()->add_class("suggested-action");
    import->signal_clicked().connect([this] { runHook(hooks_.importFile, kFileImportUnavailable); });
    auto* add = Gtk::manage(new Gtk::Button());
    labelButton(*add, "list-add-symbolic", "Add Manual Entry", "register-empty-add");
    add->signal_clicked().connect([this] { guarded(kClass, [this] { newEntry(); }); });
    buttons->pack_start(*import, false, false);
    buttons->pack_start(*add, false, false);
    empty_.pack_start(*buttons, false, false);
}

// Asks for one entry more than the limit to learn whether there are others without counting them.
// At a limit of 500 it asks for 501: if 501 arrive, 500 are kept and the paging bar is shown. The
// old watch goes first, so a delivery for the former limit cannot overwrite the new one.
void JournalRegisterPage::watchEntries() {
    entriesWatch_.disconnect();
    const auto member = store::accountTransactionsProvider({account_.id, state_.rowLimit() + 1});
    entriesWatch_ = scope_.watch(member, [this](const AsyncValue<EntryList>& v) { guarded(kClass, [&] { onEntries(v); }); });
    onEntries(scope_.read(member));
}

// Sorts a delivery into loading, error or data. The list is checked last, so a value that carries
// one counts as data whatever else it reports. While nothing has arrived, sources_.entries keeps
// the earlier list, but rebuild() shows the spinner in its place.
void JournalRegisterPage::onEntries(const AsyncValue<EntryList>& value) {
    entriesValue_ = AsyncValue<EntryList>::loading();
    if (value.hasError()) entriesValue_ = AsyncValue<EntryList>::error(value.error());
    if (const EntryList* list = value.valueOrNull()) {
        const auto limit = static_cast<std::size_t>(state_.rowLimit());
        hasMore_ = list->size() > limit;
        // The delivered list itself when it holds no row beyond the limit, else its first rows.
        if (hasMore_)
            sources_.entries = std::make_shared<const EntryList>(list->begin(),
                                                                 list->begin() + static_cast<std::ptrdiff_t>(limit));
        else
            sources_.entries = value.share();
        // Only the state matters in entriesValue_, hence the empty list; the entries themselves
        // are in sources_.entries.
        entriesValue_ = AsyncValue<EntryList>::data({});
    }
    rebuild();
}

// Finds this account's current balance in the delivered list. While the list is loading or failed,
// accountsKnown_ is false and the balance is 0, which keeps rebuild() from querying the database
// for an account that may yet turn up.
void JournalRegisterPage::onAccounts(const AsyncValue<AccountList>& value) {
    accountsKnown_ = value.hasData();
    sources_.accounts = value.hasData() ? std::make_shared<const AccountList>(value.value()) : nullptr;
    accountListed_ = false;
    sources_.currentBalance = 0;
    if (sources_.accounts) {
        for (const auto& a : *sources_.accounts) {
            if (a.account.id != account_.id) continue;
            accountListed_ = true;
            sources_.currentBalance = a.balance;
        }
    }
    rebuild();
}

void JournalRegisterPage::onCategories(const AsyncValue<CategoryList>& value) {
    sources_.categories = value.hasData() ? std::make_shared<const CategoryList>(value.value()) : nullptr;
    rebuild();
}

// Works out the balance of an account that the delivered list does not contain, from its debit and
// credit sums and its type. A database failure is thrown on to rebuild(), which catches it.
std::int64_t JournalRegisterPage::balanceOutsideNamespace() {
    // Once per delivered entry list: the books changed only if the entries did.
    if (fallbackBalance_ && fallbackFor_ == sources_.entries) return *fallbackBalance_;
    auto& db = scope_.read(store::databaseProvider);
    const store::AccountSums sums = db.accountSums(account_.id);
    fallbackBalance_ = store::balanceFor(account_.accountType, sums.debits, sums.credits);
    fallbackFor_ = sources_.entries;
    return *fallbackBalance_;
}

// Brings the whole page in line with sources_ and state_. The order matters: balance, then name
// tables, then rows, then the list and the widths that depend on them. Loading and error return
// early and leave rows_ as it was.
void JournalRegisterPage::rebuild() {
    if (entriesValue_.isLoading()) {
        spinner_.start();
        set_visible_child("loading");
        return;
    }
    if (entriesValue_.hasError()) {
        error_.set_text("Error loading transactions: " + entriesValue_.error());
        set_visible_child("error");
        return;
    }
    if (accountsKnown_ && !accountListed_) {
        try {
            sources_.currentBalance = balanceOutsideNamespace();
        } catch (const std::exception& e) {
            // The assignment did not happen, so the page is still drawn, with the balance that
            // sources_ already held.
            logLine(kClass, std::string("Balance of the account failed: ") + e.what());
        }
    }
    // The tables hold pointers into the account list, so they are made anew on each build and
    // never outlast a list that is still being drawn from.
    lookups_.emplace(accountsOrEmpty(sources_.accounts),
                     categoriesOrEmpty(sources_.categories));
    // Points at the vector that state_ keeps and does not copy it. The next computation may
    // replace its content, so no reference to a row should be held across a rebuild.
    rows_ = &state_.computeRegisterRows(sources_, account_);

    badge_.set_text("REGISTER BALANCE: " + money(sources_.currentBalance));
    auto badgeStyle = badge_.get_style_context();
    badgeStyle->remove_class("positive");
    badgeStyle->remove_class("negative");
    // A balance of exactly zero gets the positive style.
    badgeStyle->add_class(sources_.currentBalance >= 0 ? "positive" : "negative");

    renderHeader();
    fillStore();
    // The widths are set again only when the widest amount needs a different width, so a search or
    // sort that leaves it alone causes no new layout.
    if (const double need = moneyCellWidth(); need != moneyWidth_) {
        moneyWidth_ = need;
        applyWidths();
    }
    paging_.set_visible(hasMore_);
    pagingText_.set_text("Showing " + std::to_string(rows_->size()) + " transactions");
    // The notice stands for any empty result: an account without entries as well as a search that
    // matches none.
    body_.set_visible_child(rows_->empty() ? "empty" : "rows");
    spinner_.stop();
    set_visible_child("content");
}

// Debit and credit keep their own colours even when sorted by, so there the arrow alone marks the
// sort. The colours are written into the markup, which is why a theme change has to call this
// again.
void JournalRegisterPage::renderHeader() {
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i) {
        const RegisterColumn& column = kRegisterColumns[i];
        const bool sorted = state_.sortColumn() == column.sortKey;
        const std::string key = column.key;
        const RegisterPalette& p = registerPalette(dark_);
        widgets::Rgb colour = sorted ? p.transfer : p.muted;
        if (key == "debit") colour = p.debit;
        if (key == "credit") colour = p.credit;
        std::string text = column.header;
        if (sorted) text += state_.sortAscending() ? " ▲" : " ▼";
        headerLabels_[i]->set_markup("<span size='small' weight='bold' foreground='" + hex(colour) + "'>" + escaped(text) + "</span>");
        headerLabels_[i]->get_accessible()->set_name(text);
    }
}

void JournalRegisterPage::applyWidths() {
    // Before the first allocation the page has no width yet: the widths as set until it has one.
    const int available = gridScroll_.get_allocated_width();
    fittedFor_ = available;
    // Until there is a real width, a million pixels stand in for it, so that no column is shrunk.
    const auto widths = state_.fittedColumnWidths(available > 1 ? available : 1e6, moneyWidth_);
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i) {
        // Cutting to whole pixels rounds down, so the columns together do not exceed the fitted
        // width.
        const int width = static_cast<int>(widths[i]);
        headerCells_[i]->set_size_request(width, kHeaderHeight);
        // The tree column spans the header cell and its handle: a cell of 110 gives a column of
        // 118.
        columns_[i]->set_fixed_width(width + kHandleWidth);
    }
    gridBox_.set_size_request(static_cast<int>(JournalRegisterPageState::gridWidthOf(widths)), -1);
}

// Finds the width that DEBIT, CREDIT and BALANCE need by measuring one text instead of one per
// row. It takes the largest magnitude and adds a minus if some balance is negative. Balances of
// 123456 and -5000 cents are measured as -123456, which may be a little wider than needed but does
// not cut either.
double JournalRegisterPage::moneyCellWidth() {
    auto magnitude = [](std::int64_t cents) {
        // The smallest 64-bit value has no positive counterpart and negating it would overflow, so
        // the largest value stands in for it.
        return cents == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max()
                                                                 : (cents < 0 ? -cents : cents);
    };
    std::int64_t largest = 0;
    bool negative = false;
    for (const RegisterRow& r : *rows_) {
        largest = std::max({largest, magnitude(r.transaction.amount), magnitude(r.balance)});
        negative = negative || r.balance < 0;
    }
    auto layout = tree_.create_pango_layout("");
    layout->set_markup("<span font_features='tnum' weight='bold'>" + money(negative ? -largest : largest) +
                       "</span>");
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    // The cell's padding on both sides, and the tree's own room between cells.
    return width + 2 * 6 + 8;
}

// Fills the list with the numbers 0 to n-1, so a list position is also an index into rows_. The
// size is compared along with the computation count because an empty entry list gives no rows
// without counting as a computation.
void JournalRegisterPage::fillStore() {
    // A build whose rows came from the cache (a resize, a theme change) keeps the list as it is.
    if (filledComputation_ == state_.computations() && store_->children().size() == rows_->size()) {
        // The numbers stay, but colours and texts are looked up while drawing, so a redraw is
        // enough.
        tree_.queue_draw();
        return;
    }
    filledComputation_ = state_.computations();
    // The new list is filled before the tree sees it, so the tree takes one change of model and
    // not a signal for each appended row.
    auto fresh = Gtk::ListStore::create(record_);
    for (std::size_t i = 0; i < rows_->size(); ++i) {
        auto it = fresh->append();
        (*it)[indexColumn_] = static_cast<int>(i);
    }
    store_ = fresh;
    tree_.set_model(store_);
}

// Gives null for a number beyond rows_. That can happen between rebuild() pointing rows_ at a
// shorter result and fillStore() replacing the list, while the tree still holds the old numbers.
const RegisterRow* JournalRegisterPage::rowAt(const Gtk::TreeModel::const_iterator& it) const {
    const int index = (*it)[indexColumn_];
    if (index < 0 || static_cast<std::size_t>(index) >= rows_->size()) return nullptr;
    return &(*rows_)[static_cast<std::size_t>(index)];
}

// Gives a cell's text as the grid shows it, without markup. An unknown column key gives an empty
// string; a row out of range throws.
std::string JournalRegisterPage::cellText(std::size_t row, std::string_view columnKey) const {
    const RegisterRow& r = rows_->at(row);
    const std::string key(columnKey);
    if (key == "date") return format::formatIsoDate(sql::toUnixSeconds(r.transaction.date));
    if (key == "check") return r.transaction.checkNumber.value_or("-");
    if (key == "payee") return (r.transaction.voided ? "[VOID] " : "") + r.transaction.payee;
    if (key == "memo") return r.transaction.memo.value_or("");
    if (key == "category") return registerCategoryCell(r.transaction, account_.id, *lookups_).text;
    if (key == "debit") return r.transaction.sourceAccountId == account_.id ? money(r.transaction.amount) : "-";
    if (key == "credit") return r.transaction.sourceAccountId != account_.id ? money(r.transaction.amount) : "-";
    if (key == "balance") return money(r.balance);
    if (key == "status") return registerStatusChip(r.transaction).text;
    return {};
}

// A press outside the rows is passed on to GTK by returning false. The second press of a double
// click arrives as a plain press too and so activates the cell again.
bool JournalRegisterPage::onGridPress(GdkEventButton* event) {
    if (event->type != GDK_BUTTON_PRESS || event->button != 1) return false;
    Gtk::TreeModel::Path path;
    Gtk::TreeViewColumn* column = nullptr;
    int cellX = 0, cellY = 0;
    if (!tree_.get_path_at_pos(static_cast<int>(event->x), static_cast<int>(event->y), path, column, cellX, cellY))
        return false;
    activateCell(path, column);
    return true;
}

void JournalRegisterPage::activateCell(const Gtk::TreeModel::Path& path, const Gtk::TreeViewColumn* column) {
    // Stays "edit" when the column is none of the nine in kRegisterColumns, which is the case for
    // the pencil column.
    std::string key = "edit";
    for (std::size_t i = 0; i < kRegisterColumnCount; ++i) {
        if (columns_[i] == column) key = kRegisterColumns[i].key;
    }
    const auto row = static_cast<std::size_t>(path[0]);
    guarded(kClass, [this, row, key] { activateRow(row, key); });
}

// Decides what activating a cell does: status flips the reconciled mark, category opens the
// picker, and each other column, the pencil included, opens the entry for editing. A row number
// that no longer exists is ignored.
void JournalRegisterPage::activateRow(std::size_t row, std::string_view columnKey) {
    if (row >= rows_->size()) return;
    // A copy: a hook may rebuild the page and replace the rows.
    const store::Transaction entry = (*rows_)[row].transaction;
    if (columnKey == "status") {
        toggleReconciledMark(entry);
        return;
    }
    if (columnKey == "category") {
        if (hooks_.pickCategory) hooks_.pickCategory(*this, account_, entry);
        else showMessage(kPickCategoryUnavailable);
        return;
    }
    if (!hooks_.editEntry) {
        showMessage(kEditEntryUnavailable);
        return;
    }
    hooks_.editEntry(*this, account_, entry, accountsOrEmpty(sources_.accounts),
                     categoriesOrEmpty(sources_.categories));
}

// Writes the opposite of the mark the entry had when it was activated, and leaves voided entries
// alone. rows_ is not touched here: the chip changes only when a delivery brings the entry anew.
void JournalRegisterPage::toggleReconciledMark(const store::Transaction& entry) {
    if (entry.voided) return;
    try {
        auto& db = scope_.read(store::databaseProvider);
        store::TransactionsCompanion change;
        // Only the field to be changed is set on the companion; the condition below limits the
        // update to this one entry by its id.
        change.reconciled = !entry.reconciled;
        db.update(change, sql::equals(db.transactions().col("id"), entry.id));
    } catch (const std::exception& e) {
        logLine(kClass, std::string("Changing the reconciled mark failed: ") + e.what());
    }
}

// Runs a toolbar action with this page and its account, or shows the given message when the hook
// was left empty.
void JournalRegisterPage::runHook(const RegisterHooks::AccountAction& hook, const char* unavailable) {
    guarded(kClass, [&] {
        if (hook) hook(*this, account_);
        else showMessage(unavailable);
    });
}

// The hook gets an empty list for accounts or categories that have not loaded, so it can be called
// at any time.
void JournalRegisterPage::newEntry() {
    if (!hooks_.newEntry) {
        showMessage(kNewEntryUnavailable);
        return;
    }
    hooks_.newEntry(*this, account_, accountsOrEmpty(sources_.accounts),
                    categoriesOrEmpty(sources_.categories));
}

void JournalRegisterPage::showMessage(const std::string& text) {
    // Without a modal host around the page the message is dropped.
    if (auto* host = widgets::ModalHost::of(*this)) host->showMessage(text);
}

// The class switches the stylesheet's rules, but the header labels and the cells carry their
// colours in their markup. The labels are therefore written again and the tree is redrawn, which
// makes the cell functions read dark_ anew.
void JournalRegisterPage::applyDark(bool dark) {
    dark_ = dark;
    auto style = get_style_context();
    if (dark) style->add_class("kebro-register-dark");
    else style->remove_class("kebro-register-dark");
    // buildGrid() fills the labels and renderHeader() dereferences each of them, so it runs only
    // once they exist.
    if (headerLabels_[0] != nullptr) renderHeader();
    tree_.queue_draw();
}

}  // namespace kebro::journal
