"""The periodic reports page on seeded books, driven like a person: open "Analytics & Reports",
choose the quarterly report, press "Export CSV", and the file the message names holds the seeded
totals in its first-quarter line."""
import datetime
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "periodic reports"
EXPORTED = "Periodic Report CSV Exported: "


def find_named_like(root, prefix, timeout=e2e.DEFAULT_TIMEOUT):
    import pyatspi

    def find():
        try:
            return pyatspi.findDescendant(root, lambda n: (n.name or "").startswith(prefix))
        except Exception:
            return None
    return e2e.wait_until(find, timeout, interval=0.2, what="accessible named %r..." % prefix)


def choose(ui, combo_name, item_name):
    """Opens a choice field and picks one of its items, as a click on the item would."""
    combo = e2e.find_accessible(ui, combo_name, "combo box")
    e2e.press(combo)
    item = e2e.find_accessible(combo, item_name, "menu item")
    e2e.press(item)
    e2e.wait_until(lambda: combo.name == item_name or _shown(combo) == item_name, what="%r chosen" % item_name)


def _shown(combo):
    try:
        return combo.querySelection().getSelectedChild(0).name
    except Exception:
        return None


class PeriodicReportsTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-periodic-"

    def test_quarterly_export_holds_the_seeded_totals(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        year = datetime.date.today().year
        e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}],
            categories=[{"name": "Salary", "type": "income", "color": "#10b981"},
                        {"name": "Rent", "type": "expense", "color": "#ef4444"}],
            entries=[
                {"amount": 300000, "date": "%d-01-15" % year, "source": "Income", "destination": "Checking",
                 "payee": "Acme Payroll", "category": "Salary"},
                {"amount": 120000, "date": "%d-02-01" % year, "source": "Checking", "destination": "Expenses",
                 "payee": "Landlord", "category": "Rent"},
                {"amount": 5000, "date": "%d-07-04" % year, "source": "Checking", "destination": "Expenses",
                 "payee": "Fireworks", "category": "Rent"},
            ])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Analytics & Reports", "push button"))
        choose(ui, "Interval", "\U0001F4CA Quarterly (Q1-Q4)")
        e2e.find_accessible(ui, "4 Quarters", "label")
        e2e.press(e2e.find_accessible(ui, "Export CSV", "push button"))
        message = find_named_like(ui, EXPORTED).name
        path = message[len(EXPORTED):]
        self.assertTrue(path.startswith(os.path.join(self.home, "data", "com.sorvane.sorvane_kebro", "exports",
                                                     "periodic_report_quarter_%d_" % year)), path)
        with open(path, encoding="utf-8") as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[0], "# Periodic Financial Report: Quarter %d" % year)
        self.assertEqual(lines[1], "# Account / Ledger: All Accounts (Consolidated)")
        self.assertEqual(lines[5], '"Q1 (First Quarter)","Jan 01 - Mar 31, %d",%d-01-01,%d-03-31,'
                                   '3000.00,1200.00,1800.00,60.0,2,"Salary"' % (year, year, year))
        self.assertTrue(lines[7].startswith('"Q3 (Third Quarter)"'))
        self.assertIn(",0.00,50.00,-50.00,0.0,1,", lines[7])
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
