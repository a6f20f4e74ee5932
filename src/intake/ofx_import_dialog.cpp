/*
 * Builds the modal card in which a bank statement is browsed for, dropped or replaced by the
 * built-in demo text, and hands its caller an account id. The controls start tasks with the bundle
 * made by context(); the tasks and drag handlers change the shared state, and its change signal
 * runs render(), which sets what is visible. A task ends the dialog through the bundle's close
 * callback, which does nothing once the dialog is gone. showOfxImportDialog() puts the card in a
 * movable panel and waits for the modal's result.
 */
#include "intake/ofx_import_dialog.h"

#include <any>

#include "intake/demo_statement.h"
#include "platform/log.h"
#include "widgets/movable_panel.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::intake {
using namespace kebro::widgets;

namespace {

constexpr const char* kClass = "OfxImportDialog";

// render() adds and removes the "over" class, which widens the dashed border from 2 to 4 pixels
// and tints the zone.
constexpr const char* kCss = R"css(
.kebro-ofx-drop { border: 2px dashed alpha(#94A3B8, 0.6); border-radius: 14px; }
.kebro-ofx-drop.over { border: 4px dashed #6366F1; background-color: rgba(99, 102, 241, 0.08); }
.kebro-ofx-caption { color: #94A3B8; }
.kebro-ofx-active { color: #10B981; font-weight: bold; }
.kebro-ofx-error { background-color: rgba(239, 68, 68, 0.12); border: 1px solid rgba(239, 68, 68, 0.4); border-radius: 10px; padding: 10px; color: #EF4444; }
)css";

std::vector<std::string> localPaths(const Gtk::SelectionData& data) {
    std::vector<std::string> paths;
    for (const auto& uri : data.get_uris()) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        if (path && (host == nullptr || g_strcmp0(host, "localhost") == 0)) paths.emplace_back(path);
        // GLib hands both strings to the caller. g_free accepts null, so the skipped cases need no
        // branch of their own.
        g_free(path);
        g_free(host);
    }
    return paths;
}

}  // namespace

// The base class is initialised before the members, so screen.isDark is read before screen is
// moved into screen_.
OfxImportDialog::OfxImportDialog(IntakeScreen screen, std::optional<std::int64_t> initialAccountId)
    : DialogCard("ofx-import-dialog", screen.isDark, 480, "", ""), screen_(std::move(screen)),
      initialAccountId_(initialAccountId) {
    installScreenStyle(kCss, kClass);
    get_accessible()->set_name("Import OFX/QFX Bank Statement");

    // Header: the drag region, with its own close button.
    auto* header = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name("document-send-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = Gtk::manage(new Gtk::Label());
    title->set_markup("<b><big>Import OFX/QFX Bank Statement</big></b>");
    title->set_xalign(0);
    auto* subtitle = Gtk::manage(new Gtk::Label("Drag & drop or browse your bank file"));
    subtitle->set_xalign(0);
    subtitle->get_style_context()->add_class("kebro-ofx-caption");
    titles->pack_start(*title, false, false);
    titles->pack_start(*subtitle, false, false);
    auto* close = Gtk::manage(new Gtk::Button());
    close->set_image_from_icon_name("window-close-symbolic");
    close->set_relief(Gtk::RELIEF_NONE);
    nameWidget(*close, "ofx-import-close", "Close");
    close->signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });
    header->pack_start(*icon, false, false);
    header->pack_start(*titles, true, true);
    header->pack_end(*close, false, false);
    body().pack_start(*Gtk::manage(new PanelDragRegion(*header)), false, false);

    // Drop zone.
    dropZone_.set_size_request(-1, 180);
    dropZone_.get_style_context()->add_class("kebro-ofx-drop");
    nameWidget(dropZone_, "ofx-import-drop-zone");
    auto* zone = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    zone->set_valign(Gtk::ALIGN_CENTER);
    dropIcon_.set_pixel_size(40);
    // set_markup parses its text, so the ampersand must be written as an entity here; the plain
    // subtitle label above takes it as it is.
    dropTitle_.set_markup("<b>Drag &amp; Drop .OFX or .QFX File Here</b>");
    auto* supports = Gtk::manage(new Gtk::Label("Supports Quicken OFX 1.02/2.0 SGML/XML formats"));
    supports->get_style_context()->add_class("kebro-ofx-caption");
    browse_.set_label("Browse Files...");
    browse_.set_halign(Gtk::ALIGN_CENTER);
    nameWidget(browse_, "ofx-import-browse");
    browse_.signal_clicked().connect([this] {
        guarded(kClass, [this] { start(pickOfxFile(context()), kClass); });
    });
    idleBox_.pack_start(dropIcon_, false, false);
    idleBox_.pack_start(dropTitle_, false, false);
    idleBox_.pack_start(*supports, false, false);
    idleBox_.pack_start(browse_, false, false);
    auto* active = Gtk::manage(new Gtk::Label("● ENGINE ACTIVE"));
    active->get_style_context()->add_class("kebro-ofx-active");
    auto* parsing = Gtk::manage(new Gtk::Label("Parsing Bank Statement Records..."));
    nameWidget(*parsing, "ofx-import-busy");
    busyBox_.set_margin_start(40);
    busyBox_.set_margin_end(40);
    busyBox_.pack_start(*active, false, false);
    busyBox_.pack_start(*parsing, false, false);
    busyBox_.pack_start(busyBar_, false, false);
    zone->pack_start(idleBox_, false, false);
    zone->pack_start(busyBox_, false, false);
    dropZone_.add(*zone);
    std::vector<Gtk::TargetEntry> targets{Gtk::TargetEntry("text/uri-list")};
    // With DEST_DEFAULT_ALL, GTK itself accepts the drag, requests the data on drop and finishes
    // the drag, so the handlers below only track the hover state and read the paths.
    dropZone_.drag_dest_set(targets, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
    dropZone_.signal_drag_motion().connect([this](const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
        state_->setDragOver(true);
        return false;
    });
    // GTK sends drag-leave before a drop as well as when the pointer moves out, so this also ends
    // the highlight for a dropped file.
    dropZone_.signal_drag_leave().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, guint) { state_->setDragOver(false); });
    dropZone_.signal_drag_data_received().connect(
        [this](const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData& data, guint, guint) {
            guarded(kClass, [this, &data] { dropFiles(localPaths(data)); });
        });
    body().pack_start(dropZone_, false, false);

    // Error box.
    auto* errorIcon = Gtk::manage(new Gtk::Image());
    errorIcon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_BUTTON);
    errorText_.set_line_wrap(true);
    errorText_.set_xalign(0);
    nameWidget(errorText_, "ofx-import-error");
    errorBox_.get_style_context()->add_class("kebro-ofx-error");
    errorBox_.pack_start(*errorIcon, false, false);
    errorBox_.pack_start(errorText_, true, true);
    body().pack_start(errorBox_, false, false);

    demo_ = &addButton("Try Demo OFX File", "ofx-import-demo");
    auto& cancel = addButton("Cancel", "ofx-import-cancel");
    demo_->signal_clicked().connect([this] { guarded(kClass, [this] { loadDemoOfxStatement(); }); });
    cancel.signal_clicked().connect([this] { guarded(kClass, [this] { ModalHost::closeDialogOf(*this); }); });

    stateWatch_ = state_->signalChanged().connect([this] { guarded(kClass, [this] { render(); }); });
    // Returning true keeps the timer running for the dialog's whole life; the bar moves every 120
    // ms, but only while the state is busy.
    pulse_ = Glib::signal_timeout().connect(
        [this] {
            if (state_->isBusy()) busyBar_.pulse();
            return true;
        },
        120);
    // Must run before the loop below: show_all skips a flagged widget together with its children,
    // so the labels inside the boxes would stay hidden even after render() shows the box.
    show_all();
    // Parts that come and go with the state: an enclosing show_all must leave them as render() set them.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&idleBox_, &busyBox_, &errorBox_})
        w->set_no_show_all(true);
    render();
}

// Running tasks may still hold the state, so the signal and timer handlers, which capture this,
// are disconnected here. Revoking alive_ then turns a late close callback into a no-op.
OfxImportDialog::~OfxImportDialog() {
    stateWatch_.disconnect();
    pulse_.disconnect();
    alive_.revoke();
}

// Makes a fresh bundle for each started task, sharing the one state so that its progress and
// errors reach render().
OfxImportDialogContext OfxImportDialog::context() {
    OfxImportDialogContext c;
    c.state = state_;
    c.shown = alive_.watch();
    c.initialAccountId = initialAccountId_;
    c.screen = screen_;
    Alive::Watch shown = alive_.watch();
    // The callback captures a raw this, so the watch is tested before anything else. With an id,
    // the modal closes with a std::int64_t in the any, the type showOfxImportDialog() asks
    // showDialog for; without one, it closes with no value.
    c.close = [this, shown](std::optional<std::int64_t> result) {
        if (!shown) return;
        if (result)
            ModalHost::closeDialogOf(*this, std::any(*result));
        else
            ModalHost::closeDialogOf(*this);
    };
    return c;
}

// The list is passed on as it is, even when localPaths() kept nothing.
void OfxImportDialog::dropFiles(std::vector<std::string> paths) { start(onOfxFileDropped(context(), std::move(paths)), kClass); }

// Skips the file step and sends the built-in text straight to the parser and preview; a call while
// busy is ignored.
void OfxImportDialog::loadDemoOfxStatement() {
    if (state_->isBusy()) return;
    start(parseAndPreviewStatementFile(context(), std::string(kDemoOfxStatement)), kClass);
}

// Derives everything from the state and keeps nothing of its own, so it can run after any change,
// in any order. Adding or removing a style class twice has no further effect.
void OfxImportDialog::render() {
    const bool busy = state_->isBusy();
    const bool over = state_->isDragOver();
    idleBox_.set_visible(!busy);
    busyBox_.set_visible(busy);
    // This disables the whole card, including the header's close button, until the work ends.
    set_sensitive(!busy);
    auto style = dropZone_.get_style_context();
    if (over)
        style->add_class("over");
    else
        style->remove_class("over");
    dropIcon_.set_from_icon_name(over ? "emblem-ok-symbolic" : "document-open-symbolic", Gtk::ICON_SIZE_DIALOG);
    dropTitle_.set_markup(over ? "<b>Release to Drop Bank File</b>" : "<b>Drag &amp; Drop .OFX or .QFX File Here</b>");
    errorBox_.set_visible(state_->errorMessage().has_value());
    // With no error the text is emptied, so an old message does not linger in the hidden label.
    errorText_.set_text(state_->errorMessage().value_or(""));
}

Task<std::optional<std::int64_t>> showOfxImportDialog(IntakeScreen screen, std::optional<std::int64_t> initialAccountId,
                                                      bool barrierDismissible) {
    // Copied out first, because screen is moved into the dialog on the next line.
    ModalHost* host = screen.host;
    auto* dialog = Gtk::manage(new OfxImportDialog(std::move(screen), initialAccountId));
    auto panel = std::make_unique<MovablePanel>(*dialog);
    panel->get_accessible()->set_name("Import OFX/QFX Bank Statement");
    // Shows the panel around the card; the idle, busy and error boxes keep the visibility the
    // constructor's render() gave them, since they are flagged to be skipped.
    panel->show_all();
    std::unique_ptr<Gtk::Widget> widget = std::move(panel);
    Task<std::optional<std::int64_t>> shown =
        showDialog<std::int64_t>(*host, std::move(widget), ModalOptions{barrierDismissible, "ofx-import"});
    co_return co_await shown;
}

}  // namespace kebro::intake
