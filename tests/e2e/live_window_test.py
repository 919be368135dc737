"""The window stays live while install_app downloads and extracts: the real
program under Xvfb, with the demo server sending the archive slowly.

The screen is watched through the X server directly (a strip of pixels in a
few milliseconds): the progress bar's fill is measured on its middle row, and
the primary button's busy ring is compared frame by frame.
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import ARCHIVE, BUILD, SHOTS, Run, differing_files, main, wait_for_paint, w  # noqa: E402

# The same program with an archive of 1,640 entries compiled in (tests/e2e/CMakeLists.txt).
MANY_PROGRAM = os.path.join(BUILD, "tests", "e2e", "corlix-mail-setup-many-entries")
MANY_ARCHIVE = os.path.join(BUILD, "e2e", "many-entries", "app-5.zip")

# How slowly the server sends the archive. The many-entry one takes longer
# than the page's own creep to 95 % (about 3 s), so that what moves the bar
# during the extraction can only be the progress events.
DEMO_DRIBBLE_S = 8
MANY_DRIBBLE_S = 6

# Under Xvfb the web view composites on software GL, and the first animated
# frame (the busy ring) waits for that to start: half a second or more on a
# loaded machine, on every run, whatever the program does. Drawing without
# compositing takes that out of the paint time measured here.
NO_COMPOSITING = {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}

PAINT_WITHIN_S = 1.0   # from the click to the installation screen on the window
EXIT_WITHIN_S = 2.0    # from the close to the end of the process

# Where the bar and the primary button are: the card is centred in the
# 1380 x 840 page; the bar spans its inner width, below the title and text.
STRIP = (330, 420, 720, 100)  # x, y, width, height: holds the bar's row on every screen
BUTTON = (w.PRIMARY_X - 70, w.PRIMARY_Y - 25, 100, 50)
VIOLET = bytes((0x76, 0x7B, 0xED))  # the bar's fill
TRACK = bytes((0xF5, 0xF5, 0xF4))   # the bar's background


def bar_row(row):
    """(filled, unfilled) pixels of the bar in one row of the strip."""
    triples = [row[i:i + 3] for i in range(0, len(row), 3)]
    return triples.count(VIOLET), triples.count(TRACK)


def is_bar(counts):
    # The bar is some 666 px long; a row holding most of it is the bar.
    return sum(counts) > 600


def file_count(folder):
    count = 0
    for _, _, files in os.walk(folder):
        count += len(files)
    return count


def entry_files(archive):
    return [n for n in w.archive_names(archive) if not n.endswith("/")]


class Watching(unittest.TestCase):
    """Runs the installer up to the destination screen and reads its pixels."""

    def start(self, **kwargs):
        """A run on the destination screen, ready for the click on Proceed."""
        r = Run(extra_env=NO_COMPOSITING, **kwargs)
        self.addCleanup(r.close)
        inst = r.installer
        inst.find_window()
        image = wait_for_paint(r)
        inst.click_primary()
        w.wait_for_change(inst, r.scratch, image, "the destination screen")
        w.wait_for_stable(inst, r.scratch, "the destination screen")
        self.grabber = w.Grabber(inst.display, inst.window)
        self.addCleanup(self.grabber.close)
        return r

    def fraction(self):
        """How much of the progress bar is filled (0.0 to 1.0), or None while no bar is shown."""
        x, y, width, height = STRIP
        if getattr(self, "bar_y", None) is None:
            strip = self.grabber.rgb(x, y, width, height)
            rows = [bar_row(strip[i * width * 3:(i + 1) * width * 3]) for i in range(height)]
            found = [i for i, counts in enumerate(rows) if is_bar(counts)]
            if not found:
                return None
            # The middle row, away from the rounded ends' edge pixels.
            self.bar_y = y + found[len(found) // 2]
        filled, unfilled = bar_row(self.grabber.rgb(x, self.bar_y, width, 1))
        return filled / (filled + unfilled) if is_bar((filled, unfilled)) else None

    def archive_sent(self, r):
        return "SENT /app-5.zip" in r.server.requests()

    def assert_installed_exactly(self, target, archive):
        self.assertEqual(w.tree_of(target), w.expected_tree(w.archive_names(archive)))
        self.assertEqual(differing_files(target, archive), [])

    def close_and_time_exit(self, r):
        closed = time.monotonic()
        r.installer.close_window()
        code = r.installer.wait_exit(30)
        took = time.monotonic() - closed
        print(f"\n  exit {code} {took:.2f} s after the close", file=sys.stderr)
        return code, took


@unittest.skipUnless(w.have_tools(), "Xvfb, xdotool, xwininfo or ImageMagick missing")
class LiveWindowTest(Watching):
    def test_the_screen_is_drawn_and_moves_while_the_archive_arrives(self):
        r = self.start(dribble=DEMO_DRIBBLE_S)
        target = r.home.default_install_folder

        self.assertIsNone(self.fraction(), "a bar on the destination screen")
        clicked = time.monotonic()
        r.installer.click_primary()
        w.wait_until("the installation screen", lambda: self.fraction() is not None, 30, 0.01)
        painted = time.monotonic() - clicked
        print(f"\n  installation screen on the window {painted:.2f} s after the click", file=sys.stderr)
        self.assertLessEqual(painted, PAINT_WITHIN_S)

        # While the archive is on its way: frames every 0.1 s for 4 s.
        buttons, fractions = [], []
        start = time.monotonic()
        while time.monotonic() - start < 4:
            buttons.append((time.monotonic() - start, self.grabber.rgb(*BUTTON)))
            fractions.append(self.fraction())
            time.sleep(0.1)
        self.assertFalse(self.archive_sent(r), "the archive was sent already: the check proves nothing")
        self.assertFalse(os.path.exists(target))
        # The ring turns: in every second of it the button changed.
        for second in range(4):
            frames = [b for t, b in buttons if second <= t < second + 1]
            changes = sum(1 for a, b in zip(frames, frames[1:]) if a != b)
            self.assertGreater(changes, 0, f"the button did not change in second {second + 1}")
        # And the bar creeps up on its own.
        self.assertGreater(max(fractions) - fractions[0], 0.4, [round(f * 100) for f in fractions])

        w.wait_until("the installation to finish", lambda: os.path.isdir(target) and self.archive_sent(r), 60)
        w.wait_until("the full bar", lambda: self.fraction() == 1.0, 30)
        os.makedirs(SHOTS, exist_ok=True)
        r.installer.screenshot(os.path.join(SHOTS, "live-installed.png"))
        self.assert_installed_exactly(target, ARCHIVE)
        self.assertEqual(self.close_and_time_exit(r)[0], 0)

    def test_closing_during_the_download_abandons_it_and_exits_at_once(self):
        r = self.start(dribble=DEMO_DRIBBLE_S)
        r.installer.click_primary()
        w.wait_until("the archive request", lambda: any(l.startswith("GET /app-5.zip") for l in r.server.requests()),
                     30)
        time.sleep(1.5)
        self.assertFalse(self.archive_sent(r))
        code, took = self.close_and_time_exit(r)
        self.assertEqual(code, 0)
        self.assertLessEqual(took, EXIT_WITHIN_S)
        # The server finds the connection gone before it has sent everything.
        w.wait_until("the server to see the download abandoned",
                     lambda: "ABANDONED /app-5.zip" in r.server.requests(), 30)
        self.assertFalse(self.archive_sent(r))
        self.assertFalse(os.path.exists(r.home.default_install_folder), "nothing may be extracted")


@unittest.skipUnless(w.have_tools() and os.path.exists(MANY_PROGRAM), "Xvfb tools or the many-entry program missing")
class ManyEntriesTest(Watching):
    def test_the_bar_follows_the_extraction(self):
        r = self.start(program=MANY_PROGRAM, archive=MANY_ARCHIVE, dribble=MANY_DRIBBLE_S)
        target = r.home.default_install_folder
        total = len(entry_files(MANY_ARCHIVE))
        r.installer.click_primary()

        # (bar, files on disk) as often as the pixels can be read, until the full bar.
        samples = []
        deadline = time.monotonic() + 120
        while not samples or samples[-1][0] != 1.0:
            self.assertLess(time.monotonic(), deadline, "the bar never filled")
            samples.append((self.fraction(), file_count(target) if os.path.isdir(target) else 0))
            time.sleep(0.002)  # the machine is shared
        before = [f for f, n in samples if n == 0 and f is not None]
        extracting = [f for f, n in samples if n > 0 and f != 1.0]
        shown = [round(f * 100) for f in extracting]
        print(f"\n  {len(samples)} samples, {len(extracting)} while extracting: {shown}", file=sys.stderr)
        # The page's own creep had reached its limit before the first file...
        self.assertTrue(before and max(before) > 0.9,
                        f"{len(before)} samples before the first file, highest {max(before, default=None)}")
        # ... so what moves the bar now are the events: it falls back, then
        # grows with the files to 100 % at install_complete.
        drop = next((i for i, f in enumerate(extracting) if f < 0.9), None)
        self.assertIsNotNone(drop, f"the bar never fell back from the creep's limit: {shown}")
        grown = extracting[drop:]
        self.assertGreaterEqual(len(set(round(f * 100) for f in grown)), 3, shown)
        # Never backwards by more than the creep adds between two events (1 %
        # per 30 ms) when the machine holds the extraction up for a moment.
        for a, b in zip(grown, grown[1:]):
            self.assertLessEqual(a - b, 0.06, shown)
        self.assertEqual(file_count(target), total)
        self.assert_installed_exactly(target, MANY_ARCHIVE)
        self.assertEqual(self.close_and_time_exit(r)[0], 0)

    def test_closing_during_the_extraction_keeps_whole_files_and_exits_at_once(self):
        r = self.start(program=MANY_PROGRAM, archive=MANY_ARCHIVE)
        target = r.home.default_install_folder
        total = len(entry_files(MANY_ARCHIVE))
        r.installer.click_primary()
        w.wait_until("the first extracted file", lambda: os.path.isdir(target) and file_count(target) > 0, 60, 0.005)
        code, took = self.close_and_time_exit(r)
        self.assertEqual(code, 0)
        self.assertLessEqual(took, EXIT_WITHIN_S)
        written = file_count(target)
        print(f"  {written} of {total} files written", file=sys.stderr)
        self.assertLess(written, total, "the extraction had ended before the close: the check proves nothing")
        # Every file there is whole: the entry being written was finished and closed.
        self.assertEqual(differing_files(target, MANY_ARCHIVE), [])


if __name__ == "__main__":
    main()
