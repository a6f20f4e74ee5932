"""The focused period of the periodic reports page on seeded books, driven like a person: a tap on
the March bar inspects March and lists its entries, a search narrows the list, and "Close
Inspector" brings the current month back."""
import datetime
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "period inspector"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


def inspector_title(ui):
    """The inspector bar's title; the bar is made anew on every change of the focus."""
    try:
        return text_of(e2e.find_by_id(ui, "inspector-title", timeout=2))
    except Exception:
        return None


class PeriodInspectorTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-inspector-"

    def test_tap_march_search_and_close(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        year = datetime.date.today().year
        e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}],
            entries=[
                {"amount": 250000, "date": "%d-03-01" % year, "source": "Income", "destination": "Checking",
                 "payee": "Acme Payroll"},
                {"amount": 4250, "date": "%d-03-05" % year, "source": "Checking", "destination": "Expenses",
                 "payee": "Corner Market"},
                {"amount": 8000, "date": "%d-03-20" % year, "source": "Checking", "destination": "Expenses",
                 "payee": "Fuel Stop"},
                {"amount": 1000, "date": "%d-04-02" % year, "source": "Checking", "destination": "Expenses",
                 "payee": "April Entry"},
            ])

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "Analytics & Reports", "push button"))
        e2e.find_by_id(ui, "inspector-title")
        e2e.click(e2e.find_by_id(ui, "chart-group-March"))
        e2e.wait_until(lambda: inspector_title(ui) == "Inspecting: March", what="the inspector on March")
        e2e.find_accessible(ui, "3 of 3", "label")

        e2e.type_into(e2e.find_by_id(ui, "itemized-search", "text"), "corner")
        e2e.find_accessible(ui, "1 of 3", "label")

        e2e.press(e2e.find_accessible(ui, "Close Inspector", "push button"))
        current = datetime.date.today().strftime("%B")
        e2e.wait_until(lambda: inspector_title(ui) == "Inspecting: " + current, what="the inspector back on this month")
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
