#!/usr/bin/env python3
"""Writes the benchmark archive: about 200 MB in about 5,000 entries, shaped
like an application: a few dozen folders, incompressible files stored (images,
packed resources) and text-like files deflated (scripts, translations).

Usage: make_archive.py <archive path> [megabytes]
"""

import random
import sys
import zipfile

WORDS = ("mail server account inbox the message folder sync of and settings reply draft "
         "attachment filter rule sender subject thread label archive spam junk").split()


def text(rng, size):
    out = []
    length = 0
    while length < size:
        line = " ".join(rng.choices(WORDS, k=12)) + f" {rng.randrange(100000)}\n"
        out.append(line)
        length += len(line)
    return "".join(out).encode()[:size]


def main():
    path = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rng = random.Random(5)
    folders = [f"resources/part{n:02}/" for n in range(40)]
    # Stored entries make up about 75 % of the archive, deflated text the rest
    # (this text deflates about 4.6:1).
    stored_bytes = megabytes * 750_000
    text_bytes = megabytes * 1_150_000
    files = 4960
    with zipfile.ZipFile(path, "w") as archive:
        for folder in folders:
            archive.writestr(zipfile.ZipInfo(folder, date_time=(2026, 1, 1, 0, 0, 0)), b"")
        for n in range(files):
            folder = folders[n % len(folders)]
            info = zipfile.ZipInfo(f"{folder}file{n:04}", date_time=(2026, 1, 1, 0, 0, 0))
            if n % 2 == 0:
                data = rng.randbytes(stored_bytes // (files // 2))
                archive.writestr(info, data, compress_type=zipfile.ZIP_STORED)
            else:
                data = text(rng, text_bytes // (files // 2))
                archive.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)


if __name__ == "__main__":
    main()
