#!/usr/bin/env python3
"""Writes a ZIP archive for the tests with Python's zipfile, hostile ones included.

usage: make_zip.py OUT.zip SPEC.json

SPEC is a JSON list of entries, each an object:
  name      the stored name, exactly (may hold "..", a root, a drive, backslashes)
  text      the content (UTF-8), default ""
  symlink   true: a Unix symbolic link whose target is `text`
  declared  a size to claim in the headers instead of the real one (a zip bomb's lie)
"""
import json
import struct
import sys
import zipfile


def main():
    out, spec = sys.argv[1], json.load(open(sys.argv[2]))
    lies = []
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for e in spec:
            info = zipfile.ZipInfo(e["name"], date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            if e.get("symlink"):
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            z.writestr(info, e.get("text", "").encode())
            if "declared" in e:
                lies.append((e["name"], e["declared"]))
    if lies:
        data = bytearray(open(out, "rb").read())
        for name, size in lies:
            raw = name.encode()
            # The uncompressed size of the local header (offset 22) and the central header (24).
            for sig, off in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
                start = 0
                while (i := data.find(sig, start)) >= 0:
                    start = i + 4
                    name_at = i + (30 if sig == b"PK\x03\x04" else 46)
                    n = struct.unpack_from("<H", data, i + (26 if sig == b"PK\x03\x04" else 28))[0]
                    if bytes(data[name_at:name_at + n]) == raw:
                        struct.pack_into("<I", data, i + off, size)
        open(out, "wb").write(data)


main()
