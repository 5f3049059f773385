#!/usr/bin/env python3
"""Writes a ZIP archive for the tests with Python's zipfile, hostile ones included.

usage: make_zip.py OUT.zip SPEC.json

SPEC is a JSON list of entries, each an object:
  name      the stored name, exactly (may hold "..", a root, a drive, backslashes)
  text      the content (UTF-8), default ""
  symlink   true: a Unix symbolic link whose target is `text`
  declared  a size to claim in the headers instead of the real one (a zip bomb's lie)
  crc       a CRC-32 to claim in the headers instead of the real one (bytes that fail their check)
"""
import json
import struct
import sys
import zipfile


def main():
    out, spec = sys.argv[1], json.load(open(sys.argv[2]))
    lies = []
    crcs = []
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
            if "crc" in e:
                crcs.append((e["name"], e["crc"]))
    if lies or crcs:
        data = bytearray(open(out, "rb").read())
        # The uncompressed size is at offset 22 of the local header and 24 of the central one, the
        # CRC-32 at 14 and 16.
        patches = [(n, v, 22, 24) for n, v in lies] + [(n, v, 14, 16) for n, v in crcs]
        for name, value, local_off, central_off in patches:
            raw = name.encode()
            for sig, off in ((b"PK\x03\x04", local_off), (b"PK\x01\x02", central_off)):
                start = 0
                while (i := data.find(sig, start)) >= 0:
                    start = i + 4
                    name_at = i + (30 if sig == b"PK\x03\x04" else 46)
                    n = struct.unpack_from("<H", data, i + (26 if sig == b"PK\x03\x04" else 28))[0]
                    if bytes(data[name_at:name_at + n]) == raw:
                        struct.pack_into("<I", data, i + off, value)
        open(out, "wb").write(data)


main()
