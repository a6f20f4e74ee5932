"""The desktop runner, end to end: the real bundle on an X display without a window manager."""
import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402

ICON = os.path.join("data", "kebro_assets", "assets", "images", "app_icon.png")


class RunnerWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = e2e.Desktop().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def test_window_opens_centred_at_its_size_with_title_and_icon(self):
        with e2e.KebroProcess(self.desktop) as app:
            info = app.wait_for_viewable_window()
            self.assertEqual(info["name"], "Sorvane Kebro")
            self.assertEqual((info["width"], info["height"]), (1511, 850))
            root_width, root_height = e2e.root_size(self.desktop.name)
            if root_width > 1511:
                self.assertAlmostEqual(info["x"], (root_width - 1511) // 2, delta=1)
            if root_height > 850:
                self.assertAlmostEqual(info["y"], (root_height - 850) // 2, delta=1)
            self.assertTrue(e2e.has_icon(self.desktop.name, info["id"]))

    def test_two_starts_are_two_programs_with_two_windows(self):
        with e2e.KebroProcess(self.desktop) as first, e2e.KebroProcess(self.desktop) as second:
            one = first.wait_for_viewable_window()
            two = second.wait_for_viewable_window()
            self.assertNotEqual(first.pid, second.pid)
            self.assertNotEqual(one["id"], two["id"])
            # The second did not hand over to the first and end.
            self.assertTrue(first.running() and second.running())

    def test_termination_signals_end_the_program_with_status_zero(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number.name), e2e.KebroProcess(self.desktop, args=["a", "b"]) as app:
                app.wait_for_viewable_window()
                app.send(number)
                self.assertEqual(app.wait(timeout=15), 0)

    def test_missing_icon_still_opens_the_window(self):
        with tempfile.TemporaryDirectory(prefix="kebro-bundle-") as copy:
            executable = e2e.copy_bundle(copy, without=[ICON])
            self.assertFalse(os.path.exists(os.path.join(copy, ICON)))
            with e2e.KebroProcess(self.desktop, executable=executable) as app:
                info = app.wait_for_viewable_window()
                self.assertEqual((info["width"], info["height"]), (1511, 850))
                self.assertFalse(e2e.has_icon(self.desktop.name, info["id"]))

    def test_missing_application_library_ends_with_a_message_and_status_one(self):
        with tempfile.TemporaryDirectory(prefix="kebro-bundle-") as copy:
            executable = e2e.copy_bundle(copy, without=[os.path.join("lib", "libkebro.so")])
            with e2e.KebroProcess(self.desktop, executable=executable) as app:
                self.assertEqual(app.wait(timeout=30), 1)
                self.assertIn("Could not start the application", app.stderr())
                self.assertIsNone(app.find_window())


class SmallScreenTest(unittest.TestCase):
    """A laptop screen lower and narrower than the window's usual size."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = e2e.Desktop(screen="1280x800").__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def test_the_window_opens_no_larger_than_the_screen(self):
        with e2e.KebroProcess(self.desktop) as app:
            info = app.wait_for_viewable_window()
            self.assertEqual((info["x"], info["y"], info["width"], info["height"]), (0, 0, 1280, 800))


if __name__ == "__main__":
    unittest.main(verbosity=2)
