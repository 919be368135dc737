"""A failed installation on the real program under Xvfb: the demo server sends
an archive with one changed bit, so install_app rejects it after the digest
check. What the screen shows is read back by OCR (tesseract), and frames are
compared to tell whether the busy ring still turns.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import ARCHIVE, SHOTS, Run, main, sha256_of, tampered_archive, wait_for_paint, w  # noqa: E402

FAILURE = "Installation failed: The downloaded archive does not match its expected SHA-256 digest"
# The longest that the page may take to show the failure once install_app has rejected.
SHOW_WITHIN_S = 2.0
# How long the frames are recorded after the archive was asked for, and how
# often (each frame is 3.5 MB raw; they are kept compressed).
RECORD_S = 4.0
FRAME_EVERY_S = 0.1

# The primary button is right-aligned in the card's action row and 40 px high;
# its width depends on its text.
PRIMARY_RIGHT = w.PRIMARY_X + 23
PRIMARY_TOP = w.PRIMARY_Y + 20 - 40


def primary_button_box(rgb, width):
    """The black primary button's box in a frame: found along a row above its text."""
    y = PRIMARY_TOP + 6

    def dark(x):
        i = (y * width + x) * 3
        return max(rgb[i:i + 3]) < 60

    x = PRIMARY_RIGHT - 4
    if not dark(x):
        return None
    while x > 0 and dark(x - 1):
        x -= 1
    return (x, PRIMARY_TOP, PRIMARY_RIGHT - x, 40)


def ocr(rgb, width, height, scratch, crop=None, negate=False):
    """The text tesseract reads in a raw RGB frame (or a part of it), on one line."""
    raw = os.path.join(scratch, "ocr.rgb")
    png = os.path.join(scratch, "ocr.png")
    with open(raw, "wb") as f:
        f.write(rgb)
    args = ["convert", "-size", f"{width}x{height}", "-depth", "8", f"rgb:{raw}"]
    if crop:
        x, y, cw, ch = crop
        args += ["-crop", f"{cw}x{ch}+{x}+{y}", "+repage"]
    args += ["-colorspace", "Gray"]
    if negate:
        args += ["-negate"]
    # Twice the size reads far more reliably; a white margin helps a lone word.
    args += ["-resize", "200%", "-bordercolor", "white", "-border", "20", png]
    subprocess.run(args, check=True, timeout=60)
    # One thread each: the machine is shared, and a page of text is quick.
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    out = subprocess.run(["tesseract", png, "-", "--psm", "7" if crop else "6"], env=env,
                         capture_output=True, text=True, check=True, timeout=60).stdout
    return " ".join(out.split())


def saved_archives(folder, exclude):
    found = []
    for dirpath, _, filenames in os.walk(folder):
        for name in filenames:
            path = os.path.join(dirpath, name)
            if name == "app-5.zip" and path != exclude:
                found.append(path)
    return found


@unittest.skipUnless(w.have_tools() and shutil.which("tesseract") and shutil.which("convert"),
                     "Xvfb, xdotool, xwininfo, ImageMagick or tesseract missing")
class DigestMismatchTest(unittest.TestCase):
    def test_the_failure_is_shown_in_time_and_the_ring_stops(self):
        scratch = tempfile.mkdtemp(prefix="corlix-e2e-tampered-")
        self.addCleanup(shutil.rmtree, scratch, True)
        tampered = tampered_archive(scratch)
        self.assertNotEqual(sha256_of(tampered), sha256_of(ARCHIVE))

        r = Run(archive=tampered)
        self.addCleanup(r.close)
        inst = r.installer
        inst.find_window()
        width, height = inst.geometry()
        image = wait_for_paint(r)
        inst.click_primary()
        w.wait_for_change(inst, r.scratch, image, "the destination screen")
        w.wait_for_stable(inst, r.scratch, "the destination screen")
        # Record frames, each stamped with the wall-clock time at which it had
        # been taken, until well after the archive was asked for. The first is
        # from before the click: the rejection can come within one frame of it.
        log = os.path.join(r.scratch, "server.log")
        frames, asked = [(zlib.compress(w.image_bytes(inst, r.scratch), 1), time.time())], None
        inst.click_primary()
        deadline = time.monotonic() + 60
        while asked is None or time.time() < asked + RECORD_S:
            frames.append((zlib.compress(w.image_bytes(inst, r.scratch), 1), time.time()))
            time.sleep(FRAME_EVERY_S)
            if asked is None and any(l.startswith("GET /app-5.zip") for l in r.server.requests()):
                asked = os.stat(log).st_mtime
            self.assertLess(time.monotonic(), deadline, "the archive was never asked for")
        # install_app rejects after the request came in and after it saved the
        # archive (where it does): the later of the two is the earliest moment
        # of the rejection.
        rejected_after = max([asked] + [os.stat(p).st_mtime for p in saved_archives(r.scratch, tampered)])

        def read(i):
            return ocr(zlib.decompress(frames[i][0]), width, height, r.scratch)

        def shows_failure(i):
            return FAILURE in read(i)

        self.assertTrue(shows_failure(len(frames) - 1), f"read: {read(len(frames) - 1)!r}")
        # The text stays once shown, so the first frame with it is found by halving.
        lo, hi = 0, len(frames) - 1
        while lo < hi:
            mid = (lo + hi) // 2
            if shows_failure(mid):
                hi = mid
            else:
                lo = mid + 1
        shown_by = frames[lo][1] - rejected_after
        print(f"\n  failure text on screen at most {shown_by:.2f} s after the rejection "
              f"(frame {lo} of {len(frames)})", file=sys.stderr)
        self.assertLessEqual(shown_by, SHOW_WITHIN_S)
        # The frame from before the click cannot show it: the reading is honest.
        self.assertFalse(shows_failure(0), "the first frame already read as the failure")

        os.makedirs(SHOTS, exist_ok=True)
        shot = inst.screenshot(os.path.join(SHOTS, "mismatch-failed.png"))
        # The ring and the bar have stopped: nothing on the screen moves any more.
        still = zlib.decompress(frames[-1][0])
        for _ in range(4):
            time.sleep(0.4)
            self.assertEqual(w.image_bytes(inst, r.scratch), still, f"the screen still changes (see {shot})")
        # The ring's place holds the Try again button, white on black.
        box = primary_button_box(still, width)
        self.assertIsNotNone(box, f"no primary button (see {shot})")
        self.assertIn("Try again", ocr(still, width, height, r.scratch, crop=box, negate=True), shot)

        self.assertFalse(os.path.exists(r.home.default_install_folder), "the install folder must not be created")
        inst.close_window()
        self.assertEqual(inst.wait_exit(30), 0)


if __name__ == "__main__":
    main()
