"""SIGTERM after unlocking: the ledger server this run started is stopped, then the program ends
with status 0."""
import os
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kebro_e2e as e2e  # noqa: E402


class TerminationTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = e2e.Desktop().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def test_sigterm_after_unlock_stops_the_server_it_started(self):
        # 127.0.0.1:3000 is made foreign on purpose (or already is): a listener that is not this user's
        # installed server is never adopted, so the run always starts, and must stop, its own.
        foreign = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(foreign.close)
        try:
            foreign.bind(("127.0.0.1", 3000))
            foreign.listen(4)
        except OSError:
            pass
        with e2e.KebroProcess(self.desktop) as app:
            app.wait_for_viewable_window()
            ui = e2e.accessible_application(app.pid)
            e2e.unlock_books(ui, "  correct horse  ")
            e2e.wait_until(lambda: "TigerBeetle Sidecar" in app.stdout(), what="the ledger server's start")
            self.assertNotIn("correct horse", app.stdout() + app.stderr())

            # The server is a child of the program; on a loaded machine a server that ended by itself
            # may be between two starts, so its presence is awaited rather than read once.
            def own_servers():
                return [pid for pid, exe in e2e.child_processes(app.pid) if exe.endswith("/tigerbeetle")]
            try:
                servers = e2e.wait_until(own_servers, what="a ledger server of the run's own")
            except TimeoutError:
                self.fail("the run started no ledger server of its own:\n" + app.stdout())
            self.assertNotIn("Active TigerBeetle engine detected", app.stdout())

            app.send(signal.SIGTERM)
            self.assertEqual(app.wait(timeout=15), 0)
            self.assertIn("[SidecarManager] Sidecar engine stopped.", app.stdout())
            for pid in servers:
                self.assertFalse(e2e.process_alive(pid), "the ledger server %d outlived the program" % pid)


if __name__ == "__main__":
    unittest.main(verbosity=2)
