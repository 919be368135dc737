#!/usr/bin/env python3
"""Extracts every entry of a zip archive with Python's zipfile and writes, for
each entry in central-directory order, its name's length (4 bytes, little
endian), the name in UTF-8, its content's length (8 bytes) and the content to
standard output. The zip reader's differential test compares this with what
the reader makes of the same archive."""
import struct
import sys
import zipfile


def main() -> None:
    out = sys.stdout.buffer
    with zipfile.ZipFile(sys.argv[1]) as archive:
        for info in archive.infolist():
            name = info.filename.encode("utf-8")
            data = archive.read(info)
            out.write(struct.pack("<I", len(name)) + name + struct.pack("<Q", len(data)))
            out.write(data)
    out.flush()


if __name__ == "__main__":
    main()
