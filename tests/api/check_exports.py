#!/usr/bin/python3
"""Fails on any exported symbol of a product library that is not allowed.

usage: check_exports.py kroalgo LIBRARY
       check_exports.py ostrix LIBRARY VERSION_SCRIPT HEADER

libostrix exports exactly the entry points of its list (api/EntryPoints.h,
read from the version script the build made of it), which are exactly those
the public header declares, and the foundation (logger, utilities, mutex,
wait object); libkroalgo its classes and the foundation. Neither exports free
functions, template instantiations or standard library code, neither runs C++
initialisers at load time, and libostrix does not name libusb as a needed
library (the host process supplies it).
"""
import re
import subprocess
import sys

FOUNDATION_CLASSES = r"(?:CLog|CInterfaceLog|CMutexAL_dll|IOSWaitObject|CLinuxOSWaitObject)"
# A member of a class: the qualified name has no template arguments.
MEMBER = r"::~?[A-Za-z_]\w*(?:\[abi:\w+\])?(?:\(.*\)(?: const)?)?$"
SPECIAL = r"^(?:vtable|typeinfo|typeinfo name|VTT) for "

FOUNDATION = [
    rf"^{FOUNDATION_CLASSES}{MEMBER}",
    rf"{SPECIAL}{FOUNDATION_CLASSES}$",
    r"^util[A-Za-z0-9]+(?:\[abi:\w+\])?\(.*\)$",
    r"^ALUTIL::[A-Za-z]\w*(?:\[abi:\w+\])?\(.*\)$",
]

ALLOWED = {
    "ostrix": FOUNDATION,
    "kroalgo": FOUNDATION + [
        rf"^[CI][A-Z][A-Za-z0-9_]*(?:::[A-Z][A-Za-z0-9_]*)*{MEMBER}",
        rf"{SPECIAL}[CI][A-Z][A-Za-z0-9_]*(?:::[A-Z][A-Za-z0-9_]*)*$",
    ],
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


ENTRY_POINT = re.compile(r"^OSTX[A-Za-z0-9]+_[A-Za-z0-9]+$")


def listed_entry_points(version_script):
    """The entry points the version script names, in the order of the list."""
    return re.findall(r"\b(OSTX[A-Za-z0-9]+_[A-Za-z0-9]+);", open(version_script).read())


def declared_entry_points(header):
    text = re.sub(r"/\*.*?\*/", "", open(header).read(), flags=re.S)
    return re.findall(r"\bOSTX_API\b[^;{]*?\b(OSTX[A-Za-z0-9]+_[A-Za-z0-9]+)\s*\(", text)


def report(title, names):
    if names:
        print(title)
        for name in sorted(names):
            print("   ", name)
    return bool(names)


def main():
    kind, lib = sys.argv[1], sys.argv[2]
    patterns = [re.compile(p) for p in ALLOWED[kind]]
    bad = []
    exported = set()
    for line in run("nm", "-D", "--defined-only", "-C", lib).splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3:
            continue
        name = parts[2]
        if kind == "ostrix" and ENTRY_POINT.match(name):
            exported.add(name)
        elif not any(p.search(name) for p in patterns):
            bad.append(name)
    failed = report(f"{lib}: unexpected exported symbols:", bad)

    if kind == "ostrix":
        listed = listed_entry_points(sys.argv[3])
        declared = declared_entry_points(sys.argv[4])
        failed |= report("entry points listed twice:", {n for n in listed if listed.count(n) > 1})
        failed |= report("listed entry points the library does not export:", set(listed) - exported)
        failed |= report("exported entry points that are not listed:", exported - set(listed))
        failed |= report("declared entry points that are not listed:", set(declared) - set(listed))

    initialisers = [l for l in run("nm", lib).splitlines() if "_GLOBAL__sub_I_" in l]
    if initialisers:
        print(f"{lib}: C++ initialisers run at load time:")
        for l in initialisers:
            print("   ", l)

    needed = [l for l in run("readelf", "-d", lib).splitlines() if "(NEEDED)" in l and "libusb" in l]
    if needed:
        print(f"{lib}: names libusb as needed")

    sys.exit(1 if failed or initialisers or needed else 0)


if __name__ == "__main__":
    main()
