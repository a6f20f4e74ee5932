"""Books seeded between two runs of the real bundle: two accounts and three entries written while
the program is closed, and the next unlock shows the net worth they make in the sidebar."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "seeded books"


class SeededBooksTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-seeded-"

    def run_and_unlock(self, wait_for):
        app, ui = self.start_unlocked(PASSWORD)
        found = [e2e.find_accessible(ui, name) for name in wait_for]
        self.stop(app)
        return found

    def test_seeded_accounts_and_entries_make_the_sidebar_net_worth(self):
        self.run_and_unlock(["$0.00"])

        ids = e2e.seed_books(
            self.home, PASSWORD,
            accounts=[{"name": "Checking", "type": "asset"}, {"name": "Visa", "type": "liability"}],
            categories=[{"name": "Food"}, {"name": "Groceries", "parent": "Food"}],
            entries=[
                {"amount": 150000, "date": "2025-01-02", "source": "Equity", "destination": "Checking",
                 "payee": "Opening Balance"},
                {"amount": 4250, "date": "2025-01-05", "source": "Visa", "destination": "Expenses",
                 "payee": "Corner Market", "category": "Groceries"},
                {"amount": 2000, "date": "2025-01-09", "source": "Checking", "destination": "Visa",
                 "payee": "Card payment", "memo": "January"},
            ])
        self.assertEqual(len(ids["entries"]), 3)
        self.assertLess(ids["categories"]["Food"], ids["categories"]["Groceries"])
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT parent_category_id FROM categories WHERE name = 'Groceries';")
        self.assertEqual(lines, [str(ids["categories"]["Food"])])

        # Checking 1,500.00 − 20.00; Visa owes 42.50 − 20.00: 1,480.00 − 22.50.
        self.run_and_unlock(["$1,457.50", "Checking", "Visa"])

        # A name that matches no account is refused before anything is written.
        with self.assertRaises(ValueError):
            e2e.seed_books(self.home, PASSWORD, entries=[
                {"amount": 1, "date": "2025-01-10", "source": "Nowhere", "destination": "Checking"}])
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD, "SELECT COUNT(*) FROM transactions;")
        self.assertEqual(lines, ["3"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
