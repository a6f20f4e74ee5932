"""Unlocking the books on the real bundle, driven like a person through accessibility: the first
password creates encrypted books and shows the main screen; after a restart a wrong password is
refused and leaves the books closed, the right one opens them; Ctrl+V in the password field pastes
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

    @staticmethod
    def is_focused(accessible):
        import pyatspi
        return accessible.getState().contains(pyatspi.STATE_FOCUSED)

    def unlock(self, ui):
        e2e.press(e2e.find_accessible(ui, "Unlock Database", "push button"))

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
        self.assertEqual(lines, ["18"] + ROOTS + ["0"], done.stderr)

    # --- tests

    def test_first_password_creates_encrypted_books_and_opens_the_main_screen(self):
        app, ui, field = self.launch()
        self.assertFalse(os.path.exists(self.books_path()), "nothing is created before the unlock")
        self.assertFalse(self.is_focused(field), "the field does not take the focus by itself")
        self.type_password(field, "  first secret  ")
        self.unlock(ui)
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

    def test_after_restart_a_wrong_password_is_refused_and_the_right_one_opens(self):
        app, ui, field = self.launch()
        self.type_password(field, "right horse")
        self.unlock(ui)
        self.wait_for_main_screen(ui)
        self.quit(app)
        digest = file_digest(self.books_path())

        app, ui, field = self.launch()
        self.type_password(field, "wrong horse")
        # Enter submits as the button does.
        self.keyboard.key(self.keyboard.Gdk.KEY_Return)
        e2e.find_accessible(ui, WRONG_PASSWORD_TEXT, "label")
        stdout = app.stdout()
        self.assertIn("[LockScreen] Password validation failed: ", stdout)
        self.assertNotIn("wrong horse", stdout + app.stderr())
        self.assertNotIn("TigerBeetle Sidecar", stdout, "the main screen must not have started")
        self.assertEqual(file_digest(self.books_path()), digest, "a refused password leaves the books as they were")
        self.assertEqual(field.queryText().characterCount, len("wrong horse"), "the typed text stays")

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

        self.unlock(ui)
        self.wait_for_main_screen(ui)
        self.assert_books_keyed_with(pasted)
        self.assertNotIn("Statement", app.stdout())
        self.quit(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
