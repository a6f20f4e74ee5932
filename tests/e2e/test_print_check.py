"""Printing checks in the real bundle through GTK's print dialog to a file: a journal check from the
"Print Check" page (a cancelled dialog leaves the account's next check number alone, a printed one
writes the check and moves the number on), and the printer calibration's sample check on blank paper.
The tests share the file GTK prints to, so they live in one file and run one after the other."""
import os
import subprocess
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402
import pyatspi  # noqa: E402

PASSWORD = "print books"


def choose(ui, combo_id, item_name):
    combo = e2e.find_by_id(ui, combo_id, "combo box")
    e2e.press(combo)
    e2e.press(e2e.find_accessible(combo, item_name, "menu item"))



def print_dialog(ui):
    return e2e.find_accessible(ui, "Print", "dialog")


def print_to_file(ui):
    """Chooses "Print to File" in the open print dialog's printer list, then presses Print."""
    dialog = print_dialog(ui)
    cell = e2e.find_accessible(dialog, "Print to File", "table cell")
    table = cell.parent.queryTable()
    row = table.getRowAtIndex(cell.getIndexInParent())

    def chosen():
        table.addRowSelection(row)
        return table.isRowSelected(row)
    e2e.wait_until(chosen, what="Print to File chosen")
    button = e2e.find_accessible(dialog, "Print", "push button")
    e2e.wait_until(lambda: button.getState().contains(pyatspi.STATE_SENSITIVE), what="the Print button")
    e2e.press(button)


class PrintCheckTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-print-check-"

    def next_check_number(self):
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT next_check_number FROM accounts WHERE name = 'Checking';")
        return lines

    def printed_file(self, app):
        """GTK's "Print to File" writes output.pdf into the documents folder, else the program's
        working folder."""
        for folder in (self.home, os.readlink("/proc/%d/cwd" % app.pid)):
            path = os.path.join(folder, "output.pdf")
            if os.path.exists(path) and os.path.getsize(path) > 0:
                return path
        return None

    def remove_printed(self, app):
        for folder in (self.home, os.readlink("/proc/%d/cwd" % app.pid)):
            if os.path.exists(os.path.join(folder, "output.pdf")):
                os.remove(os.path.join(folder, "output.pdf"))

    def printed_text(self, app):
        printed = e2e.wait_until(lambda: self.printed_file(app), what="the printed file")
        self.addCleanup(os.remove, printed)
        e2e.wait_until(lambda: subprocess.run(["pdfinfo", printed], capture_output=True).returncode == 0,
                       what="a complete PDF")
        return subprocess.run(["pdftotext", printed, "-"], capture_output=True, text=True, timeout=30).stdout

    def test_calibration_prints_the_sample_check_on_blank_paper(self):
        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "App Tools", "push button"))
        e2e.press(e2e.find_by_id(ui, "calibrate-printer", "push button"))
        switch = e2e.find_by_id(ui, "calibration-plain-paper", ("toggle button", "switch", "check box"))
        e2e.press(switch)
        self.remove_printed(app)
        e2e.press(e2e.find_by_id(ui, "calibration-print", "push button"))
        print_to_file(ui)
        text = self.printed_text(app)
        for expected in ("Acme Supply Co.", "AUTHORIZED SIGNATURE",
                         "One Thousand Four Hundred Eighty Five and 50/100 ***"):
            self.assertIn(expected, text)
        self.stop(app)

    def test_cancel_leaves_the_number_and_print_to_file_moves_it_on(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD,
                       accounts=[{"name": "Checking", "type": "asset", "next_check_number": 1005}],
                       entries=[{"amount": 148550, "date": "2025-03-05", "source": "Checking",
                                 "destination": "Expenses", "payee": "Acme Supply Co.", "check_number": "1005"}])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Print Check", "push button"))
        choose(ui, "print-check-bank-account", "Checking (USD)")
        e2e.press(e2e.find_by_id(ui, "print-check-written-check", "push button"))
        e2e.activate_cell(e2e.find_accessible(ui, "Check #1005 - Acme Supply Co. ($1485.50)", "table cell"))
        payee = e2e.find_by_id(ui, "print-check-payee", "text")
        e2e.wait_until(lambda: payee.queryText().getText(0, -1) == "Acme Supply Co.", what="the check's payee")
        print_button = e2e.find_by_id(ui, "print-check-print", "push button")

        e2e.press(print_button)
        e2e.press(e2e.find_accessible(print_dialog(ui), "Cancel", "push button"))
        e2e.wait_until(lambda: print_button.getState().contains(pyatspi.STATE_SENSITIVE), what="the print button")
        self.assertEqual(self.next_check_number(), ["1005"])

        self.remove_printed(app)
        e2e.press(print_button)
        print_to_file(ui)
        text = self.printed_text(app)
        e2e.wait_until(lambda: self.next_check_number() == ["1006"], what="the next check number")
        self.assertIn("Acme Supply Co.", text)
        self.assertIn("$1,485.50", text)

        # The printed check has left the form: a second press opens no print dialog.
        e2e.wait_until(lambda: payee.queryText().getText(0, -1) == "", what="the form cleared")
        e2e.wait_until(lambda: print_button.getState().contains(pyatspi.STATE_SENSITIVE), what="the print button")
        e2e.press(print_button)
        e2e.find_accessible(ui, "Please select a check to print", "label")
        with self.assertRaises(TimeoutError):
            e2e.find_accessible(ui, "Print", "dialog", timeout=3)
        self.assertEqual(self.next_check_number(), ["1006"])
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
