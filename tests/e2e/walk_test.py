"""Whole-program tests: the real installer under Xvfb, against the demo server.

Each test starts its own Xvfb, demo server and installer with a private home,
and stops them, bounded in time.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "lib"))
import installer_walk as w  # noqa: E402

BUILD = os.environ.get("INSTALLER_BUILD_DIR", os.path.join(w.ROOT, "build"))
PROGRAM = os.path.join(BUILD, "src", "corlix-mail-setup")
ARCHIVE, VERSION = w.demo_paths(BUILD)
SHOTS = os.path.join(BUILD, "e2e-screens")

RECORDER = """#!/bin/sh
# Records its arguments, one file per start, NUL-separated.
out="{folder}/$(basename "$0").$$"
for a in "$@"; do printf '%s\\0' "$a"; done > "$out.tmp"
mv "$out.tmp" "$out"
"""


def recorded_calls(folder, program):
    calls = []
    for name in sorted(os.listdir(folder)):
        if name.startswith(program + ".") and not name.endswith(".tmp"):
            with open(os.path.join(folder, name), "rb") as f:
                calls.append([a.decode() for a in f.read().split(b"\0")[:-1]])
    return calls


class Run:
    """One installer run with its display, server, home and stand-in programs."""

    def __init__(self, archive=ARCHIVE):
        self.scratch = tempfile.mkdtemp(prefix="corlix-e2e-")
        self.home = w.UserHome.make(os.path.join(self.scratch, "user"))
        self.records = os.path.join(self.scratch, "records")
        bin_dir = os.path.join(self.scratch, "bin")
        os.makedirs(self.records)
        os.makedirs(bin_dir)
        # taskkill and powershell do not exist here: record what reaches them.
        for name in ("taskkill", "powershell", "record-open"):
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(RECORDER.format(folder=self.records))
            os.chmod(path, 0o755)
        self._register_opener(os.path.join(bin_dir, "record-open"))
        env = dict(self.home.env)
        env["PATH"] = bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        self.display = w.VirtualDisplay()
        self.server = w.DemoServer(archive, VERSION, os.path.join(self.scratch, "server.log"))
        self.installer = w.Installer(PROGRAM, self.display.display, env)

    def _register_opener(self, program):
        # The page starts the installed program through the desktop's default
        # handler for its file type; make that handler a recorder.
        apps = os.path.join(self.home.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps, exist_ok=True)
        types = ["application/x-ms-dos-executable", "application/x-msdownload",
                 "application/x-msdos-program", "application/octet-stream"]
        with open(os.path.join(apps, "record-open.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Record open\n"
                    f"Exec={program} %f\nMimeType={';'.join(types)};\n")
        with open(os.path.join(self.home.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in types:
                f.write(f"{t}=record-open.desktop\n")

    def close(self):
        self.installer.kill()
        self.server.close()
        self.display.close()
        shutil.rmtree(self.scratch, ignore_errors=True)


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


@unittest.skipUnless(w.have_tools(), "Xvfb, xdotool, xwininfo or ImageMagick missing")
class DigestMismatchTest(unittest.TestCase):
    def test_nothing_is_extracted_and_closing_exits_zero(self):
        scratch = tempfile.mkdtemp(prefix="corlix-e2e-tampered-")
        self.addCleanup(shutil.rmtree, scratch, True)
        tampered = os.path.join(scratch, "app-5.zip")
        with open(ARCHIVE, "rb") as f:
            data = bytearray(f.read())
        data[len(data) // 2] ^= 0x01  # one bit: a different digest, still a zip
        with open(tampered, "wb") as f:
            f.write(data)
        self.assertNotEqual(hashlib.sha256(data).hexdigest(), sha256_of(ARCHIVE))

        r = Run(archive=tampered)
        self.addCleanup(r.close)
        target = r.home.default_install_folder
        inst = r.installer
        inst.find_window()
        image = wait_for_paint(r)
        inst.click_primary()
        image = w.wait_for_change(inst, r.scratch, image, "the destination screen")
        w.wait_for_stable(inst, r.scratch, "the destination screen")
        image = w.image_bytes(inst, r.scratch)
        inst.click_primary()
        w.wait_until("the archive request",
                     lambda: any(l.startswith("GET /app-5.zip") for l in r.server.requests()), 30)
        # The page's own timer climbs to 95 % in about 3 s; give it all of that.
        time.sleep(4)
        os.makedirs(SHOTS, exist_ok=True)
        shot = inst.screenshot(os.path.join(SHOTS, "mismatch-installation.png"))
        # Still busy: the ring keeps turning, so the screen keeps changing.
        a = w.image_bytes(inst, r.scratch)
        time.sleep(0.25)
        b = w.image_bytes(inst, r.scratch)
        self.assertNotEqual(a, b, f"the busy ring should still turn (see {shot})")
        self.assertFalse(os.path.exists(target), "the install folder must not be created")
        inst.close_window()
        self.assertEqual(inst.wait_exit(30), 0)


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


def wait_for_paint(r):
    w.wait_until("the page to paint",
                 lambda: w.page_shown(w.image_bytes(r.installer, r.scratch)), 60, 0.25)
    return w.wait_for_stable(r.installer, r.scratch, "the introduction screen")


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    print(f"e2e: {result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(0 if failed == 0 else 1)
