#!/usr/bin/env python3
"""Checks the include graph of src/: includes point only down the layers
util -> model -> exec -> stages -> app, and no two folders depend on each
other, directly or through others. Prints every offending include and exits 1
when there is one.

Usage: scripts/check-layers.py [SRC_DIR]
"""
import os
import re
import sys

LAYERS = {
    "util": 0,
    "model": 1,
    "exec": 2,
    "discovery": 3, "jvmconfig": 3, "evidence": 3, "sampling": 3,
    "analysis": 3, "diagnosis": 3, "report": 3, "compare": 3,
    "app": 4,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    problems = []
    edges = {}
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src)
            folder = rel.split(os.sep)[0]
            if folder not in LAYERS:
                problems.append(f"{rel}: folder {folder!r} has no layer")
                continue
            with open(path, encoding="utf-8") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    if "../" in target or "/" not in target:
                        problems.append(f"{rel}:{lineno}: include {target!r} is not a path from src/")
                        continue
                    tfolder = target.split("/")[0]
                    if tfolder not in LAYERS:
                        problems.append(f"{rel}:{lineno}: include {target!r} names no layer")
                        continue
                    if not os.path.exists(os.path.join(src, target)):
                        problems.append(f"{rel}:{lineno}: include {target!r} does not exist")
                    if tfolder == folder:
                        continue
                    if LAYERS[tfolder] > LAYERS[folder]:
                        problems.append(f"{rel}:{lineno}: {folder} includes {target} from a higher layer")
                    edges.setdefault(folder, set()).add(tfolder)
    # No cycle between folders (stages may use one another only one way).
    state = {}

    def visit(node, trail):
        state[node] = 1
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                cycle = trail[trail.index(nxt):] + [nxt] if nxt in trail else [node, nxt]
                problems.append("folder cycle: " + " -> ".join(cycle))
            elif state.get(nxt) is None:
                visit(nxt, trail + [nxt])
        state[node] = 2

    for node in sorted(edges):
        if state.get(node) is None:
            visit(node, [node])
    for p in problems:
        print(p)
    if problems:
        return 1
    print("include graph: %d folders, %d folder edges, all downward, no cycle" %
          (len(LAYERS), sum(len(v) for v in edges.values())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
