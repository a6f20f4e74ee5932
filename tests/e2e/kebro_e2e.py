"""Helpers for end-to-end tests that drive the real bundle on a private X display.

Each test file makes one Desktop (its own Xvfb and D-Bus session). Every started program gets its own
temporary HOME, XDG_DATA_HOME and TMPDIR, runs in its own process group and is killed with that group
when the test ends, whatever happened. Windows are found by the process id GTK records on them
(_NET_WM_PID). Waits poll with a deadline; nothing sleeps for long.
"""
import datetime
import http.server
import os
import re
import secrets
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import warnings

BUNDLE_DIR = os.environ.get("KEBRO_BUNDLE_DIR", "")
EXECUTABLE_NAME = "sorvane_kebro"
WINDOW_TITLE = "Sorvane Kebro"
DEFAULT_TIMEOUT = 30.0
# The books under a program's home, as the program lays them out.
BOOKS = os.path.join("data", "com.sorvane.sorvane_kebro", "sorvane_kebro.sqlite")


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=0.05, what="condition"):
    """Polls predicate until it answers something true; returns that answer or raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        answer = predicate()
        if answer:
            return answer
        if time.monotonic() >= deadline:
            raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class Desktop:
    """A private desktop for one test file: its own Xvfb and its own D-Bus session (with its own
    accessibility bus), so that tests running side by side never see each other's windows or
    accessible applications. Use as a context manager; everything it started is ended on exit."""

    def __init__(self, screen="1920x1080"):
        self.screen = screen
        self.runtime_dir = None
        self.xvfb = None
        self.bus = None
        self.name = None
        self.bus_address = None

    def _start_xvfb(self):
        # The server picks a free display number itself and writes it once it listens, so no other
        # server can take the number between a choice and the start. -noreset: without it the
        # server starts over each time its last client leaves (a probe below, an xwininfo of a
        # test), and a program connecting just then is refused.
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.screen + "x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        wait_until(self._display_answers, timeout=DEFAULT_TIMEOUT, interval=0.05, what="the display %s" % self.name)

    def _display_answers(self):
        """Whether a client can connect to the display now; a server that has ended is an error."""
        if self.xvfb.poll() is not None:
            raise RuntimeError("Xvfb on %s ended with status %s" % (self.name, self.xvfb.returncode))
        env = dict(os.environ, DISPLAY=self.name)
        probe = subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return probe.returncode == 0

    def _start_bus(self):
        read_fd, write_fd = os.pipe()
        env = dict(os.environ, DISPLAY=self.name, XDG_RUNTIME_DIR=self.runtime_dir)
        env.pop("AT_SPI_BUS_ADDRESS", None)
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=%d" % write_fd,
             "--address=unix:dir=" + self.runtime_dir],
            pass_fds=(write_fd,), env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            self.bus_address = pipe.readline().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not start")

    def environment(self):
        """What every program and accessibility client of this desktop runs with."""
        return {"DISPLAY": self.name, "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
                "XDG_RUNTIME_DIR": self.runtime_dir}

    def __enter__(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="kebro-e2e-runtime-")
        os.chmod(self.runtime_dir, 0o700)
        try:
            self._start_xvfb()
            self._start_bus()
        except Exception:
            self.__exit__(None, None, None)
            raise
        # The test's own accessibility client (pyatspi, imported later) talks to this desktop only.
        os.environ.update(self.environment())
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        return self

    def __exit__(self, *exc):
        for process in (self.bus, self.xvfb):
            if process is None:
                continue
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if self.runtime_dir:
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


def x_tool(display, *args):
    """Runs an X utility (xwininfo, xprop) on the display; returns its output or '' on failure."""
    env = dict(os.environ, DISPLAY=display)
    try:
        done = subprocess.run(list(args), env=env, capture_output=True, text=True, timeout=10)
    except subprocess.TimeoutExpired:
        return ""
    return done.stdout if done.returncode == 0 else ""


def root_size(display):
    out = x_tool(display, "xwininfo", "-root")
    width = int(re.search(r"Width: (\d+)", out).group(1))
    height = int(re.search(r"Height: (\d+)", out).group(1))
    return width, height


def window_info(display, window_id):
    """Geometry, map state and name of one window, or None when it is gone."""
    out = x_tool(display, "xwininfo", "-id", window_id)
    if not out:
        return None
    def number(label):
        return int(re.search(label + r":\s+(-?\d+)", out).group(1))
    name = re.search(r'xwininfo: Window id: \S+ "(.*)"', out)
    return {
        "id": window_id,
        "name": name.group(1) if name else "",
        "x": number("Absolute upper-left X"),
        "y": number("Absolute upper-left Y"),
        "width": number("Width"),
        "height": number("Height"),
        "map_state": re.search(r"Map State: (\w+)", out).group(1),
    }


def window_pid(display, window_id):
    out = x_tool(display, "xprop", "-id", window_id, "_NET_WM_PID")
    match = re.search(r"= (\d+)", out)
    return int(match.group(1)) if match else None


def windows_titled(display, title=WINDOW_TITLE):
    """Ids of every window on the display with that exact name, mapped or not."""
    out = x_tool(display, "xwininfo", "-root", "-tree")
    return re.findall(r'^\s+(0x[0-9a-f]+) "' + re.escape(title) + r'"', out, re.M)


def has_icon(display, window_id):
    out = x_tool(display, "xprop", "-id", window_id, "_NET_WM_ICON")
    return "not found" not in out and "=" in out


def copy_bundle(destination, without=()):
    """A runnable copy of the bundle: the executable copied (it finds its files beside its real path),
    the rest linked, and every path in `without` (relative to the bundle) left out."""
    os.makedirs(destination, exist_ok=True)
    shutil.copy2(os.path.join(BUNDLE_DIR, EXECUTABLE_NAME), os.path.join(destination, EXECUTABLE_NAME))
    left_out = {os.path.normpath(p) for p in without}

    def place(relative):
        source = os.path.join(BUNDLE_DIR, relative)
        target = os.path.join(destination, relative)
        if os.path.normpath(relative) in left_out:
            return
        if os.path.isdir(source) and any(o.startswith(os.path.normpath(relative) + os.sep) for o in left_out):
            os.makedirs(target, exist_ok=True)
            for entry in os.listdir(source):
                place(os.path.join(relative, entry))
        else:
            os.symlink(source, target)

    for entry in os.listdir(BUNDLE_DIR):
        if entry != EXECUTABLE_NAME:
            place(entry)
    return os.path.join(destination, EXECUTABLE_NAME)


class KebroProcess:
    """One run of the program with a private home. Use as a context manager: the process group is
    killed on the way out."""

    def __init__(self, desktop, executable=None, args=(), home=None, env=None):
        self.desktop = desktop
        self.extra_env = dict(env or {})
        self.display = desktop.name
        self.executable = executable or os.path.join(BUNDLE_DIR, EXECUTABLE_NAME)
        self.args = list(args)
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kebro-e2e-")
        self.process = None
        self.stdout_path = os.path.join(self.home, "stdout.txt")
        self.stderr_path = os.path.join(self.home, "stderr.txt")

    def environment(self):
        data = os.path.join(self.home, "data")
        tmp = os.path.join(self.home, "tmp")
        os.makedirs(data, exist_ok=True)
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ)
        env.update(self.desktop.environment())
        env.update(HOME=self.home, XDG_DATA_HOME=data, TMPDIR=tmp)
        env.pop("GDK_CORE_DEVICE_EVENTS", None)
        # Every run makes GTK's criticals fatal: a widget or accessible used after its destruction
        # ends the program where it happens, and the test fails, instead of a line in a log.
        env["G_DEBUG"] = "fatal-criticals"
        # The one critical GTK logs by itself is let through (see gtk_log_filter.c).
        log_filter = os.environ.get("KEBRO_E2E_LOG_FILTER", "")
        if log_filter:
            env["LD_PRELOAD"] = " ".join(p for p in (log_filter, env.get("LD_PRELOAD", "")) if p)
            if "ASAN_OPTIONS" in env:  # the sanitizer's runtime then no longer loads first
                env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
        env.update(self.extra_env)
        return env

    def start(self):
        self._stdout = open(self.stdout_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        # Started in its private home: what the program writes to its working folder (GTK's "Print to
        # File" output.pdf) would otherwise be shared by the end-to-end tests running side by side.
        self.process = subprocess.Popen([self.executable] + self.args, env=self.environment(),
                                        stdout=self._stdout, stderr=self._stderr, start_new_session=True,
                                        cwd=self.home)
        return self

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stdout(self):
        with open(self.stdout_path, "r", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, "r", errors="replace") as f:
            return f.read()

    def find_window(self):
        """This process's window titled "Sorvane Kebro", mapped or not, or None."""
        for window_id in windows_titled(self.display):
            if window_pid(self.display, window_id) == self.pid:
                return window_id
        return None

    def wait_for_viewable_window(self, timeout=DEFAULT_TIMEOUT):
        def viewable():
            if not self.running():
                raise AssertionError("the program ended early (status %s): %s"
                                     % (self.process.returncode, self.stderr()))
            window_id = self.find_window()
            info = window_info(self.display, window_id) if window_id else None
            return info if info and info["map_state"] == "IsViewable" else None
        return wait_until(viewable, timeout, what="a viewable window of process %d" % self.pid)

    def send(self, signal_number):
        self.process.send_signal(signal_number)

    def wait(self, timeout=DEFAULT_TIMEOUT):
        return self.process.wait(timeout=timeout)

    def kill(self):
        if self.process is None:
            return
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass

    def __enter__(self):
        return self.start()

    def criticals(self):
        """The GTK and GLib criticals the program logged (with fatal criticals, the one it ended on)."""
        if not os.path.exists(self.stderr_path):
            return []
        return [line for line in self.stderr().splitlines() if "-CRITICAL **" in line]

    def __exit__(self, *exc):
        # A fatal critical ends the program with a breakpoint trap (or an abort).
        ended_on_critical = (self.process is not None and self.process.poll() in (-signal.SIGTRAP, -signal.SIGABRT)
                             and self.criticals())
        self.kill()
        for stream in (getattr(self, "_stdout", None), getattr(self, "_stderr", None)):
            if stream:
                stream.close()
        criticals = self.criticals()[-1:] if ended_on_critical else []
        if self._own_home and not os.environ.get("KEBRO_KEEP_TEST_DIRS"):
            shutil.rmtree(self.home, ignore_errors=True)
        # Whatever the test saw (a window gone, a time-out), the cause is said by name.
        if criticals:
            raise AssertionError("the program ended on a critical: %s" % criticals[0])


