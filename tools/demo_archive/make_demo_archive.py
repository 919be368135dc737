#!/usr/bin/env python3
"""Writes the demo application archive app-5.zip and the version file that
scripts/run serves in place of the vendor's download server.

The archive must come out byte for byte the same on every build, because its
SHA-256 digest is compiled into the installer as the default ARCHIVE_SHA256.
So every name, content, time, attribute, method and level is fixed here, the
entries are written in this file's order, and the compressors are the ones of
the Python standard library (zlib, libbz2 and liblzma underneath).

Usage: make_demo_archive.py <archive path> <version file path>
"""

import json
import sys
import zipfile

VERSION = "5.0.0"
# Zip times have no time zone; any fixed value does.
STAMP = (2026, 1, 15, 12, 0, 0)
# MS-DOS attributes, as a Windows packer would record them.
FOLDER_ATTRIBUTE = 0x10
FILE_ATTRIBUTE = 0x20


def program_image(name, size):
    """Stand-in bytes for an executable: an MZ start, a text block, then a
    table-like run that compresses the way code and data sections do."""
    head = b"MZ" + bytes(58) + b"Corlix Mail demo build " + VERSION.encode() + b": " + name.encode()
    body = bytearray()
    value = 0x2545F491
    while len(head) + len(body) < size:
        value = (value * 1103515245 + 12345) & 0x7FFFFFFF
        body += bytes([(value >> 16) & 0x3F, 0x00, 0x48, 0x8B]) * 3
    return (head + bytes(body))[:size]


def locale(language, strings):
    return (json.dumps({"language": language, "strings": strings}, ensure_ascii=False, indent=2, sort_keys=True)
            + "\n").encode()


def icon_svg(color):
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">'
            f'<rect x="6" y="14" width="52" height="36" rx="4" fill="{color}"/>'
            '<path d="M6 18 L32 36 L58 18" fill="none" stroke="#ffffff" stroke-width="4"/></svg>\n').encode()


STORED = (zipfile.ZIP_STORED, None)
DEFLATE = (zipfile.ZIP_DEFLATED, 9)
DEFLATE_FAST = (zipfile.ZIP_DEFLATED, 1)
BZIP2 = (zipfile.ZIP_BZIP2, 9)
LZMA = (zipfile.ZIP_LZMA, None)

# (name, content or None for a folder, method); central-directory order.
ENTRIES = [
    ("Corlix Mail.exe", program_image("Corlix Mail.exe", 96 * 1024), DEFLATE),
    ("Uninstaller.exe", program_image("Uninstaller.exe", 24 * 1024), BZIP2),
    ("version.txt", VERSION.encode(), STORED),
    ("LICENSE.txt", ("Corlix Mail demo archive.\n\n"
                     "This archive exists so that the installer can be tried and tested\n"
                     "without the vendor's download server. It holds no working program.\n").encode(),
     DEFLATE_FAST),
    ("resources/", None, STORED),
    ("resources/app.pak", bytes(range(256)) * 64, LZMA),
    ("resources/config/", None, STORED),
    ("resources/config/defaults.json",
     (json.dumps({"autorun": False, "checkInterval": 300, "theme": "light"}, indent=2) + "\n").encode(),
     DEFLATE),
    ("resources/icons/", None, STORED),
    ("resources/icons/mail.svg", icon_svg("#2f6fdf"), DEFLATE),
    ("resources/icons/tray.svg", icon_svg("#1b3f80"), STORED),
    ("locales/", None, STORED),
    ("locales/en-US.json", locale("en-US", {"inbox": "Inbox", "compose": "Compose", "sent": "Sent"}), LZMA),
    ("locales/ru-RU.json", locale("ru-RU", {"inbox": "Входящие", "compose": "Написать", "sent": "Отправленные"}),
     BZIP2),
    ("locales/de-DE.json", locale("de-DE", {"inbox": "Posteingang", "compose": "Verfassen", "sent": "Gesendet"}),
     DEFLATE),
]


def write_archive(path):
    with zipfile.ZipFile(path, "w") as archive:
        for name, content, (method, level) in ENTRIES:
            info = zipfile.ZipInfo(name, date_time=STAMP)
            info.create_system = 0
            info.create_version = 20
            info.external_attr = FOLDER_ATTRIBUTE if content is None else FILE_ATTRIBUTE
            info.compress_type = method
            archive.writestr(info, content or b"", compress_type=method, compresslevel=level)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    write_archive(sys.argv[1])
    with open(sys.argv[2], "wb") as version_file:
        version_file.write(VERSION.encode())


if __name__ == "__main__":
    main()
