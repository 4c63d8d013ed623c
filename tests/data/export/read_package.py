#!/usr/bin/env python3
"""Independent reader of an outbound package zip (Python's zipfile and XML parser only).

usage: read_package.py ZIP PASSWORD
Prints one line per fact, fields separated by TAB:
  ENTRY <name>                                   each zip entry, in archive order
  DOC <entry> <root> <PackageId> <Emitent> <Filial> <DateTimeCreate>
  SECTION <entry> <name> <records>               each section element, in document order
  FILE <entry> <text>                            each file named by an order list
"""
import sys
import zipfile
import xml.etree.ElementTree as ET


def main():
    zip_path, password = sys.argv[1], sys.argv[2].encode("utf-8")
    with zipfile.ZipFile(zip_path) as z:
        names = z.namelist()
        for name in names:
            print("ENTRY", name, sep="\t")
        for name in names:
            root = ET.fromstring(z.read(name, pwd=password))
            print("DOC", name, root.tag, root.get("PackageId"), root.get("Emitent"), root.get("Filial"),
                  root.get("DateTimeCreate"), sep="\t")
            for section in root:
                print("SECTION", name, section.tag, len(section), sep="\t")
                if root.tag == "XmlOrderList":
                    for f in section:
                        print("FILE", name, f.text or "", sep="\t")


if __name__ == "__main__":
    main()
