"""Pasting a statement on the main window of the real bundle: a file:// URI of an OFX statement on
the clipboard and Ctrl+V stage its rows, "Import & Link Selected" posts them into the seeded checking
account, and a second paste finds every row already in the books."""
import os
import sys
import time
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402
from test_unlock import Keyboard  # noqa: E402

PASSWORD = "statement paste"
STATEMENT = os.path.join(os.environ.get("KEBRO_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                         "tests", "fixtures", "intake", "small.ofx")


class StatementPasteTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-paste-"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.keyboard = Keyboard()

    def paste_and_find(self, ui, clipboard, selection_text):
        """Sets the clipboard, presses Ctrl+V and waits for the staging dialog's selection line to read
        `selection_text`; this process owns the clipboard, so it answers the program's request while
        it waits."""
        from gi.repository import Gdk, Gtk
        clipboard.set_text("file://" + os.path.abspath(STATEMENT), -1)
        self.keyboard.combo(Gdk.KEY_Control_L, Gdk.KEY_v)
        deadline = time.time() + e2e.DEFAULT_TIMEOUT
        while time.time() < deadline:
            while Gtk.events_pending():
                Gtk.main_iteration_do(False)
            try:
                label = e2e.find_by_id(ui, "import-preview-selection", timeout=0.2)
            except Exception:
                continue
            text = label.queryText()
            if text.getText(0, text.characterCount) == selection_text:
                return label
        self.fail("no %r after the paste" % selection_text)

    def test_paste_stages_imports_and_then_finds_duplicates(self):
        import gi
        gi.require_version("Gtk", "3.0")
        from gi.repository import Gdk, Gtk

        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}])
        app, ui = self.start_unlocked(PASSWORD)
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)

        self.paste_and_find(ui, clipboard, "3 of 3 Selected")
        e2e.press(e2e.find_by_id(ui, "import-preview-import", "push button"))
        e2e.find_accessible(ui, "Successfully imported and linked 3 journal transactions.", "label")
        # 1,250.00 in, 12.40 and 150.00 out.
        e2e.find_accessible(ui, "$1,087.60")
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT COUNT(*) FROM transactions WHERE imported = 1;")
        self.assertEqual(lines, ["3"])

        self.paste_and_find(ui, clipboard, "0 of 3 Selected")
        clipboard.clear()
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