# --- Accessibility: drive the program like a person, through the AT-SPI bus of the D-Bus session.

def accessible_application(pid, timeout=DEFAULT_TIMEOUT):
    """The accessible application object of the process, once it has registered."""
    import pyatspi

    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away while being listed
                continue
        return None
    return wait_until(find, timeout, interval=0.2, what="the accessible application of process %d" % pid)


def find_matching(root, matches, what, timeout=DEFAULT_TIMEOUT):
    """The first descendant of root for which matches(node) is true, waited for."""
    import pyatspi

    def safe(node):
        try:
            return matches(node)
        except Exception:  # a node that went away while being looked at
            return False

    def find():
        try:
            return pyatspi.findDescendant(root, safe)
        except Exception:
            return None
    return wait_until(find, timeout, interval=0.2, what=what)


def _role_matches(node, roles):
    if roles is None:
        return True
    return node.getRoleName() in ((roles,) if isinstance(roles, str) else roles)


def find_accessible(root, name, roles=None, timeout=DEFAULT_TIMEOUT):
    """The first descendant of root with that accessible name (what a screen reader says) and, when
    given, one of the roles (role names such as "push button", "text", "password text")."""
    return find_matching(root, lambda node: node.name == name and _role_matches(node, roles),
                         "accessible %r" % name, timeout)


