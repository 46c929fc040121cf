#!/usr/bin/env python3
"""Resident memory of two processes by mapping: smaps_compare.py PID_A PID_B [N]."""
import sys
from collections import defaultdict


def by_mapping(pid):
    rss = defaultdict(int)
    name = ""
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                name = head[5] if len(head) > 5 else "[anon]"
            elif head[0] == "Rss:":
                rss[name] += int(head[1])
    return rss


a, b = by_mapping(sys.argv[1]), by_mapping(sys.argv[2])
n = int(sys.argv[3]) if len(sys.argv) > 3 else 25
print(f"total RSS kB: {sum(a.values())} vs {sum(b.values())}")
rows = sorted(set(a) | set(b), key=lambda k: a.get(k, 0) - b.get(k, 0), reverse=True)
only = sum(v for k, v in a.items() if k not in b)
print(f"mappings only in the first: {only} kB")
for k in rows[:n]:
    print(f"{a.get(k, 0) - b.get(k, 0):7d} {a.get(k, 0):7d} {b.get(k, 0):7d}  {k}")
