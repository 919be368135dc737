"""Whole-program tests: the real installer under Xvfb, against the demo server.

Each test starts its own Xvfb, demo server and installer with a private home,
and stops them, bounded in time.
"""
import os
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import ARCHIVE, PROGRAM, SHOTS, VERSION, Run, main, recorded_calls, wait_for_paint, w  # noqa: E402


@unittest.skipUnless(w.have_tools(), "Xvfb, xdotool, xwininfo or ImageMagick missing")
class WholeProgramTest(unittest.TestCase):
    def setUp(self):
        self.run_ = Run()
        self.addCleanup(self.run_.close)

    def test_walk_installs_and_finishes_with_every_option(self):
        r = self.run_
        target = r.home.default_install_folder
        expected = w.expected_tree(w.archive_names(ARCHIVE))

        def installed():
            return os.path.isdir(target) and w.tree_of(target) == expected

        shots = w.walk(r.installer, r.scratch, SHOTS, installed)
        self.assertEqual(r.installer.wait_exit(60), 0)
        self.assertEqual(len(shots), 4)

        # The install folder holds exactly the archive's tree, byte for byte.
        self.assertEqual(w.tree_of(target), expected)
        with zipfile.ZipFile(ARCHIVE) as z:
            for info in z.infolist():
                if not info.filename.endswith("/"):
                    with open(os.path.join(target, info.filename), "rb") as f:
                        self.assertEqual(f.read(), z.read(info), info.filename)

        exe = os.path.join(target, "Corlix Mail.exe")
        # The destination screen ended running instances.
        self.assertIn(["/IM", "Corlix Mail.exe", "/F"], recorded_calls(r.records, "taskkill"))
        # The autostart value is in the registry stand-in, under the Run key.
        run_key = read_hive(r.home.env["XDG_CONFIG_HOME"]).get(
            "software\\microsoft\\windows\\currentversion\\run", {})
        self.assertEqual(run_key.get("corlix mail"), exe)
        # The installed program was started with its default handler.
        self.assertIn([exe], wait_calls(r.records, "record-open", 1))
        # Both scripts reached powershell, with the install folder's values.
        scripts = wait_calls(r.records, "powershell", 2)
        for args in scripts:
            self.assertEqual(args[:4], ["-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"])
            self.assertEqual(len(args), 5)
        texts = [a[4] for a in scripts]
        shortcut = [t for t in texts if "Desktop" in t]
        entry = [t for t in texts if "CorlixMail" in t]
        self.assertEqual(len(shortcut), 1, texts)
        self.assertEqual(len(entry), 1, texts)
        self.assertIn("'" + exe + "'", shortcut[0])
        self.assertIn("'" + target + "'", entry[0])
        with open(VERSION, encoding="utf-8") as f:
            self.assertIn("'" + f.read() + "'", entry[0])
        # One GET of the archive with Accept */* and no User-Agent.
        gets = [l for l in r.server.requests() if l.startswith("GET /app-5.zip")]
        self.assertEqual(gets, ["GET /app-5.zip accept='*/*' user-agent=None"])

    def test_window_title_size_and_close(self):
        r = self.run_
        r.installer.find_window()
        self.assertEqual(r.installer.geometry(), (1380, 840))
        name = r.installer._x("xdotool", "getwindowname", r.installer.window).stdout.strip()
        self.assertEqual(name, "Corlix Mail Setup")
        wait_for_paint(r)
        r.installer.close_window()
        self.assertEqual(r.installer.wait_exit(30), 0)


class NoDisplayTest(unittest.TestCase):
    def test_exits_101_with_the_error(self):
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.run([PROGRAM, "--any", "argument"], env=env, capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 101)
        self.assertTrue(proc.stderr.strip(), "the error goes to the standard error stream")


def read_hive(config_home):
    """The registry stand-in as {key (lower case): {value name (lower case): data}}."""
    import re
    keys, current = {}, None
    escapes = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t"}

    def unescape(text):
        return re.sub(r'\\(x[0-9A-Fa-f]{2}|.)',
                      lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x" and len(m.group(1)) == 3
                      else escapes[m.group(1)], text)

    with open(os.path.join(config_home, "corlix-mail-setup", "hkcu-registry"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                current = keys.setdefault(line[1:-1].lower(), {})
            elif line.startswith('"'):
                m = re.fullmatch(r'"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"', line)
                current[unescape(m.group(1)).lower()] = unescape(m.group(2))
    return keys


def wait_calls(folder, program, count, timeout=15):
    return w.wait_until(f"{count} start(s) of {program}",
                        lambda: (lambda c: c if len(c) >= count else None)(recorded_calls(folder, program)),
                        timeout)


if __name__ == "__main__":
    main()
