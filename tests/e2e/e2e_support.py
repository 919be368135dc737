"""What the whole-program tests share: where the build is, one installer run
with its own display, demo server, home and stand-in programs, and small waits.

The driving itself (display, server, clicks, screenshots) is scripts/lib/installer_walk.py.
"""
import hashlib
import os
import shutil
import sys
import tempfile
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

    def __init__(self, archive=ARCHIVE, program=PROGRAM, dribble=None, extra_env=None):
        """dribble: the server sends the archive spread over this many seconds.
        extra_env: more of the installer's environment (for the web view, not the program)."""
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
        # The saved archive lands in this run's own scratch folder too.
        env["TMPDIR"] = os.path.join(self.scratch, "tmp")
        os.makedirs(env["TMPDIR"])
        env.update(extra_env or {})
        self.display = w.VirtualDisplay()
        self.server = w.DemoServer(archive, VERSION, os.path.join(self.scratch, "server.log"), dribble=dribble)
        self.installer = w.Installer(program, self.display.display, env)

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


def wait_for_paint(r):
    w.wait_until("the page to paint",
                 lambda: w.page_shown(w.image_bytes(r.installer, r.scratch)), 60, 0.25)
    return w.wait_for_stable(r.installer, r.scratch, "the introduction screen")


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def differing_files(folder, archive):
    """The files under folder whose bytes are not those of the archive's entry
    of that name (a short file, a mixed-up one, or one the archive lacks)."""
    with zipfile.ZipFile(archive) as z:
        entries = {i.filename: i for i in z.infolist() if not i.filename.endswith("/")}
        bad = []
        for name in w.tree_of(folder):
            if name.endswith("/"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                if name not in entries or f.read() != z.read(entries[name]):
                    bad.append(name)
        return bad


def tampered_archive(folder):
    """A copy of the demo archive with one bit changed: a different digest, still a zip."""
    path = os.path.join(folder, "app-5.zip")
    with open(ARCHIVE, "rb") as f:
        data = bytearray(f.read())
    data[len(data) // 2] ^= 0x01
    with open(path, "wb") as f:
        f.write(data)
    return path


def main():
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    print(f"e2e: {result.testsRun - failed - skipped} passed, {failed} failed, {skipped} skipped")
    sys.exit(0 if failed == 0 else 1)
