/*
 * Builds and presents the card that reports the ledger server's condition, then carries out the
 * action chosen on it. showEngineStatusDialog turns the manager's present values into an
 * EngineStatusLook, builds an EngineStatusCard from it and hands the card to the modal host that
 * encloses the context widget. The card knows neither manager nor host: its two buttons call
 * closures that share a weak reference to the dialog's route. The action closes the dialog first
 * and then starts the server in a detached task, which comes back to the context widget only to
 * report a failure.
 */
#include "shell/dashboard/engine_status_dialog.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/log.h"
#include "shell/dashboard/engine_status_model.h"
#include "widgets/modal_host.h"
#include "widgets/widget_providers.h"
#include "widgets/theme.h"
#include "widgets/widget_names.h"

namespace kebro::shell {
using namespace kebro::widgets;

namespace {

// Colour of the message that activateSidecar shows after a failed start; the card's own offline
// red is a different shade, set in the style sheet below.
constexpr Rgb kActivationErrorRed{0xF4, 0x43, 0x36};

// The card carries the class running or offline, and the descendant rules tint its band and circle
// from that. The action button is matched by a class of its own, so the constructor must set the
// state on both. The band's radius is 15px against the card's 16px because it lies inside the
// border, and the radius of 9999px rounds the 48px box to a full circle.
constexpr const char* kEngineDialogCss = R"css(
.kebro-dialog.kebro-engine-card { border-radius: 16px; padding: 0; }
.kebro-dialog.kebro-engine-card.running {
  border: 1.5px solid rgba(16, 185, 129, 0.3);
  box-shadow: 0 0 24px rgba(16, 185, 129, 0.15);
}
.kebro-dialog.kebro-engine-card.offline {
  border: 1.5px solid rgba(239, 68, 68, 0.3);
  box-shadow: 0 0 24px rgba(239, 68, 68, 0.15);
}
.kebro-engine-band { border-radius: 15px 15px 0 0; padding: 20px; }
.running .kebro-engine-band { background-color: rgba(16, 185, 129, 0.10); }
.offline .kebro-engine-band { background-color: rgba(239, 68, 68, 0.10); }
.kebro-engine-circle { border-radius: 9999px; min-width: 48px; min-height: 48px; }
.running .kebro-engine-circle { background-color: rgba(16, 185, 129, 0.20); color: #10B981; }
.offline .kebro-engine-circle { background-color: rgba(239, 68, 68, 0.20); color: #EF4444; }
.kebro-engine-caption { color: #94A3B8; }
.kebro-engine-config { border: 1px solid alpha(#94A3B8, 0.35); border-radius: 8px; }
.kebro-engine-config-row { padding: 10px 14px; }
.kebro-engine-rule { background-color: alpha(#94A3B8, 0.35); min-height: 1px; }
button.kebro-engine-action {
  background-image: none;
  border: none;
  box-shadow: none;
  border-radius: 8px;
  color: #FFFFFF;
  padding: 8px 16px;
}
button.kebro-engine-action.running { background-color: #6366F1; }
button.kebro-engine-action.offline { background-color: #10B981; }
button.kebro-engine-action image { color: #FFFFFF; }
)css";

// Takes Pango markup, not plain text: callers pass variable text through escaped() first. The
// label is managed, so the container it is packed into owns it, and a label that is never packed
// would have no owner.
Gtk::Label* label(const std::string& markup, Gtk::Align halign = Gtk::ALIGN_START) {
    auto* l = Gtk::manage(new Gtk::Label());
    l->set_markup(markup);
    l->set_halign(halign);
    return l;
}

// Without this an ampersand or a less-than sign in a text would be read as markup, and the label
// would fail to show it.
std::string escaped(const std::string& text) { return Glib::Markup::escape_text(text); }

// One line of the configuration box, with the name at the left and the value in monospace at the
// right. An empty valueColor leaves the value in the theme's colour and normal weight; "#EF4444",
// as the Status row gets when offline, makes it bold and red. The colour goes into the markup
// unescaped, so it must be a colour that Pango can parse.
Gtk::Widget* configRow(const std::string& name, const std::string& value, const std::string& valueColor) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->get_style_context()->add_class("kebro-engine-config-row");
    row->pack_start(*label(escaped(name)), true, true);
    std::string attributes = "font_family=\"monospace\"";
    if (!valueColor.empty()) attributes += " foreground=\"" + valueColor + "\" weight=\"bold\"";
    auto* v = label("<span " + attributes + ">" + escaped(value) + "</span>", Gtk::ALIGN_END);
    // The value label takes the row's caption as its widget name, so rewording a caption such as
    // "IPC Port" also changes the name by which the value is found.
    nameWidget(*v, name);
    row->pack_end(*v, false, false);
    return row;
}

// A plain box, made visible only by its style class, which gives it a background and a minimum
// height of 1px.
Gtk::Widget* rule() {
    auto* r = Gtk::manage(new Gtk::Box());
    r->get_style_context()->add_class("kebro-engine-rule");
    return r;
}

// The card's contents are fixed in the constructor: look is read only there, and nothing updates
// the labels later. A server that starts or stops while the dialog is open therefore leaves the
// card as it was.
class EngineStatusCard : public Gtk::Box {
public:
    EngineStatusCard(const EngineStatusLook& look, bool isDark, std::function<void()> onClose,
                     std::function<void()> onActivate)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
        auto style = get_style_context();
        style->add_class("kebro-dialog");
        style->add_class("kebro-engine-card");
        style->add_class(look.running ? "running" : "offline");
        if (isDark) style->add_class("dark");
        // The width is at least 450 and the height follows the content; the centre alignment keeps
        // the card from being stretched over the space it is given.
        set_size_request(450, -1);
        set_halign(Gtk::ALIGN_CENTER);
        set_valign(Gtk::ALIGN_CENTER);
        nameWidget(*this, "engine-status-dialog");

        auto* band = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 16));
        band->get_style_context()->add_class("kebro-engine-band");
        auto* circle = Gtk::manage(new Gtk::Box());
        circle->get_style_context()->add_class("kebro-engine-circle");
        circle->set_valign(Gtk::ALIGN_CENTER);
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name(look.iconName, Gtk::ICON_SIZE_LARGE_TOOLBAR);
        icon->set_valign(Gtk::ALIGN_CENTER);
        circle->set_center_widget(*icon);
        band->pack_start(*circle, false, false);
        auto* titles = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
        titles->set_valign(Gtk::ALIGN_CENTER);
        auto* title = label("<span size=\"large\" weight=\"bold\">" + escaped(look.title) + "</span>");
        nameWidget(*title, "engine-status-title");
        titles->pack_start(*title, false, false);
        auto* subtitle = label(escaped(look.subtitle));
        subtitle->set_line_wrap(true);
        titles->pack_start(*subtitle, false, false);
        band->pack_start(*titles, true, true);
        pack_start(*band, false, false);

        auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
        inner->set_margin_start(24);
        inner->set_margin_end(24);
        inner->set_margin_top(20);
        inner->set_margin_bottom(24);
        auto* caption = label("<span size=\"small\" weight=\"bold\" letter_spacing=\"1024\">SYSTEM CONFIGURATION</span>");
        caption->get_style_context()->add_class("kebro-engine-caption");
        inner->pack_start(*caption, false, false);

        auto* config = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
        config->get_style_context()->add_class("kebro-engine-config");
        config->pack_start(*configRow("Host Address", look.hostAddress, ""), false, false);
        config->pack_start(*rule(), false, false);
        config->pack_start(*configRow("IPC Port", look.portText, ""), false, false);
        config->pack_start(*rule(), false, false);
        config->pack_start(*configRow("Status", look.statusText, look.statusColor), false, false);
        inner->pack_start(*config, false, false);

        auto* buttons = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        buttons->set_halign(Gtk::ALIGN_END);
        buttons->set_margin_top(12);
        auto* close = Gtk::manage(new Gtk::Button("Close"));
        nameWidget(*close, "Close");
        // The handler holds its own copy of onClose, since the constructor's parameter is gone by
        // the time the button is pressed.
        close->signal_clicked().connect([onClose] { guarded("EngineStatusDialog", onClose); });
        buttons->pack_start(*close, false, false);

        auto* action = Gtk::manage(new Gtk::Button());
        auto* actionContent = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
        auto* actionIcon = Gtk::manage(new Gtk::Image());
        actionIcon->set_from_icon_name(look.actionIconName, Gtk::ICON_SIZE_BUTTON);
        actionContent->pack_start(*actionIcon, false, false);
        actionContent->pack_start(*label("<span foreground=\"#FFFFFF\" weight=\"bold\">" + escaped(look.actionLabel) + "</span>"),
                                  false, false);
        action->add(*actionContent);
        action->get_style_context()->add_class("kebro-engine-action");
        action->get_style_context()->add_class(look.running ? "running" : "offline");
        nameWidget(*action, look.actionLabel);
        action->signal_clicked().connect([onActivate] { guarded("EngineStatusDialog", onActivate); });
        buttons->pack_start(*action, false, false);
        inner->pack_start(*buttons, false, false);
        pack_start(*inner, false, false);
        show_all_children();
    }
};

}  // namespace

// The pointers and the watch are parameters by value, so the coroutine keeps them across the wait.
// Only context is covered by contextShown; the manager is used without such a check and must
// outlive the start.
Task<void> activateSidecar(SidecarManager* manager, Gtk::Widget* context, Alive::Watch contextShown) {
    std::optional<std::string> failure;
    try {
        co_await manager->startSidecar();
    } catch (const std::exception& e) {
        // Kept as text because the exception does not live beyond this handler, while the message
        // is shown after it.
        failure = describeError(e);
    }
    // This test must come before context is dereferenced: the page may have gone during the wait,
    // and the pointer would then dangle. A failure after that ends here without a message.
    if (!failure || !contextShown.alive()) co_return;
    if (ModalHost* host = ModalHost::of(*context)) {
        host->showMessage("Sidecar Activation Error: " + *failure, kActivationErrorRed, 4000);
    }
}

// Everything the card needs is read before it is presented, so this returns without waiting for
// the person's choice. With no modal host around context, a log line is all that happens.
void showEngineStatusDialog(Gtk::Widget& context, SidecarManager& manager, Alive::Watch contextShown) {
    ModalHost* host = ModalHost::of(context);
    if (!host) {
        logLine("EngineStatusDialog", "No modal host to show the engine status in.");
        return;
    }
    installScreenStyle(kEngineDialogCss, "EngineStatusDialog");
    // Read once, like the server's values: changing the theme while the dialog is open does not
    // recolour the card through this flag.
    const bool isDark = appScope().read(darkModeProvider);
    const EngineStatusLook look = engineStatusLook(manager.isRunning(), manager.port(), manager.isRestarting());

    // The card's buttons reach their own route through this holder, filled right after presenting.
    auto route = std::make_shared<std::weak_ptr<ModalRoute>>();
    // The reference is weak so that the card's handlers do not keep alive the route that shows
    // them. While the holder is still empty, or once the route is gone, lock() yields null and the
    // press does nothing.
    auto close = [route] {
        if (auto r = route->lock()) r->close();
    };
    // The closures outlive this call, so they carry plain pointers to the manager and the context
    // instead of referring to the function's parameters.
    SidecarManager* managerPtr = &manager;
    Gtk::Widget* contextPtr = &context;
    auto activate = [route, managerPtr, contextPtr, contextShown] {
        // Closing may take the button and this handler with it: keep what the start needs first.
        SidecarManager* m = managerPtr;
        Gtk::Widget* c = contextPtr;
        Alive::Watch shown = contextShown;
        // The local r holds the route until close() has returned, even if closing drops the host's
        // own reference.
        if (auto r = route->lock()) r->close();
        activateSidecar(m, c, shown).detach("EngineStatusDialog");
    };
    // The card needs its closures before it can be built, and the route exists only once the card
    // is presented. The shared holder bridges this: the closures get it empty, and the assignment
    // after present() makes it usable to them.
    auto card = std::make_unique<EngineStatusCard>(look, isDark, close, activate);
    *route = host->present(std::move(card), ModalOptions{.barrierDismissible = true, .name = "engine-status-dialog"});
}

}  // namespace kebro::shell
