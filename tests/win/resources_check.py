#!/usr/bin/python3
"""Reads the installer's resources back from a built executable and checks
them: the icon group 32512 with its six images, the version block 1 with its
five strings and nothing else, the manifest 1, all in language 1033.

usage: resources_check.py <program.exe> <icon.ico>
"""
import struct
import sys
import xml.etree.ElementTree as ET

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SIZES = [256, 128, 64, 48, 32, 16]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def resources(pe):
    """{(type, name): [(language, bytes)]} of every resource in the file."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                language = lang.data.lang | (lang.data.sublang << 10)
                found.setdefault((kind.id, name.id), []).append((language, data))
    return found


def ico_images(path):
    """The images of an .ico file, in the order of its directory."""
    data = open(path, "rb").read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def check_icons(found, ico):
    check(set(name for kind, name in found if kind == RT_GROUP_ICON) == {32512}, "one icon group, named 32512")
    group = found.get((RT_GROUP_ICON, 32512), [(0, b"")])[0][1]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    check((reserved, kind, count) == (0, 1, 6), f"group header {reserved, kind, count}, want six icons")
    ico_data = ico_images(ico)
    for i in range(min(count, 6)):
        w, h, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        want = SIZES[i]
        check((w, h) == (want % 256, want % 256), f"image {i + 1}: group entry {w}x{h}, want {want}")
        check((colours, planes, bits) == (0, 1, 32), f"image {i + 1}: {colours} colours, {planes} planes, {bits} bits")
        image = found.get((RT_ICON, icon_id), [(0, b"")])[0][1]
        check(len(image) == size, f"image {i + 1}: group says {size} bytes, the icon has {len(image)}")
        check(i < len(ico_data) and image == ico_data[i], f"image {i + 1} is not image {i + 1} of the .ico file")
        if i == 0:
            check(image.startswith(PNG_SIGNATURE), "image 1 is not a PNG")
            width, height, depth, colour_type = struct.unpack_from(">IIBB", image, 16)
            check((width, height, depth, colour_type) == (256, 256, 8, 6),
                  f"image 1: PNG {width}x{height}, depth {depth}, colour type {colour_type}")
        else:
            header, width, height, planes, bits = struct.unpack_from("<IiiHH", image, 0)
            check((header, width, height, planes, bits) == (40, want, 2 * want, 1, 32),
                  f"image {i + 1}: bitmap header {header, width, height, planes, bits}")


def check_version(pe):
    fixed = pe.VS_FIXEDFILEINFO[0]
    check((fixed.FileVersionMS, fixed.FileVersionLS) == (0x00000001, 0), "file version 0.1.0.0")
    check((fixed.ProductVersionMS, fixed.ProductVersionLS) == (0x00000001, 0), "product version 0.1.0.0")
    check((fixed.FileFlagsMask, fixed.FileFlags, fixed.FileOS, fixed.FileType, fixed.FileSubtype) ==
          (0x3F, 0, 0x40004, 1, 0), "fixed part: mask 0x3F, no flags, OS 0x40004, application, subtype 0")
    check((fixed.FileDateMS, fixed.FileDateLS) == (0, 0), "no file date")
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            tables += [(t.LangID, list(t.entries.items())) for t in info.StringTable]
        elif info.Key == b"VarFileInfo":
            translations += [v.entry for v in info.Var]
    want = [(b"FileVersion", b"0.1.0"), (b"ProductVersion", b"0.1.0"), (b"ProductName", b"CorlixMailSetup"),
            (b"FileDescription", b"CorlixMailSetup"), (b"CompanyName", b"installer")]
    check(tables == [(b"000004b0", want)], f"string tables {tables}")
    check(translations == [{b"Translation": "0x0000 0x04b0"}], f"translations {translations}")


def check_manifest(found):
    manifest = found.get((RT_MANIFEST, 1), [(0, b"")])[0][1]
    root = ET.fromstring(manifest)
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    identities = root.findall(f"{ns}dependency/{ns}dependentAssembly/{ns}assemblyIdentity")
    check(len(identities) == 1, "one dependency")
    if identities:
        check(identities[0].attrib == {"type": "win32", "name": "Microsoft.Windows.Common-Controls",
                                       "version": "6.0.0.0", "processorArchitecture": "*",
                                       "publicKeyToken": "6595b64144ccf1df", "language": "*"},
              f"the dependency is {identities[0].attrib}")
    names = {element.tag.split("}")[-1] for element in root.iter()}
    for absent in ("trustInfo", "requestedExecutionLevel", "dpiAware", "dpiAwareness", "compatibility",
                   "supportedOS"):
        check(absent not in names, f"the manifest has {absent}")


def main():
    program, ico = sys.argv[1], sys.argv[2]
    pe = pefile.PE(program)
    found = resources(pe)
    kinds = {kind for kind, _ in found}
    check(kinds == {RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST}, f"resource types {sorted(kinds)}")
    check(set(found.get((RT_VERSION, 1), [(None,)])[0][:1]) == {1033}, "version block 1")
    check((RT_MANIFEST, 1) in found, "manifest 1")
    for (kind, name), entries in sorted(found.items()):
        for language, _ in entries:
            check(language == 1033, f"resource {kind}/{name} has language {language}")
    check_icons(found, ico)
    check_version(pe)
    check_manifest(found)
    for failure in failures:
        print(f"resources_check: {program}: {failure}")
    print(f"resources_check: {program}: {'FAILED' if failures else 'all resources as expected'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