def accessible_id(node):
    """The program's stable id of a widget (its accessible id), or ""."""
    try:
        return node.get_accessible_id() or ""
    except Exception:
        return ""


def find_by_id(root, widget_id, roles=None, timeout=DEFAULT_TIMEOUT):
    """The first descendant of root with that accessible id (the widget's stable name in the program)
    and, when given, one of the roles."""
    return find_matching(root, lambda node: accessible_id(node) == widget_id and _role_matches(node, roles),
                         "accessible id %r" % widget_id, timeout)


def type_into(accessible, text):
    accessible.queryEditableText().setTextContents(text)


def unlock_books(ui, password):
    """Types the master password on the lock screen and submits it. With no books yet the screen
    creates them: its button reads "Create Database" and the password is typed twice."""
    button = find_by_id(ui, "lock-unlock", "push button")
    type_into(find_accessible(ui, "Master Password", ("password text", "text")), password)
    if button.name == "Create Database":
        type_into(find_accessible(ui, "Confirm Master Password", ("password text", "text")), password)
    press(button)


def press(accessible):
    accessible.queryAction().doAction(0)


def click(accessible):
    """A real pointer click (through the X server) in the middle of the accessible on screen."""
    import pyatspi
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(extents.x + extents.width // 2, extents.y + extents.height // 2, "b1c")


def activate_cell(cell):
    """Activates a table cell as a click on its row does."""
    action = cell.queryAction()
    for index in range(action.nActions):
        if action.getName(index) == "activate":
            action.doAction(index)
            return
    raise AssertionError("the cell %r has no activate action" % cell.name)


def child_processes(pid):
    """(pid, executable path) of the live children of a process."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) != pid or fields[0] == "Z":
                continue
            children.append((int(entry), os.readlink("/proc/%s/exe" % entry)))
        except (OSError, IndexError, ValueError):
            continue
    return children


def processes_under(folder):
    """(pid, executable path) of every live process whose executable lies under the folder."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if exe.startswith(folder.rstrip(os.sep) + os.sep):
            found.append((int(entry), exe))
    return found


def process_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# --- Known books: seeding accounts, categories and entries between two runs of the program.
#
# After a first unlock has created the books and the program has quit, seed_books writes rows the way
# the program itself writes them (ledger ids, ledger number 1000, namespace "kebro", dates as Unix
# seconds of local midnight, amounts in cents), so that the next run shows them:
#
#   ids = e2e.seed_books(home, "secret",
#       accounts=[{"name": "Checking", "type": "asset"}, {"name": "Visa", "type": "liability"}],
#       categories=[{"name": "Food"}, {"name": "Groceries", "parent": "Food"}],
#       entries=[{"amount": 12345, "date": "2025-01-31", "source": "Opening Balance Equity",
#                 "destination": "Checking", "payee": "Opening", "category": "Groceries"}])
#   ids["accounts"]["Checking"], ids["categories"]["Groceries"], ids["entries"] == [row ids in order]
#
# An account: name, type (asset, liability, equity, income, expense) and optionally root (1-5, else
# the type's own root), hidden, account_number, routing_number, next_check_number.
# A category: name and optionally type ("expense"), parent (the name of a category seeded before it
# or already in the books), color, is_tax_deductible.
# An entry: amount (cents), date ("YYYY-MM-DD"), source and destination (account names or row ids;
# the destination is debited, the source credited), payee, and optionally memo, category (name or
# id), check_number, reconciled, voided, imported, fitid.
# Everything is written in one transaction; a failure raises and leaves the books as they were. The
# seeded entries never reach the ledger server, as when it is unreachable while posting.

ROOT_NUMBERS = {"asset": 1, "liability": 2, "equity": 3, "income": 4, "expense": 5}


def sqlcipher(path, key, sql):
    """Runs statements on the books with the sqlcipher shell; answers its output lines (the key
    pragma's own "ok" left out) and the finished process."""
    quoted = key.replace("'", "''")
    script = "PRAGMA key = '%s';\n%s\n" % (quoted, sql)
    done = subprocess.run(["sqlcipher", "-batch", path], input=script, capture_output=True, text=True, timeout=30)
    return [line for line in done.stdout.splitlines() if line.strip() and line.strip() != "ok"], done


def sql_literal(value):
    if value is None:
        return "NULL"
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return str(value)
    return "'" + str(value).replace("'", "''") + "'"


def new_ledger_id():
    """(high, low) of a fresh version-7 UUID, each half a signed 64-bit integer, as the program makes."""
    raw = bytearray(int(time.time() * 1000).to_bytes(6, "big") + secrets.token_bytes(10))
    raw[6] = (raw[6] & 0x0F) | 0x70
    raw[8] = (raw[8] & 0x3F) | 0x80
    return (int.from_bytes(raw[:8], "big", signed=True), int.from_bytes(raw[8:], "big", signed=True))


def local_midnight(date_text):
    day = datetime.date.fromisoformat(date_text)
    return int(time.mktime(day.timetuple()))


def _names(path, key, table):
    lines, done = sqlcipher(path, key, "SELECT name FROM %s;" % table)
    if done.returncode != 0 or done.stderr.strip():
        raise RuntimeError("reading the books failed: %s" % done.stderr.strip())
    return set(lines)


def seed_books(home, key, accounts=(), categories=(), entries=()):
    """Adds accounts, categories and entries to the books of the program's home (see above). Answers
    {"accounts": {name: id}, "categories": {name: id}, "entries": [id, ...]}, the accounts and
    categories maps holding every row of the books, seeded or not."""
    path = os.path.join(home, BOOKS)
    if not os.path.exists(path):
        raise RuntimeError("no books at %s: unlock once first" % path)
    # A name that matches nothing would quietly store no category: refuse it before writing.
    known_accounts = _names(path, key, "accounts") | {a["name"] for a in accounts}
    known_categories = _names(path, key, "categories") | {c["name"] for c in categories}
    for category in categories:
        parent = category.get("parent")
        if isinstance(parent, str) and parent not in known_categories:
            raise ValueError("no category named %r" % parent)
    for entry in entries:
        for side in ("source", "destination"):
            if isinstance(entry[side], str) and entry[side] not in known_accounts:
                raise ValueError("no account named %r" % entry[side])
        if isinstance(entry.get("category"), str) and entry["category"] not in known_categories:
            raise ValueError("no category named %r" % entry["category"])
    statements = ["BEGIN IMMEDIATE;"]
    for account in accounts:
        high, low = new_ledger_id()
        root = account.get("root", ROOT_NUMBERS[account["type"]])
        values = {
            "tb_account_id_high": high, "tb_account_id_low": low, "name": account["name"],
            "account_type": account["type"], "parent_tb_id_high": 0, "parent_tb_id_low": root,
            "is_root": 0, "is_hidden": bool(account.get("hidden", False)), "tb_ledger_id": 1000,
            "project_namespace": "kebro", "account_number": account.get("account_number"),
            "routing_number": account.get("routing_number"),
            "next_check_number": account.get("next_check_number", 1001),
        }
        statements.append("INSERT INTO accounts (%s) VALUES (%s);" % (
            ", ".join(values), ", ".join(sql_literal(v) for v in values.values())))
    for category in categories:
        parent = category.get("parent")
        parent_sql = "NULL"
        if isinstance(parent, int):
            parent_sql = str(parent)
        elif parent is not None:
            parent_sql = "(SELECT id FROM categories WHERE name = %s ORDER BY id DESC LIMIT 1)" % sql_literal(parent)
        statements.append(
            "INSERT INTO categories (name, type, color, is_tax_deductible, parent_category_id) "
            "VALUES (%s, %s, %s, %s, %s);" % (
                sql_literal(category["name"]), sql_literal(category.get("type", "expense")),
                sql_literal(category.get("color", "#6366f1")),
                sql_literal(bool(category.get("is_tax_deductible", False))), parent_sql))

    def account_ref(ref):
        if isinstance(ref, int):
            return str(ref)
        return ("(SELECT id FROM accounts WHERE name = %s AND project_namespace = 'kebro' "
                "ORDER BY id DESC LIMIT 1)" % sql_literal(ref))

    def category_ref(ref):
        if ref is None or isinstance(ref, int):
            return sql_literal(ref)
        return "(SELECT id FROM categories WHERE name = %s ORDER BY id DESC LIMIT 1)" % sql_literal(ref)

    statements.append("CREATE TEMP TABLE seeded_entries (id INTEGER);")
    for entry in entries:
        high, low = new_ledger_id()
        statements.append(
            "INSERT INTO transactions (tb_transfer_id_high, tb_transfer_id_low, source_account_id, "
            "destination_account_id, category_id, amount, date, payee, memo, check_number, fitid, imported, "
            "reconciled, voided) VALUES (%d, %d, %s, %s, %s, %d, %d, %s, %s, %s, %s, %s, %s, %s);" % (
                high, low, account_ref(entry["source"]), account_ref(entry["destination"]),
                category_ref(entry.get("category")), int(entry["amount"]), local_midnight(entry["date"]),
                sql_literal(entry.get("payee", "")), sql_literal(entry.get("memo")),
                sql_literal(entry.get("check_number")), sql_literal(entry.get("fitid")),
                sql_literal(bool(entry.get("imported", False))), sql_literal(bool(entry.get("reconciled", False))),
                sql_literal(bool(entry.get("voided", False)))))
        statements.append("INSERT INTO seeded_entries VALUES (last_insert_rowid());")
    statements.append("COMMIT;")
    statements.append("SELECT 'a', id, name FROM accounts ORDER BY id;")
    statements.append("SELECT 'c', id, name FROM categories ORDER BY id;")
    statements.append("SELECT 'e', id, '' FROM seeded_entries ORDER BY rowid;")
    # The shell goes on after a failed statement; with -bail it stops and the transaction is not
    # committed, so a bad row leaves the books as they were.
    quoted = key.replace("'", "''")
    script = "PRAGMA key = '%s';\nPRAGMA foreign_keys = ON;\n%s\n" % (quoted, "\n".join(statements))
    done = subprocess.run(["sqlcipher", "-batch", "-bail", "-separator", "\t", path], input=script,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0 or done.stderr.strip():
        raise RuntimeError("seeding the books failed: %s" % done.stderr.strip())
    answer = {"accounts": {}, "categories": {}, "entries": []}
    for line in done.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) != 3:
            continue
        kind, row_id, name = parts
        if kind == "a":
            answer["accounts"][name] = int(row_id)
        elif kind == "c":
            answer["categories"][name] = int(row_id)
        elif kind == "e":
            answer["entries"].append(int(row_id))
    return answer


class LoopbackHttps:
    """A fake web service on a free 127.0.0.1 port, serving `handler` (a BaseHTTPRequestHandler class)
    over TLS with a certificate made for it in `folder` (self-signed for 127.0.0.1 and localhost), so
    that the program trusts it only through the ca_file entry of service_endpoints.json."""

    def __init__(self, folder, handler):
        self.cert = os.path.join(folder, "fake.pem")
        key = os.path.join(folder, "fake.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-nodes", "-keyout", key, "-out", self.cert, "-days", "1", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                       check=True, capture_output=True)
        self.server = http.server.HTTPServer(("127.0.0.1", 0), handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base_url(self):
        return "https://127.0.0.1:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class HomeTestCase(unittest.TestCase):
    """Tests of one file on one private desktop, each test with its own fresh home (named after
    HOME_PREFIX) that is removed afterwards with whatever the program left running from it (its
    ledger server)."""

    HOME_PREFIX = "kebro-e2e-"

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop().__enter__()
        warnings.simplefilter("ignore", DeprecationWarning)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.__exit__(None, None, None)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix=self.HOME_PREFIX)
        self.addCleanup(self.clean_home)

    def start_unlocked(self, password, env=None):
        """Starts the bundle on this test's home (with `env` added to its environment) and unlocks it
        with `password` (the first run creates the books); answers the process, stopped at clean-up,
        and its accessible application once the dashboard shows."""
        app = KebroProcess(self.desktop, home=self.home, env=env)
        app.start()
        self.addCleanup(app.__exit__, None, None, None)
        app.wait_for_viewable_window()
        ui = accessible_application(app.pid)
        unlock_books(ui, password)
        find_accessible(ui, "TOTAL NET WORTH", "label")
        return app, ui

    def stop(self, app):
        """Ends the program with SIGTERM, as a desktop session would, and checks it exits cleanly."""
        app.send(signal.SIGTERM)
        self.assertEqual(app.wait(timeout=15), 0)

    def clean_home(self):
        for pid, _ in processes_under(self.home):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if not os.environ.get("KEBRO_KEEP_TEST_DIRS"):
            shutil.rmtree(self.home, ignore_errors=True)
