"""A walk through the real bundle as a screen-reader user makes it, with GTK criticals fatal (as in
every end-to-end run), the first run included: an
accessibility client listening to every event (and asking each source for its state, as a screen
reader does), the pages chosen by keyboard from the sidebar, an account's register opened by
keyboard from its chooser, the restore picker opened and cancelled, and the purge and master reset
dialogs looked through and left. The program must live through it without a critical, and every
control shown on the way must have a name a person hears (not its internal id)."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402
import test_statement_paste  # noqa: E402
from test_unlock import Keyboard  # noqa: E402

PASSWORD = "walking books"
PAGES = ["Dashboard Launch", "Accounts Hierarchy", "Analytics & Reports", "Print Check", "Bank Reconciliation",
         "Financial Statements", "App Tools"]
# Roles a person operates; each must be spoken by a name.
CONTROL_ROLES = {"push button", "toggle button", "text", "password text", "combo box", "check box", "spin button",
                 "slider", "radio button", "switch"}


class ScreenReader:
    """Listens to the events a screen reader listens to and, like one, asks every source for its
    state, name and children: this is what reaches widgets an accessible still refers to."""

    EVENTS = ("focus:", "window:", "object:state-changed", "object:children-changed", "object:property-change",
              "object:text-changed", "object:selection-changed", "object:active-descendant-changed")

    def __init__(self):
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.heard = 0
        pyatspi.Registry.registerEventListener(self.on_event, *self.EVENTS)

    def close(self):
        self.pyatspi.Registry.deregisterEventListener(self.on_event, *self.EVENTS)

    def on_event(self, event):
        self.heard += 1
        try:
            source = event.source
            source.getState()
            source.name
            for index in range(min(source.childCount, 30)):
                child = source.getChildAtIndex(index)
                if child is not None:
                    child.getState()
                    child.name
        except Exception:  # a source that is already gone is the program's business, not ours
            pass

    def hear(self):
        """Delivers the events that have arrived."""
        while self.context.pending():
            self.context.iteration(False)

    def wait_until(self, predicate, what):
        return e2e.wait_until(lambda: self.hear() or predicate(), what=what)


def focused(accessible):
    import pyatspi
    try:
        return accessible.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return False


def internal_id(widget_id):
    """Whether an id is one only the program uses ("engine-chip"), not words a person reads."""
    return bool(widget_id) and " " not in widget_id and widget_id == widget_id.lower() and (
        "-" in widget_id or "_" in widget_id)


def unnamed_controls(root):
    """(role, id) of every shown control under root whose spoken name is empty or its internal id."""
    import pyatspi
    found = []

    def visit(node, depth):
        try:
            # The application itself is never "showing"; its windows are.
            if node.getRoleName() != "application" and not node.getState().contains(pyatspi.STATE_SHOWING):
                return
            role = node.getRoleName()
            widget_id = e2e.accessible_id(node)
            if role in CONTROL_ROLES and (not (node.name or "").strip() or (node.name == widget_id and
                                                                             internal_id(widget_id))):
                found.append((role, widget_id))
            if depth < 60:
                for index in range(node.childCount):
                    visit(node.getChildAtIndex(index), depth + 1)
        except Exception:
            return
    visit(root, 0)
    return found


class AccessibilityWalkTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-a11y-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keyboard = Keyboard()

    def activate_by_keyboard(self, reader, control):
        # Asked again while waiting: a page still being replaced can take the focus back once.
        component = control.queryComponent()
        reader.wait_until(lambda: focused(control) or (component.grabFocus() and False),
                          "the focus on %r" % control.name)
        self.keyboard.key(self.keyboard.Gdk.KEY_Return)

    def tab_through(self, reader, times):
        for _ in range(times):
            self.keyboard.key(self.keyboard.Gdk.KEY_Tab)
            reader.hear()

    def assert_alive(self, app):
        self.assertTrue(app.running(), "the program ended: %s" % app.stderr()[-2000:])
        self.assertNotIn("CRITICAL", app.stderr())

    def start_heard(self, seed_checking=False):
        """The program unlocked under a listening screen reader; with `seed_checking`, on books that
        hold a checking account."""
        if seed_checking:
            app, _ = self.start_unlocked(PASSWORD)
            self.stop(app)
            e2e.seed_books(self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}])
        reader = ScreenReader()
        self.addCleanup(reader.close)
        app, ui = self.start_unlocked(PASSWORD)
        return reader, app, ui

    def assert_quiet(self, reader, app, ui):
        """After one more round trip through the program's main loop: still running, and nothing
        GTK complained about in its log."""
        e2e.find_accessible(ui, "App Tools", "push button")
        reader.hear()
        self.assert_alive(app)
        self.assertEqual([line for line in app.stderr().splitlines() if "-WARNING" in line or "-CRITICAL" in line],
                         [])

    def test_first_run_creates_the_books_under_a_listening_reader(self):
        """The lock screen gives way to the main screen while a screen reader asks after every
        widget that changes."""
        reader = ScreenReader()
        self.addCleanup(reader.close)
        app, ui = self.start_unlocked(PASSWORD)
        self.assert_quiet(reader, app, ui)
        self.stop(app)

    def test_categories_manager_opened_and_closed(self):
        reader, app, ui = self.start_heard()
        for _ in range(2):
            self.activate_by_keyboard(reader, e2e.find_accessible(ui, "App Tools", "push button"))
            self.activate_by_keyboard(reader, e2e.find_by_id(ui, "manage-categories", "push button"))
            self.tab_through(reader, 6)
            self.assertEqual(sorted(set(unnamed_controls(ui))), [], "controls without a spoken name (role, id)")
            manager = e2e.find_by_id(ui, "category-manager-dialog")
            self.activate_by_keyboard(reader, e2e.find_by_id(ui, "category-manager-done", "push button"))
            reader.wait_until(lambda: not showing(manager), "the manager to close")
        self.assert_quiet(reader, app, ui)
        self.stop(app)

    def test_print_dialog_opened_and_cancelled(self):
        reader, app, ui = self.start_heard()
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "App Tools", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "calibrate-printer", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "calibration-print", "push button"))
        dialog = e2e.find_accessible(ui, "Print", "dialog")
        e2e.find_accessible(dialog, "Print to File", "table cell")
        self.tab_through(reader, 6)
        e2e.press(e2e.find_accessible(dialog, "Cancel", "push button"))
        reader.wait_until(lambda: not showing(dialog), "the print dialog to close")
        self.assert_quiet(reader, app, ui)
        self.stop(app)

    def test_staging_dialog_opened_and_closed(self):
        import gi
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gdk, Gtk
        reader, app, ui = self.start_heard(seed_checking=True)
        test_statement_paste.StatementPasteTest.paste_and_find(self, ui, Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD), "3 of 3 Selected")
        dialog = e2e.find_by_id(ui, "import-preview-dialog")
        self.tab_through(reader, 6)
        self.assertEqual(sorted(set(unnamed_controls(dialog))), [], "controls without a spoken name (role, id)")
        self.keyboard.key(self.keyboard.Gdk.KEY_Escape)
        reader.wait_until(lambda: not showing(dialog), "the staging dialog to close")
        self.assert_quiet(reader, app, ui)
        self.stop(app)

    def test_keyboard_walk_through_pages_register_and_restore_picker(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}],
                       entries=[{"amount": 250000, "date": "2025-02-01", "source": "Equity",
                                 "destination": "Checking", "payee": "Opening Balance"}])

        reader = ScreenReader()
        self.addCleanup(reader.close)
        app, ui = self.start_unlocked(PASSWORD)
        unnamed = set(unnamed_controls(ui))

        for page in PAGES + PAGES[:2]:
            with self.subTest(page=page):
                self.activate_by_keyboard(reader, e2e.find_accessible(ui, page, "push button"))
                self.tab_through(reader, 8)
                self.assert_alive(app)
                unnamed |= set(unnamed_controls(ui))

        # An account's chooser, then its register, by keyboard: the chooser closes while its own
        # key press is handled and the register replaces the page.
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Checking", "push button"))
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Use Register", "push button"))
        e2e.find_by_id(ui, "register-balance", "label")
        self.tab_through(reader, 8)
        unnamed |= set(unnamed_controls(ui))
        self.assert_alive(app)

        # The restore picker: opened from App Tools by keyboard, looked through, cancelled.
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "App Tools", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "restore-vault-backup", "push button"))
        picker = e2e.find_accessible(ui, "Choose a backup to restore", ("dialog", "file chooser"))
        self.tab_through(reader, 6)
        self.keyboard.key(self.keyboard.Gdk.KEY_Escape)
        reader.wait_until(lambda: not showing(picker), "the picker to close")
        # One more round trip through the program's main loop, after everything the close set off.
        e2e.find_by_id(ui, "restore-vault-backup", "push button")
        reader.hear()
        self.assert_alive(app)

        # The purge confirmation and the master reset's two dialogs, each looked through and left.
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "purge-ledger-only", "push button"))
        e2e.find_by_id(ui, "purge-confirm-text", "text")
        unnamed |= set(unnamed_controls(ui))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "purge-cancel", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "purge-all-data", "push button"))
        accept = e2e.find_by_id(ui, "reset-disclaimer-accept", "check box")
        unnamed |= set(unnamed_controls(ui))
        self.activate_by_keyboard(reader, accept)
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "reset-disclaimer-proceed", "push button"))
        e2e.find_by_id(ui, "reset-login-user", "text")
        unnamed |= set(unnamed_controls(ui))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "reset-login-cancel", "push button"))
        e2e.find_by_id(ui, "purge-all-data", "push button")
        reader.hear()
        self.assert_alive(app)
        self.assertGreater(reader.heard, 0, "the accessibility client heard no event")
        self.assertEqual(sorted(unnamed), [], "controls without a spoken name (role, id)")
        self.stop(app)


    def test_choosing_from_every_kind_of_dropdown(self):
        """A plain drop-down, the transfer's cascade of category fields, the register's category
        search picker and the parent category's searchable choice: each chosen from through the
        accessibility action alone."""
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD,
                       accounts=[{"name": "Checking", "type": "asset"}, {"name": "Savings", "type": "asset"},
                                 {"name": "Groceries", "type": "expense"}],
                       entries=[{"amount": 4210, "date": "2025-03-01", "source": "Checking",
                                 "destination": "Groceries", "payee": "Corner Grocery", "category": "Groceries"}])
        reader = ScreenReader()
        self.addCleanup(reader.close)
        app, ui = self.start_unlocked(PASSWORD)

        # A plain drop-down: the financial statements' period.
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Financial Statements", "push button"))
        period = e2e.find_by_id(ui, "statement-period", "combo box")
        choose_in_combo(period, "All Time")
        reader.wait_until(lambda: chosen_in_combo(period) == "All Time", "the period chosen")
        self.assert_alive(app)

        # The cascade picker of the transfer dialog: a first-level category, then its second field.
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Transfer Funds", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "transfer-advanced", "push button"))
        level1 = e2e.find_by_id(ui, "category-cascade-level-1", "combo box")
        choose_in_combo(level1, "Groceries")
        level2 = e2e.find_by_id(ui, "category-cascade-level-2", "combo box")
        reader.wait_until(lambda: showing(level2), "the subcategory field")
        self.assertEqual(chosen_in_combo(level2), "-- All / Direct Groceries --")
        self.assert_alive(app)
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "transfer-cancel", "push button"))
        reader.wait_until(lambda: not showing(level1), "the transfer dialog to close")

        # The register's category search picker.
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Checking", "push button"))
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Use Register", "push button"))
        e2e.activate_cell(e2e.find_matching(
            ui, lambda n: n.getRoleName() == "table cell" and (n.name or "").endswith("[Groceries]"),
            "the entry's category cell"))
        e2e.activate_cell(e2e.find_matching(
            ui, lambda n: n.getRoleName() == "table cell" and (n.name or "").endswith("Dining & Restaurants"),
            "Dining & Restaurants in the picker"))
        e2e.find_matching(ui, lambda n: n.getRoleName() == "table cell"
                          and (n.name or "").endswith("[Dining & Restaurants]"), "the entry's new category")
        self.assert_alive(app)

        # The searchable choice of a new category's parent.
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "App Tools", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "manage-categories", "push button"))
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "category-manager-add-main", "push button"))
        parent = e2e.find_by_id(ui, "category-edit-parent", "push button")
        self.activate_by_keyboard(reader, parent)
        choice = e2e.find_by_id(ui, "searchable-dropdown-list")
        e2e.find_accessible(choice, "Utilities", "push button").queryAction().doAction(0)
        reader.wait_until(lambda: not showing(choice), "the choice to close")
        reader.wait_until(lambda: "Utilities" in (parent.name or ""), "the parent field to show Utilities")
        self.assert_quiet(reader, app, ui)
        self.stop(app)

    def test_entry_dialogs_open_on_their_first_field_and_name_every_field(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}],
                       entries=[{"amount": 1500, "date": "1990-06-15", "source": "Checking",
                                 "destination": "Expenses", "payee": "Old Shop"}])

        reader = ScreenReader()
        self.addCleanup(reader.close)
        app, ui = self.start_unlocked(PASSWORD)
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Checking", "push button"))
        self.activate_by_keyboard(reader, e2e.find_accessible(ui, "Use Register", "push button"))

        # New Entry: typing goes to the payee at once, and every field says what it is.
        self.activate_by_keyboard(reader, e2e.find_by_id(ui, "register-new-entry", "push button"))
        payee = e2e.find_by_id(ui, "record-payee", "text")
        reader.wait_until(lambda: focused(payee), "the focus on the new entry's payee")
        self.assertEqual(payee.name, "Payee / Description")
        self.tab_through(reader, 12)
        self.assert_alive(app)
        self.assertEqual(sorted(unnamed_controls(e2e.find_by_id(ui, "record-entry-dialog"))), [],
                         "entry dialog controls without a spoken name (role, id)")
        self.keyboard.key(self.keyboard.Gdk.KEY_Escape)
        reader.wait_until(lambda: not showing(payee), "the entry dialog to close")

        # The edit dialog of the 1990 entry, the same way.
        e2e.activate_cell(e2e.find_accessible(ui, "Old Shop", "table cell"))
        payee = e2e.find_by_id(ui, "edit-payee", "text")
        reader.wait_until(lambda: focused(payee), "the focus on the edited entry's payee")
        self.assertEqual(payee.name, "Payee / Description")
        self.assertEqual(e2e.find_by_id(ui, "edit-date", "push button").name, "1990-06-15")
        self.tab_through(reader, 12)
        self.assert_alive(app)
        self.assertEqual(sorted(unnamed_controls(e2e.find_by_id(ui, "edit-entry-dialog"))), [],
                         "edit dialog controls without a spoken name (role, id)")
        self.keyboard.key(self.keyboard.Gdk.KEY_Escape)
        reader.wait_until(lambda: not showing(payee), "the edit dialog to close")
        reader.hear()
        self.assert_alive(app)
        self.stop(app)

def choose_in_combo(combo, name):
    """Chooses the item called `name` of a closed drop-down through the item's own action, as a
    screen reader does, and answers the item."""
    menu = combo.getChildAtIndex(0)
    for index in range(menu.childCount):
        item = menu.getChildAtIndex(index)
        # A category's colour dot comes before its name, its "(▸ Subcategories)" hint after it.
        spoken = item.name.lstrip("● ")
        if spoken == name or spoken.startswith(name + " ("):
            item.queryAction().doAction(0)
            return item
    raise AssertionError("no item %r in %r" % (name, combo.name))


def chosen_in_combo(combo):
    try:
        selection = combo.querySelection()
        return selection.getSelectedChild(0).name if selection.nSelectedChildren else None
    except Exception:
        return None


def showing(accessible):
    import pyatspi
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # gone
        return False


if __name__ == "__main__":
    unittest.main(verbosity=2)
