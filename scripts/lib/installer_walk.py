"""Drives the installer's wizard under a virtual X display, as a person would.

Used by scripts/run (no display at hand) and by the whole-program tests. It
starts Xvfb and the local demo server, starts the installer with a private
home, clicks the page's primary button on each of the four screens with
xdotool, and saves one screenshot per screen.
"""
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WINDOW_TITLE = "Corlix Mail Setup"
DEMO_PORT = 47831

# The card (730 x 434, 32 px padding) sits in the middle of the 1380 x 840 page;
# the primary button is the right-most one of its bottom action row, so a point
# 23 px left of the card's inner right edge and 20 px above its inner bottom
# edge lies on it on every screen.
PAGE_W, PAGE_H = 1380, 840
CARD_W, CARD_H, CARD_PAD = 730, 434, 32
PRIMARY_X = (PAGE_W + CARD_W) // 2 - CARD_PAD - 23
PRIMARY_Y = (PAGE_H + CARD_H) // 2 - CARD_PAD - 20

IMPORT = "/usr/bin/import"  # ImageMagick's; a stand-in may shadow it on PATH


class WalkError(Exception):
    pass


def wait_until(what, predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise WalkError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def stop(proc):
    """Ends a helper process: politely first, then for sure."""
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class VirtualDisplay:
    """An Xvfb server on a display number it picks itself."""

    def __init__(self, width=1920, height=1080):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            self.proc.kill()
            raise WalkError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        stop(self.proc)


class DemoServer:
    def __init__(self, archive, version_file, log_path, port=DEMO_PORT, dribble=None):
        """dribble: send the archive spread over this many seconds."""
        self.log_path = log_path
        ready = log_path + ".ready"
        self.proc = subprocess.Popen(
            ["python3", os.path.join(ROOT, "scripts", "demo-server"), "--port", str(port),
             "--archive", archive, "--version-file", version_file, "--log", log_path,
             "--ready-file", ready] + (["--dribble", str(dribble)] if dribble else []))
        try:
            wait_until("the demo server", lambda: os.path.exists(ready) or self.proc.poll() is not None, 10)
        except WalkError:
            self.close()
            raise
        if self.proc.poll() is not None:
            raise WalkError(f"the demo server could not listen on 127.0.0.1:{port}")

    def requests(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def close(self):
        stop(self.proc)


@dataclass
class UserHome:
    """A private home with its XDG folders, so a run touches nothing of the real user."""
    root: str
    env: dict = field(default_factory=dict)

    @classmethod
    def make(cls, root):
        home = cls(root)
        folders = {
            "HOME": "home",
            "XDG_DATA_HOME": "home/.local/share",
            "XDG_CONFIG_HOME": "home/.config",
            "XDG_CACHE_HOME": "home/.cache",
            "XDG_RUNTIME_DIR": "runtime",
        }
        for name, rel in folders.items():
            path = os.path.join(root, rel)
            os.makedirs(path, exist_ok=True)
            home.env[name] = path
        os.chmod(home.env["XDG_RUNTIME_DIR"], 0o700)
        return home

    @property
    def default_install_folder(self):
        return os.path.join(self.env["XDG_DATA_HOME"], "Corlix Mail")


class Installer:
    def __init__(self, program, display, env):
        self.env = dict(os.environ)
        self.env.update(env)
        self.env["DISPLAY"] = display
        self.display = display
        self.proc = subprocess.Popen([program], env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.window = None

    def _x(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True, check=check,
                              timeout=20)

    def find_window(self, timeout=60):
        def search():
            if self.proc.poll() is not None:
                raise WalkError(f"the installer ended early with code {self.proc.returncode}: "
                                f"{self.proc.stderr.read().decode(errors='replace')}")
            out = self._x("xdotool", "search", "--onlyvisible", "--name", f"^{WINDOW_TITLE}$",
                          check=False).stdout.split()
            return out[0] if out else None
        self.window = wait_until("the installer window", search, timeout, 0.25)
        return self.window

    def geometry(self):
        out = self._x("xwininfo", "-id", self.window).stdout
        fields = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key.strip()] = value.strip()
        return int(fields["Width"]), int(fields["Height"])

    def screenshot(self, path):
        self._x(IMPORT, "-window", self.window, path)
        return path

    def click(self, x, y):
        self._x("xdotool", "mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def click_primary(self):
        self.click(PRIMARY_X, PRIMARY_Y)

    def close_window(self):
        """Asks the window to close as its title-bar button does (WM_DELETE_WINDOW)."""
        send_delete_window(self.display, int(self.window))

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise WalkError(f"the installer did not end within {timeout} s")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream:
                stream.close()


def send_delete_window(display_name, window):
    import ctypes
    import ctypes.util

    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = xlib.XOpenDisplay(display_name.encode())
    if not dpy:
        raise WalkError(f"cannot open display {display_name}")
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = xlib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.data[0] = xlib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        xlib.XSendEvent(dpy, window, 0, 0, ctypes.byref(event))
        xlib.XFlush(dpy)
    finally:
        xlib.XCloseDisplay(dpy)


class Grabber:
    """Reads pixels of a window straight from the X server: a few milliseconds
    for a strip, where a screenshot through ImageMagick takes a good part of a
    second, so that a test can watch a screen as it changes."""

    def __init__(self, display_name, window):
        import ctypes
        import ctypes.util

        class XImage(ctypes.Structure):
            _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                        ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                        ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                        ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                        ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p))]

        self._ctypes = ctypes
        self._xlib = xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XGetImage.restype = ctypes.POINTER(XImage)
        xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._dpy = xlib.XOpenDisplay(display_name.encode())
        if not self._dpy:
            raise WalkError(f"cannot open display {display_name}")
        self._window = int(window)

    def rgb(self, x, y, width, height):
        """The pixels of a rectangle of the window as RGB bytes, rows top to bottom."""
        all_planes, z_pixmap = 0xFFFFFFFF, 2
        image = self._xlib.XGetImage(self._dpy, self._window, x, y, width, height, all_planes, z_pixmap)
        if not image:
            raise WalkError("XGetImage failed")
        try:
            im = image.contents
            if im.bits_per_pixel != 32 or im.byte_order != 0:
                raise WalkError(f"expected 32-bit LSB-first pixels, got {im.bits_per_pixel} bits, "
                                f"byte order {im.byte_order}")
            raw = self._ctypes.string_at(im.data, im.bytes_per_line * im.height)
        finally:
            image.contents.destroy_image(image)
        out = bytearray()
        for row in range(height):
            line = raw[row * im.bytes_per_line:row * im.bytes_per_line + width * 4]
            # Little-endian BGRX in memory.
            pixels = bytearray(width * 3)
            pixels[0::3] = line[2::4]
            pixels[1::3] = line[1::4]
            pixels[2::3] = line[0::4]
            out += pixels
        return bytes(out)

    def close(self):
        if self._dpy:
            self._xlib.XCloseDisplay(self._dpy)
            self._dpy = None


