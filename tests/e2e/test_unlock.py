"""Unlocking the books on the real bundle, driven like a person through accessibility: the first
password, typed twice alike, creates encrypted books and shows the main screen (two different texts
create nothing), typed at once without a click; after a restart an empty field is told, a wrong password is refused, clears the
field and leaves the books closed, the right one opens them; Ctrl+V in the password field pastes
and imports nothing."""
import hashlib
import os
import signal
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

BOOKS = e2e.BOOKS
ROOTS = ["Assets", "Liabilities", "Equity", "Income", "Expenses"]
WRONG_PASSWORD_TEXT = "Incorrect master password. Please try again."
MISMATCH_TEXT = "The passwords do not match. Please enter the same password in both fields."
EMPTY_TEXT = "Please enter your master password."
CONFIRM = "Confirm Master Password"


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Keyboard:
    """Real key presses on the desktop's X server, through the accessibility registry."""

    def __init__(self):
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
        self.Gdk = Gdk

    def _keycode(self, keyval):
        keymap = self.Gdk.Keymap.get_for_display(self.Gdk.Display.get_default())
        found, keys = keymap.get_entries_for_keyval(keyval)
        if not found or not keys:
            raise AssertionError("no key for keyval 0x%x" % keyval)
        return keys[0].keycode

    def type(self, text):
        import pyatspi
        for ch in text:
            pyatspi.Registry.generateKeyboardEvent(self.Gdk.unicode_to_keyval(ord(ch)), None, pyatspi.KEY_SYM)

    def key(self, keyval):
        import pyatspi
        pyatspi.Registry.generateKeyboardEvent(keyval, None, pyatspi.KEY_SYM)

    def combo(self, modifier_keyval, keyval):
        import pyatspi
        modifier = self._keycode(modifier_keyval)
        pyatspi.Registry.generateKeyboardEvent(modifier, None, pyatspi.KEY_PRESS)
        pyatspi.Registry.generateKeyboardEvent(self._keycode(keyval), None, pyatspi.KEY_PRESSRELEASE)
        pyatspi.Registry.generateKeyboardEvent(modifier, None, pyatspi.KEY_RELEASE)


class UnlockTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-unlock-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keyboard = Keyboard()

    # --- steps

    def launch(self):
        app = e2e.KebroProcess(self.desktop, home=self.home)
        app.start()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_viewable_window()
        ui = e2e.accessible_application(app.pid)
        field = e2e.find_accessible(ui, "Master Password", ("password text", "text"))
        return app, ui, field

    def type_password(self, field, text):
        field.queryComponent().grabFocus()
        e2e.wait_until(lambda: self.is_focused(field), what="the password field's focus")
        field.queryEditableText().deleteText(0, field.queryText().characterCount)
        self.keyboard.type(text)
        e2e.wait_until(lambda: field.queryText().characterCount == len(text), what="the typed password")

    def type_at_once(self, field, text, what):
        """Types into the field without focusing it first: the program must have put the keyboard
        there itself."""
        e2e.wait_until(lambda: self.is_focused(field), what="the password field's focus on its own " + what)
        self.keyboard.type(text)
        e2e.wait_until(lambda: field.queryText().characterCount == len(text), what="the typed password " + what)

    @staticmethod
    def is_focused(accessible):
        import pyatspi
        return accessible.getState().contains(pyatspi.STATE_FOCUSED)

    def unlock(self, ui):
        e2e.press(e2e.find_by_id(ui, "lock-unlock", "push button"))

    def confirm_field(self, ui):
        return e2e.find_accessible(ui, CONFIRM, ("password text", "text"))

    def create_books(self, ui, field, password):
        """The first run: the password typed into both fields, then "Create Database"."""
        self.assertEqual(e2e.find_by_id(ui, "lock-unlock", "push button").name, "Create Database")
        self.type_password(field, password)
        self.type_password(self.confirm_field(ui), password)
        self.unlock(ui)

    def wait_for_main_screen(self, ui):
        e2e.find_accessible(ui, "TOTAL NET WORTH", "label")
        return e2e.find_accessible(ui, "$0.00", "label")

    def quit(self, app):
        app.send(signal.SIGTERM)
        self.assertEqual(app.wait(timeout=15), 0)

    def books_path(self):
        return os.path.join(self.home, BOOKS)

    def assert_books_keyed_with(self, key):
        path = self.books_path()
        with open(path, "rb") as f:
            self.assertNotEqual(f.read(16), b"SQLite format 3\x00", "the books must be encrypted")
        lines, done = e2e.sqlcipher(path, key, "PRAGMA user_version;\nSELECT name FROM accounts WHERE is_root = 1 ORDER BY id;"
                                           "\nSELECT COUNT(*) FROM transactions;")
        self.assertEqual(lines, ["24"] + ROOTS + ["0"], done.stderr)

    # --- tests

    def test_first_password_creates_encrypted_books_and_opens_the_main_screen(self):
        app, ui, field = self.launch()
        self.assertFalse(os.path.exists(self.books_path()), "nothing is created before the unlock")
        # Typed at once, without a click: the keyboard waits in the first field, Enter leads on to
        # the second and Enter there creates the books.
        self.type_at_once(field, "  first secret  ", "at the first start")
        self.keyboard.key(self.keyboard.Gdk.KEY_Return)
        confirm = self.confirm_field(ui)
        e2e.wait_until(lambda: self.is_focused(confirm), what="the confirmation field's focus")
        self.keyboard.type("  first secret  ")
        e2e.wait_until(lambda: confirm.queryText().characterCount == 16, what="the typed confirmation")
        self.keyboard.key(self.keyboard.Gdk.KEY_Return)
        self.wait_for_main_screen(ui)

        # The blanks around the typed text are not part of the key.
        self.assert_books_keyed_with("first secret")
        lines, _ = e2e.sqlcipher(self.books_path(), "  first secret  ", "SELECT COUNT(*) FROM accounts;")
        self.assertEqual(lines, [], "the untrimmed text must not open the books")
        output = app.stdout() + app.stderr()
        self.assertNotIn("first secret", output)
        e2e.wait_until(lambda: "[MainScreen] TigerBeetle Sidecar initialized on port" in app.stdout()
                       or "[MainScreen] Sidecar initialization note:" in app.stdout(),
                       what="the ledger server's start after unlock")
        self.quit(app)

    def test_first_run_refuses_two_different_texts_and_a_wrong_password_later_clears_the_field(self):
        app, ui, field = self.launch()
        e2e.find_accessible(ui, "Create Your Database", "label")
        self.type_password(field, "right horse")
        self.type_password(self.confirm_field(ui), "rigth horse")
        self.unlock(ui)
        e2e.find_accessible(ui, MISMATCH_TEXT, "label")
        self.assertFalse(os.path.exists(self.books_path()), "no books are keyed with a typo")
        self.assertEqual(field.queryText().characterCount, 0, "both fields are typed again")
        self.assertEqual(self.confirm_field(ui).queryText().characterCount, 0)

        self.create_books(ui, field, "right horse")
        self.wait_for_main_screen(ui)
        self.quit(app)
        digest = file_digest(self.books_path())

        app, ui, field = self.launch()
        self.assertEqual(e2e.find_by_id(ui, "lock-unlock", "push button").name, "Unlock Database")
        e2e.wait_until(lambda: self.is_focused(field), what="the password field's focus at a later start")
        # A real click, which takes the keyboard to the button; the refusal puts it back in the field.
        e2e.click(e2e.find_by_id(ui, "lock-unlock", "push button"))
        e2e.find_accessible(ui, EMPTY_TEXT, "label")
        self.type_at_once(field, "wrong horse", "after the refusal")
        # Enter submits as the button does.
        self.keyboard.key(self.keyboard.Gdk.KEY_Return)
        e2e.find_accessible(ui, WRONG_PASSWORD_TEXT, "label")
        stdout = app.stdout()
        self.assertIn("[LockScreen] Password validation failed: ", stdout)
        self.assertNotIn("wrong horse", stdout + app.stderr())
        self.assertNotIn("TigerBeetle Sidecar", stdout, "the main screen must not have started")
        self.assertEqual(file_digest(self.books_path()), digest, "a refused password leaves the books as they were")
        e2e.wait_until(lambda: field.queryText().characterCount == 0, what="the refused password cleared")

        self.type_password(field, "right horse")
        self.unlock(ui)
        self.wait_for_main_screen(ui)
        self.assert_books_keyed_with("right horse")
        self.quit(app)

    def test_ctrl_v_in_the_password_field_pastes_and_imports_nothing(self):
        import gi
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gdk, Gtk
        pasted = "OFXHEADER:100 pasted-key"
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        clipboard.set_text(pasted, -1)

        app, ui, field = self.launch()
        field.queryComponent().grabFocus()
        e2e.wait_until(lambda: self.is_focused(field), what="the password field's focus")
        self.keyboard.combo(Gdk.KEY_Control_L, Gdk.KEY_v)

        # This process owns the clipboard: it answers the program's request while it waits.
        def pasted_in():
            while Gtk.events_pending():
                Gtk.main_iteration_do(False)
            return field.queryText().characterCount == len(pasted)
        e2e.wait_until(pasted_in, what="the pasted text in the password field")
        clipboard.clear()

        e2e.type_into(self.confirm_field(ui), pasted)
        self.unlock(ui)
        self.wait_for_main_screen(ui)
        self.assert_books_keyed_with(pasted)
        self.assertNotIn("Statement", app.stdout())
        self.quit(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
