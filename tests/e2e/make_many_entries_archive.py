#!/usr/bin/env python3
"""Writes an application archive of many entries for the whole-program tests
that watch the installation screen while the extraction runs: 40 folders of 40
files, each file 40 KiB of text, compressed with bzip2, whose decoding is slow
enough that the extraction lasts for many frames (deflated, the files would be
written in a few frames). Every file is different, so a short or mixed-up file
shows.

Usage: make_many_entries_archive.py <archive path>
"""
import os
import random
import sys
import zipfile

FOLDERS = 40
FILES_PER_FOLDER = 40
FILE_SIZE = 40 * 1024
STAMP = (2026, 1, 15, 12, 0, 0)


def text_source(size):
    """Text-like bytes from a fixed seed: words of a small vocabulary in random order."""
    rng = random.Random(5)
    words = ["mail", "inbox", "folder", "message", "sender", "draft", "reply", "archive", "filter", "label",
             "thread", "attachment", "signature", "account", "server", "sync", "calendar", "contact"]
    out = []
    length = 0
    while length < size:
        word = rng.choice(words)
        out.append(word)
        length += len(word) + 1
    return " ".join(out).encode()[:size]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    path = sys.argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    source = text_source(FILE_SIZE * 8)
    with zipfile.ZipFile(path + ".tmp", "w") as archive:
        index = 0
        for f in range(FOLDERS):
            folder = f"part-{f:02d}/"
            archive.writestr(zipfile.ZipInfo(folder, date_time=STAMP), b"")
            for n in range(FILES_PER_FOLDER):
                start = (index * 7919) % (len(source) - FILE_SIZE)
                head = f"entry {index}\n".encode()
                content = head + source[start:start + FILE_SIZE - len(head)]
                info = zipfile.ZipInfo(f"{folder}file-{n:02d}.txt", date_time=STAMP)
                archive.writestr(info, content, compress_type=zipfile.ZIP_BZIP2, compresslevel=1)
                index += 1
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
