#!/usr/bin/env python3
"""Doxygen input filter for the public headers: the headers carry plain C comments, written for people
reading the header; this turns them into documentation comments without changing a line number.

- The file's opening comment becomes the file's documentation.
- A comment standing before a declaration documents it; when it stands before several declarations in a
  row (no blank line between them), it documents each of them (a member group).
- A comment after a field or constant on its line documents that field or constant.
- Section rules ("/* ---- Name ---- */") stay plain comments.
"""
import re
import sys

DECLARATION_END = re.compile(r";\s*(/\*.*)?$")


def convert(lines):
    out = list(lines)
    i = 0
    first_comment = True
    n = len(lines)
    while i < n:
        line = lines[i]
        stripped = line.lstrip()
        # A comment that starts a line.
        if stripped.startswith("/*") and not stripped.startswith("/**"):
            indent = line[: len(line) - len(stripped)]
            start = i
            while "*/" not in lines[i]:
                i += 1
                if i >= n:
                    return out
            end = i
            if stripped.startswith("/* ----"):
                i += 1
                continue
            if first_comment:
                # The header's opening comment documents the file ("@file" alone on the first line keeps
                # the line count).
                rest = stripped[2:]
                out[start] = indent + ("/** @file" + rest if rest.strip() == "" else "/**" + rest)
                first_comment = False
                i = end + 1
                continue
            first_comment = False
            out[start] = indent + "/**" + stripped[2:]
            # The declarations the comment stands before: up to a blank line or another comment.
            j = end + 1
            functions = []
            last_end = None
            while j < n and lines[j].strip() and not lines[j].lstrip().startswith("/*"):
                text = lines[j]
                if "KEL_API" in text or re.match(r"\s*typedef\s+\w[\w\s\*]*\(\*", text):
                    functions.append(j)
                if DECLARATION_END.search(text.split("/*")[0] + (";" if text.rstrip().endswith(";") else "")):
                    last_end = j
                j += 1
            if len(functions) >= 2 and last_end is not None:
                out[start] = indent + "/**@{*/ " + out[start].lstrip()
                code = out[last_end]
                out[last_end] = code.rstrip("\n") + " /**@}*/" + ("\n" if code.endswith("\n") else "")
            i = end + 1
            continue
        # A comment after code on the same line documents that member.
        if "/*" in line and not stripped.startswith("/*") and "/**" not in line and not stripped.startswith("#include"):
            first_comment = False
            out[i] = line.replace("/*", "/**<", 1)
        elif stripped:
            first_comment = False
        i += 1
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().splitlines(keepends=True)
    sys.stdout.write("".join(convert(lines)))


if __name__ == "__main__":
    main()
