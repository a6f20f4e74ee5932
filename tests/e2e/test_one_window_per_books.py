"""One program per books: a second start on the same data folder brings the first window forward and
ends; where no session bus can hand it over, the second program says the books are open and does not
open them."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402


class OneWindowPerBooksTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = e2e.Desktop().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def test_a_second_start_on_the_same_books_opens_no_second_window(self):
        with e2e.KebroProcess(self.desktop) as first:
            first.wait_for_viewable_window()
            ui = e2e.accessible_application(first.pid)
            e2e.unlock_books(ui, "one window")
            e2e.wait_until(lambda: "Spawning TigerBeetle sidecar" in first.stdout(), what="the unlocked books")

            with e2e.KebroProcess(self.desktop, home=first.home) as second:
                self.assertEqual(second.wait(timeout=20), 0)
            self.assertEqual(len(e2e.windows_titled(self.desktop.name)), 1)
            self.assertTrue(first.running())

            # Without a session bus nothing can be handed over: the second program sees the lock the
            # first holds on the books and only offers to close.
            with e2e.KebroProcess(self.desktop, home=first.home,
                                  env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}) as third:
                e2e.wait_until(lambda: "Kebro is already open with these books." in third.stdout(),
                               what="the second program's notice")
                self.assertTrue(third.running())
            self.assertTrue(first.running())

    def test_programs_on_different_data_folders_run_side_by_side(self):
        with e2e.KebroProcess(self.desktop) as first, e2e.KebroProcess(self.desktop) as second:
            first.wait_for_viewable_window()
            second.wait_for_viewable_window()
            self.assertEqual(len([w for w in e2e.windows_titled(self.desktop.name)
                                  if e2e.window_pid(self.desktop.name, w) in (first.pid, second.pid)]), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
