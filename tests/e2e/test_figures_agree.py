"""The figures of fresh books in the real bundle: Checking opened with 1,234.56 and a car loan with
10,000.00 (the opening entries the account dialog posts), a salary deposit and two payments. The
dashboard's revenue and expenses are the hand figures, the opening balances count as neither, "NET
FLOW" in the income-versus-expenses ring is their difference, and the chart of accounts balances."""
import datetime
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "figures agree"


def text_of(accessible):
    return accessible.queryText().getText(0, -1)


class FiguresAgreeTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-figures-"

    def test_opening_balances_are_neither_income_nor_expense(self):
        app, _ = self.start_unlocked(PASSWORD)
        self.stop(app)
        today = datetime.date.today().isoformat()
        e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}, {"name": "Car Loan", "type": "liability"},
                      {"name": "Salary & Wages", "type": "income"}, {"name": "Groceries", "type": "expense"}],
            entries=[
                {"amount": 123456, "date": today, "source": "Equity", "destination": "Checking",
                 "payee": "Opening Balance"},
                {"amount": 1000000, "date": today, "source": "Car Loan", "destination": "Equity",
                 "payee": "Opening Balance"},
                {"amount": 251000, "date": today, "source": "Salary & Wages", "destination": "Checking",
                 "payee": "Acme Payroll", "category": "Salary & Wages"},
                {"amount": 5432, "date": today, "source": "Checking", "destination": "Groceries",
                 "payee": "Corner Market", "category": "Groceries"},
                {"amount": 4136, "date": today, "source": "Checking", "destination": "Expenses",
                 "payee": "Gas Station"},
                {"amount": 30000, "date": today, "source": "Checking", "destination": "Car Loan",
                 "payee": "Loan payment"},
            ])

        app, ui = self.start_unlocked(PASSWORD)
        revenue = e2e.find_by_id(ui, "PERIOD REVENUE amount", "label")
        e2e.wait_until(lambda: text_of(revenue) == "$2,510.00", what="the revenue of the deposit alone")
        self.assertEqual(text_of(e2e.find_by_id(ui, "PERIOD EXPENSES amount", "label")), "$95.68")
        self.assertEqual(text_of(e2e.find_by_id(ui, "NET CASH FLOW amount", "label")), "$2,414.32")
        self.assertEqual(text_of(e2e.find_by_id(ui, "Income vs Expenses total", "label")), "$2,414.32")
        self.assertEqual(text_of(e2e.find_by_id(ui, "net-cash-flow", "label")), "$2,414.32")

        # Checking 1,234.56 + 2,510.00 − 95.68 − 300.00; the loan 10,000.00 − 300.00; equity the
        # opening balances (1,234.56 − 10,000.00) and the net income 2,414.32.
        e2e.press(e2e.find_accessible(ui, "Accounts Hierarchy", "push button"))
        assets = e2e.find_by_id(ui, "chart-total-asset", "label")
        e2e.wait_until(lambda: text_of(assets) == "$3,348.88", what="the asset total")
        self.assertEqual(text_of(e2e.find_by_id(ui, "chart-total-liability", "label")), "$9,700.00")
        self.assertEqual(text_of(e2e.find_by_id(ui, "chart-total-equity", "label")), "-$6,351.12")
        self.assertEqual(text_of(e2e.find_by_id(ui, "chart-net-income", "label")), "$2,414.32")
        e2e.find_accessible(ui, "All-time balances to date", "label")
        self.stop(app)


if __name__ == "__main__":
    unittest.main(verbosity=2)
