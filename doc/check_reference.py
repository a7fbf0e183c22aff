#!/usr/bin/env python3
"""Fails when the API reference left an exported function undocumented.

    check_reference.py WARNINGS_FILE

Doxygen names every member it found no documentation for ("Member X (function) of file y.h is not
documented."); each such function is listed and the check fails. Other warnings are shown, but only
undocumented functions fail it: they are the interface a host calls.
"""
import re
import sys

UNDOCUMENTED = re.compile(r"warning: Member (\w+)\(.*\) \(function\) of file (\S+) is not documented")


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        warnings = [line.rstrip("\n") for line in f if line.strip()]
    missing = sorted({(m.group(2), m.group(1)) for m in map(UNDOCUMENTED.search, warnings) if m})
    others = [w for w in warnings if not UNDOCUMENTED.search(w)]
    for w in others:
        print(w)
    if missing:
        print("%d exported functions without documentation:" % len(missing))
        for header, name in missing:
            print("  %s: %s" % (header, name))
        return 1
    print("API reference: every exported function is documented (%d other warnings)" % len(others))
    return 0


if __name__ == "__main__":
    sys.exit(main())