def image_bytes(installer, scratch):
    path = os.path.join(scratch, "probe.rgb")
    installer._x(IMPORT, "-window", installer.window, "-depth", "8", f"rgb:{path}")
    with open(path, "rb") as f:
        return f.read()


def wait_for_change(installer, scratch, before, what, timeout=15):
    return wait_until(what, lambda: (lambda now: now if now != before else None)(
        image_bytes(installer, scratch)), timeout, 0.2)


def wait_for_stable(installer, scratch, what, timeout=15):
    last = [image_bytes(installer, scratch)]

    def settled():
        time.sleep(0.3)
        now = image_bytes(installer, scratch)
        same = now == last[0]
        last[0] = now
        return now if same else None
    return wait_until(what, settled, timeout, 0)


def page_shown(image):
    """True once the page has painted: most of the window is no longer one colour."""
    if not image:
        return False
    first = image[:3]
    differing = sum(1 for i in range(0, len(image), 3 * 997) if image[i:i + 3] != first)
    return differing > (len(image) // (3 * 997)) // 4


def walk(installer, scratch, shots_dir, install_done, install_timeout=120):
    """Clicks through the four screens; returns the four screenshot paths.

    install_done: a callable that is true once the installation has finished
    on disk; the walk then waits for the page to show it before going on.
    """
    os.makedirs(shots_dir, exist_ok=True)
    shots = []
    installer.find_window()
    image = wait_until("the page to paint", lambda: (lambda i: i if page_shown(i) else None)(
        image_bytes(installer, scratch)), 60, 0.25)
    image = wait_for_stable(installer, scratch, "the introduction screen")
    shots.append(installer.screenshot(os.path.join(shots_dir, "1-introduction.png")))

    installer.click_primary()
    wait_for_change(installer, scratch, image, "the destination screen")
    image = wait_for_stable(installer, scratch, "the destination screen")
    shots.append(installer.screenshot(os.path.join(shots_dir, "2-destination.png")))

    installer.click_primary()
    wait_for_change(installer, scratch, image, "the installation screen")
    wait_until("the installation to finish", install_done, install_timeout, 0.25)
    image = wait_for_stable(installer, scratch, "the installation screen at 100 %")
    shots.append(installer.screenshot(os.path.join(shots_dir, "3-installation.png")))

    installer.click_primary()
    wait_for_change(installer, scratch, image, "the summary screen")
    wait_for_stable(installer, scratch, "the summary screen")
    shots.append(installer.screenshot(os.path.join(shots_dir, "4-summary.png")))

    installer.click_primary()
    return shots


def demo_paths(build_dir):
    archive = os.path.join(build_dir, "demo", "app-5.zip")
    version = os.path.join(build_dir, "demo", "app", "version.txt")
    return archive, version


def archive_names(archive):
    import zipfile
    with zipfile.ZipFile(archive) as z:
        return [i.filename for i in z.infolist()]


def tree_of(folder):
    """Relative paths under folder, folders with a trailing '/', as zip names are."""
    found = []
    for dirpath, dirnames, filenames in os.walk(folder):
        rel = os.path.relpath(dirpath, folder)
        for d in dirnames:
            found.append(os.path.normpath(os.path.join(rel, d)).replace(os.sep, "/") + "/")
        for f in filenames:
            found.append(os.path.normpath(os.path.join(rel, f)).replace(os.sep, "/"))
    return sorted(found)


def expected_tree(names):
    """What extracting names gives: every file and folder, parents included."""
    out = set()
    for name in names:
        parts = name.rstrip("/").split("/")
        for i in range(1, len(parts)):
            out.add("/".join(parts[:i]) + "/")
        out.add(name if name.endswith("/") else "/".join(parts))
    return sorted(out)


def have_tools():
    return all(shutil.which(t) for t in ("Xvfb", "xdotool", "xwininfo")) and os.path.exists(IMPORT)


def scratch_dir(prefix):
    return tempfile.mkdtemp(prefix=prefix)
