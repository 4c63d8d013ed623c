#!/usr/bin/env python3
"""Writes the hostile packages of the zunctl tests into this folder (run it here to remake them).

Each file is one way a package from another machine can be malformed or malicious; the tests
name the file and the cause zunctl must report for it.
"""
import io
import os
import stat
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
GUID = "{0E8C3B1A-5D2F-4C6B-9A7E-1F2D3C4B5A69}"
ORDER_LIST = ('<?xml version="1.0" encoding="utf-8"?>\n'
              f'<XmlOrderList PackageId="{GUID}" Emitent="12" Filial="3" '
              'DateTimeCreate="2026-12-10T22:31:15Z" Version="2.9.5.0">\n'
              '\t<NewData>\n\t\t<File>{file}</File>\n\t</NewData>\n</XmlOrderList>\n')


def document(package_id=GUID, version="2.9.5.0", sections=b"\t<POS_LIST>\n\t\t<POS/>\n\t</POS_LIST>\n"):
    head = ('<?xml version="1.0" encoding="utf-8"?>\n'
            f'<RequestsData PackageId="{package_id}" Emitent="12" Filial="3" '
            f'DateTimeCreate="2026-12-10T22:31:15Z" Version="{version}">\n').encode("utf-8", "surrogateescape")
    return head + sections + b"</RequestsData>\n"


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def entry(name, mode, data=b"", compress=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, date_time=(2026, 12, 10, 22, 31, 14))
    info.create_system = 3  # Unix: the mode in the upper half of the external attributes
    info.external_attr = mode << 16
    info.compress_type = compress
    return info, data


def make_zip(name, entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for info, data in entries:
            z.writestr(info, data)
    write(name, buffer.getvalue())
    return buffer.getvalue()


def regular(name, data, compress=zipfile.ZIP_STORED):
    return entry(name, stat.S_IFREG | 0o644, data, compress)


def main():
    doc = document()
    make_zip("traversal.zip", [regular("../escaped.xml", doc)])
    make_zip("absolute.zip", [regular("/tmp/zun-absolute.xml", doc)])
    make_zip("symlink.zip", [regular("data.xml", doc), entry("link.xml", stat.S_IFLNK | 0o777, b"/etc/passwd")])
    make_zip("fifo.zip", [regular("data.xml", doc), entry("pipe", stat.S_IFIFO | 0o644)])
    make_zip("device.zip", [regular("data.xml", doc), entry("disk", stat.S_IFCHR | 0o644)])
    make_zip("long_name.zip", [regular("n" * 65535, doc)])
    # End of central directory only: a zip of nothing.
    write("empty.zip", b"PK\x05\x06" + b"\0" * 18)
    # The order list names a folder of the package instead of its data document.
    make_zip("order_list_folder.zip", [regular("XmlOrderList.xml", ORDER_LIST.replace("{file}", "data").encode()),
                                       entry("data/", stat.S_IFDIR | 0o755), regular("data/readme.txt", b"x")])
    # A stored entry whose headers promise more bytes than its data holds.
    raw = bytearray(make_zip("size_mismatch.zip", [regular("data.xml", doc)]))
    real = len(doc)
    claimed = struct.pack("<I", real + 1000)
    for sig, offset in ((b"PK\x03\x04", 18), (b"PK\x01\x02", 20)):
        at = raw.find(sig)
        raw[at + offset:at + offset + 4] = claimed          # compressed size
        raw[at + offset + 4:at + offset + 8] = claimed      # uncompressed size
    write("size_mismatch.zip", bytes(raw))
    # Text a terminal would act on, in the header and in section names.
    write("version_escape.xml", document(version="2.9.5.0\x1b]0;owned\x07\x1b[2J\x1b[31m"))
    # A package id of the right length and braces whose inside drives a terminal.
    write("id_escape.xml", document(package_id="{\x1b]0;owned\x07\x1b[2J" + "0" * 22 + "}"))
    write("section_names.xml", document(sections="\t<A\u202Egpj.exe>\n\t\t<R/>\n\t</A\u202Egpj.exe>\n".encode() +
                                        b"\t<B\xff\xfe\x9b>\n\t\t<R/>\n\t</B\xff\xfe\x9b>\n"))
    # A document of 10 MB in a zip of 10 KB: over the unpack ratio. (The test writes the 10 MB
    # package id as a bare document of its own.)
    make_zip("long_id.zip", [regular("data.xml", document(package_id="{" + "A" * (10 << 20) + "}"),
                                     zipfile.ZIP_DEFLATED)])
    # Any exchange file: the container named to decrypt it does not exist.
    write("any.dat", struct.pack("<I", 12) + b"not a key blob" + b"\0" * 8)


if __name__ == "__main__":
    main()
