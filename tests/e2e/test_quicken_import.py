"""The Quicken import in the real bundle: the sidebar account's "Import from Quicken", three QIF
records pasted and "Import to Account Ledger" save three entries into the account; the same text
again saves none and reports the three as already in the ledger."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "quicken import"
QIF = ("!Type:Bank\n"
       "D01/15/2026\nT-50.00\nPCorner Market\n^\n"
       "D01/16/2026\nT1,200.00\nPPayroll\n^\n"
       "D01/17/2026\nT-12.34\nPCafe\n^\n")


class QuickenImportTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-quicken-"

    def import_pasted(self, ui):
        e2e.press(e2e.find_accessible(ui, "Checking", "push button"))
        e2e.press(e2e.find_accessible(ui, "Import from Quicken", "push button"))
        e2e.find_by_id(ui, "quicken-import-title")
        e2e.type_into(e2e.find_by_id(ui, "quicken-import-paste", "text"), QIF)
        e2e.press(e2e.find_by_id(ui, "quicken-import-run", "push button"))
        e2e.find_by_id(ui, "quicken-import-result-title", "label")

    def text_of(self, ui, name):
        text = e2e.find_by_id(ui, name, "label").queryText()
        return text.getText(0, text.characterCount)

    def test_pasted_records_are_saved_once(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        e2e.seed_books(self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}])
        app, ui = self.start_unlocked(PASSWORD)

        self.import_pasted(ui)
        self.assertEqual(self.text_of(ui, "quicken-import-result-saved"), "Total Journal Entries Saved: 3")
        e2e.press(e2e.find_by_id(ui, "quicken-import-done", "push button"))
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT COUNT(*), SUM(amount) FROM transactions WHERE imported = 1;")
        self.assertEqual(lines, ["3|126234"])

        self.import_pasted(ui)
        self.assertEqual(self.text_of(ui, "quicken-import-result-saved"), "Total Journal Entries Saved: 0")
        self.assertEqual(self.text_of(ui, "quicken-import-result-skipped"), "Already in the ledger (skipped): 3")
        e2e.press(e2e.find_by_id(ui, "quicken-import-done", "push button"))
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT COUNT(*) FROM transactions;")
        self.assertEqual(lines, ["3"])
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
