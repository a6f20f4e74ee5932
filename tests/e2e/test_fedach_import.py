"""The Federal Reserve directory import of the real bundle: the tools page's "Import FedACHdir.txt",
a three-record file chosen in the desktop's file dialog, the success message, and the rows in the
books' routing directory."""
import os
import sys
import unittest
import warnings

warnings.simplefilter("ignore", ImportWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

PASSWORD = "fedach import"


def record(routing, name, city):
    """One fixed-width directory line of 155 characters."""
    line = [" "] * 155

    def put(column, width, value):
        value = value[:width]
        line[column - 1:column - 1 + len(value)] = list(value)
    put(1, 9, routing)
    put(10, 1, "O")
    put(36, 36, name)
    put(72, 36, "1 MAIN ST")
    put(108, 20, city)
    put(128, 2, "NY")
    put(130, 5, "10001")
    put(139, 3, "212")
    put(142, 3, "555")
    put(145, 4, "0100")
    return "".join(line)


class FedAchImportTest(e2e.HomeTestCase):
    HOME_PREFIX = "kebro-e2e-fedach-"

    def test_directory_file_chosen_in_the_dialog_is_stored(self):
        directory = os.path.join(self.home, "FedACHdir.txt")
        with open(directory, "w", encoding="ascii", newline="") as f:
            f.write(record("011000015", "FIRST TEST BANK", "NEW YORK") + "\r\n")
            f.write(record("021000021", "SECOND TEST BANK", "ALBANY") + "\r\n")
            f.write(record("026009593", "THIRD TEST BANK", "BUFFALO") + "\r\n")

        app, ui = self.start_unlocked(PASSWORD)
        e2e.press(e2e.find_accessible(ui, "App Tools", "push button"))
        e2e.press(e2e.find_by_id(ui, "import-fedachdir", "push button"))

        chooser = e2e.find_accessible(ui, "Select Federal Reserve ACH Routing Directory (FedACHdir.txt)")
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
        e2e.type_into(location, directory)
        e2e.wait_until(lambda: location.queryText().getText(0, -1) == directory, what="the typed path")
        e2e.press(e2e.find_accessible(chooser, "Open", "push button"))

        e2e.find_accessible(ui, "Successfully imported 3 routing numbers into local database!")
        self.stop(app)
        lines, _ = e2e.sqlcipher(os.path.join(self.home, e2e.BOOKS), PASSWORD,
                                 "SELECT routing_number, bank_name, address, phone_number FROM routing_numbers "
                                 "ORDER BY routing_number;")
        self.assertEqual(lines, [
            "011000015|First Test Bank|1 Main St, New York, NY 10001|(212) 555-0100",
            "021000021|Second Test Bank|1 Main St, Albany, NY 10001|(212) 555-0100",
            "026009593|Third Test Bank|1 Main St, Buffalo, NY 10001|(212) 555-0100",
        ])


if __name__ == "__main__":
    unittest.main(verbosity=2)
