"""The categories manager of the real bundle, driven like a person: the tools page's "Manage
Categories", a new main category "Pets" with "Vet" under it, then "Pets" deleted after its
confirmation. Both are gone from the books and an entry that used "Vet" stays, uncategorised."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "categories manager"


class CategoriesManagerTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-categories-"

    def books(self):
        return os.path.join(self.home, e2e.BOOKS)

    def category_id(self, name):
        lines, _ = e2e.sqlcipher(self.books(), PASSWORD,
                                 "SELECT id FROM categories WHERE name = %s;" % e2e.sql_literal(name))
        return int(lines[0]) if lines else None

    def open_manager(self, ui):
        e2e.press(e2e.find_accessible(ui, "App Tools", "push button"))
        e2e.press(e2e.find_by_id(ui, "manage-categories", "push button"))
        e2e.find_by_id(ui, "category-manager-dialog")

    def save_category(self, ui, name):
        e2e.type_into(e2e.find_by_id(ui, "category-edit-name", "text"), name)
        e2e.press(e2e.find_by_id(ui, "category-edit-save", "push button"))
        return e2e.wait_until(lambda: self.category_id(name), what="category %r stored" % name)

    def test_add_a_subtree_then_delete_it(self):
        app, ui = self.start_unlocked(PASSWORD)
        self.open_manager(ui)
        e2e.press(e2e.find_by_id(ui, "category-manager-add-main", "push button"))
        pets = self.save_category(ui, "Pets")
        e2e.press(e2e.find_by_id(ui, "category-add-under-%d" % pets, "push button"))
        vet = self.save_category(ui, "Vet")
        lines, _ = e2e.sqlcipher(self.books(), PASSWORD,
                                 "SELECT parent_category_id, type FROM categories WHERE id = %d;" % vet)
        self.assertEqual(lines, ["%d|expense" % pets])
        self.stop(app)

        seeded = e2e.seed_books(
            self.home, PASSWORD, accounts=[{"name": "Checking", "type": "asset"}],
            entries=[{"amount": 4500, "date": "2025-03-01", "source": "Checking", "destination": "Expenses",
                      "payee": "Animal Clinic", "category": "Vet"}])
        entry = seeded["entries"][0]

        app, ui = self.start_unlocked(PASSWORD)
        self.open_manager(ui)
        e2e.press(e2e.find_by_id(ui, "category-delete-%d" % pets, "push button"))
        e2e.press(e2e.find_by_id(ui, "category-delete-yes", "push button"))
        e2e.find_accessible(ui, 'Category "Pets" removed successfully.')
        self.stop(app)

        lines, _ = e2e.sqlcipher(self.books(), PASSWORD,
                                 "SELECT COUNT(*) FROM categories WHERE id IN (%d, %d);" % (pets, vet))
        self.assertEqual(lines, ["0"])
        lines, _ = e2e.sqlcipher(self.books(), PASSWORD,
                                 "SELECT amount, payee, category_id IS NULL FROM transactions WHERE id = %d;" % entry)
        self.assertEqual(lines, ["4500|Animal Clinic|1"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
