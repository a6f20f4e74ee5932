"""The category-list import of the real bundle: the tools page's "Import Quicken CSV", a small
indented CSV chosen in the desktop's file dialog, the "Quicken Chart of Accounts Imported" result
with its counts, and the new categories in the books under their parents."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "category import"


class CategoryImportTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-category-import-"

    def test_csv_chosen_in_the_dialog_is_imported(self):
        path = os.path.join(self.home, "categories.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write("Category,Type,Description\nPets,Expense,Animals\n  Vet,Expense,\n  Food,Expense,\n"
                    "Side Jobs,Income,\n")

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "App Tools", "push button"))
        e2e.press(e2e.find_by_id(ui, "import-quicken-csv", "push button"))
        e2e.press(e2e.find_by_id(ui, "category-import-browse", "push button"))

        chooser = e2e.find_accessible(ui, "Select Quicken Category File")
        # The dialog's file list takes typing: a "/" opens its location field, which then takes the path.
        import pyatspi
        e2e.find_accessible(chooser, "Files", "table")
        pyatspi.Registry.generateKeyboardEvent(0, "/", pyatspi.KEY_STRING)

        def location_field():
            for node in pyatspi.findAllDescendants(chooser, lambda n: n.getRoleName() == "text"):
                if node.getState().contains(pyatspi.STATE_SHOWING):
                    return node
            return None
        location = e2e.wait_until(location_field, what="the dialog's location field")
        e2e.type_into(location, path)
        e2e.wait_until(lambda: location.queryText().getText(0, -1) == path, what="the typed path")
        e2e.press(e2e.find_accessible(chooser, "Open", "push button"))

        def text_of(widget_id):
            label = e2e.find_by_id(ui, widget_id, "label")
            return label.queryText().getText(0, -1)
        self.assertEqual(text_of("category-import-result-title"), "Quicken Chart of Accounts Imported")
        self.assertEqual(text_of("category-import-parents"), "• Parent Categories Added: 2")
        self.assertEqual(text_of("category-import-subs"), "• Subcategories Linked: 2")
        self.assertEqual(text_of("category-import-samples"), "Pets, Vet, Food, Side Jobs")
        self.stop(app)

        lines, _ = e2e.sqlcipher(
            os.path.join(self.home, e2e.BOOKS), PASSWORD,
            "SELECT c.name, c.type, IFNULL(p.name, '-'), IFNULL(c.description, '-') FROM categories c "
            "LEFT JOIN categories p ON p.id = c.parent_category_id "
            "WHERE c.name IN ('Pets', 'Vet', 'Food', 'Side Jobs') ORDER BY c.id;")
        self.assertEqual(lines, ["Pets|expense|-|Animals", "Vet|expense|Pets|", "Food|expense|Pets|",
                                 "Side Jobs|income|-|"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
