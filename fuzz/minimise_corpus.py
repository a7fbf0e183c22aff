#!/usr/bin/env python3
"""Shrinks a fuzz corpus to at most MAX files that keep as many coverage edges as possible.

libFuzzer's merge reports the edges of every input (its control file); a greedy cover then keeps the
input that adds the most edges not yet covered, again and again, until nothing is gained or MAX inputs
are kept. Seeds with names of their own (not libFuzzer's 40-digit hashes) always stay and count first.
The other files are removed from the corpus folder.
    minimise_corpus.py FUZZER CORPUS MAX
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    program, corpus, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
    names = sorted(os.listdir(corpus))
    with tempfile.TemporaryDirectory() as work:
        control = os.path.join(work, "control")
        empty = os.path.join(work, "out")
        os.mkdir(empty)
        subprocess.run([program, "-merge=1", "-merge_control_file=" + control, empty, corpus],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        with open(control) as f:
            lines = f.read().splitlines()
    count = int(lines[0])
    files = lines[2:2 + count]
    edges = {}
    for line in lines[2 + count:]:
        parts = line.split()
        if parts and parts[0] == "COV":
            edges[int(parts[1])] = set(parts[2:])
    covered, kept = set(), []
    for i in list(edges):
        if not re.fullmatch(r"[0-9a-f]{40}", os.path.basename(files[i])):
            covered |= edges.pop(i)
            kept.append(files[i])
    named = {os.path.basename(files[i]) for i in range(count)} - {os.path.basename(f) for f in files
                                                                  if re.fullmatch(r"[0-9a-f]{40}", os.path.basename(f))}
    while len(kept) < max(limit, len(named)):
        best = max(edges, key=lambda i: (len(edges[i] - covered), -os.path.getsize(files[i])), default=None)
        if best is None or not edges[best] - covered:
            break
        covered |= edges.pop(best)
        kept.append(files[best])
    total = set().union(*edges.values(), covered) if edges else covered
    keep = {os.path.basename(f) for f in kept} | named
    for name in names:
        if name not in keep:
            os.remove(os.path.join(corpus, name))
    print(f"{os.path.basename(corpus)}: kept {len(kept)} of {len(names)} files, {len(covered)} of {len(total)} edges")


if __name__ == "__main__":
    main()
