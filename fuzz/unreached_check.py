#!/usr/bin/env python3
"""Holds the lines that the fuzz targets' seeds leave unreached against the
committed list of the lines that no fuzz target can reach (fuzz/unreached.txt).

  unreached_check.py UNCOVERED EXPORT LIST [--campaign CAMPAIGN_UNCOVERED]

UNCOVERED: lines "FILE:   LINE|      0|TEXT" (scripts/fuzz writes them from
llvm-cov show, for the seeds alone); EXPORT: llvm-cov export's JSON of the
same replay, for the functions that hold each line; LIST: entries "FILE | FUNCTION | TEXT | WHY",
where FUNCTION is the outermost function around the line (qualified, without
its parameters or template arguments) and TEXT the line's text, or * for
every line of that function. Entries name functions and texts, not line
numbers, so that an edit elsewhere in a file leaves them true.

Prints each unreached line that no entry names and exits 1 if there is one;
entries that name no unreached line are printed as a note (a seed reached
them: the entry may go). CAMPAIGN_UNCOVERED, the same lines of a campaign's
corpora, adds a note for each listed line that the campaign reached: a target
can reach it, so a seed should, and its entry go.
"""
import json
import os
import re
import subprocess
import sys


def read_list(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            # (a line's text may hold " | " itself: the reason is what follows the last)
            head = line.split(" | ", 2)
            parts = [p.strip() for p in head[:2] + head[2].rsplit(" | ", 1)] if len(head) == 3 else []
            if len(parts) != 4 or not all(parts):
                sys.exit(f"{path}:{number}: not FILE | FUNCTION | TEXT | WHY: {line}")
            entries.append({"file": parts[0], "function": parts[1], "text": parts[2], "why": parts[3],
                            "where": f"{path}:{number}", "used": False})
    return entries


def read_uncovered(path):
    lines = []
    pattern = re.compile(r"^(\S+):\s+(\d+)\|\s*0\|(.*)$")
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = pattern.match(line.rstrip("\n"))
            if not m:
                # A layout this does not know would let every line through unseen.
                sys.exit(f"{path}:{number}: not FILE: LINE| 0|TEXT: {line.rstrip()}")
            lines.append((m.group(1), int(m.group(2)), m.group(3).strip()))
    return lines


def strip_brackets(name, open_char, close_char):
    out, depth = [], 0
    for c in name:
        if c == open_char:
            depth += 1
        elif c == close_char and depth:
            depth -= 1
        elif depth == 0:
            out.append(c)
    return "".join(out)


def without_decltypes(name):
    while "decltype(" in name:
        start = name.index("decltype(")
        depth, end = 0, start + len("decltype")
        for end in range(start + len("decltype"), len(name)):
            depth += {"(": 1, ")": -1}.get(name[end], 0)
            if depth == 0:
                break
        name = name[:start] + name[end + 1:]
    return name


def short_name(demangled):
    """std::expected<...> zeb::package::internal::(anonymous namespace)::walk<T>(args) const
    -> zeb::package::internal::{anonymous}::walk"""
    name = demangled.replace("(anonymous namespace)", "{anonymous}").replace("[abi:cxx11]", "")
    name = without_decltypes(strip_brackets(name, "<", ">"))
    name = name.split("(", 1)[0].strip()
    return name.split(" ")[-1] if name else demangled


def function_spans(export_path, root):
    """{file: [(first line, last line, short name)]} of every function body."""
    with open(export_path, encoding="utf-8") as f:
        data = json.load(f)
    raw = set()
    for block in data["data"]:
        for function in block["functions"]:
            regions = function.get("regions") or []
            if not regions:
                continue
            body = regions[0]
            filename = function["filenames"][body[5]]
            if not filename.startswith(root + "/"):
                continue
            mangled = function["name"].split(":")[-1]  # local functions carry "file.cpp:" first
            raw.add((filename[len(root) + 1:], body[0], body[2], mangled))
    if not raw:
        sys.exit(f"{export_path}: no function of {root}: is it llvm-cov export's JSON of this tree?")
    mangled_names = sorted({r[3] for r in raw})
    demangled = subprocess.run(["llvm-cxxfilt-19"], input="\n".join(mangled_names), capture_output=True, text=True,
                               check=True).stdout.split("\n")
    names = dict(zip(mangled_names, demangled))
    spans = {}
    sources = {}
    for filename, first, last, mangled in raw:
        demangled = names.get(mangled, mangled)
        if demangled.startswith("_Z"):
            # What the demangler cannot spell (a lambda in a member's
            # initializer, say) is named by its first line instead.
            if filename not in sources:
                with open(f"{root}/{filename}", encoding="utf-8", errors="replace") as f:
                    sources[filename] = f.read().split("\n")
            name = "line: " + sources[filename][first - 1].strip()
        else:
            name = short_name(demangled)
        spans.setdefault(filename, []).append((first, last, name))
    return spans


def outermost(spans, filename, line):
    around = [s for s in spans.get(filename, []) if s[0] <= line <= s[1]]
    if not around:
        return "-"
    return min(around, key=lambda s: (s[0], -s[1]))[2]


def main():
    args = sys.argv[1:]
    campaign_path = None
    if len(args) == 5 and args[3] == "--campaign":
        campaign_path = args.pop()
        args.pop()
    if len(args) != 3:
        sys.exit(__doc__)
    uncovered_path, export_path, list_path = args
    root = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))  # the tree this file is in
    entries = read_list(list_path)
    spans = function_spans(export_path, root)
    campaign_unreached = None
    if campaign_path:
        campaign_unreached = {(filename, line) for filename, line, _ in read_uncovered(campaign_path)}
    outside = []
    for filename, line, text in read_uncovered(uncovered_path):
        function = outermost(spans, filename, line)
        named = False
        for entry in entries:
            if entry["file"] == filename and entry["function"] == function and entry["text"] in ("*", text):
                entry["used"] = True
                named = True
        if not named:
            outside.append(f"{filename}:{line} | {function} | {text}")
        elif campaign_unreached is not None and (filename, line) not in campaign_unreached:
            print(f"note: the campaign reached {filename}:{line} ({function} | {text}), which {list_path} names: "
                  "a seed should reach it")
    for entry in entries:
        if not entry["used"]:
            print(f"note: {entry['where']} names no unreached line now ({entry['file']} | {entry['function']})")
    if outside:
        print(f"unreached lines that {list_path} does not name ({len(outside)}):")
        print("\n".join("  " + line for line in outside))
        return 1
    print(f"every unreached line is named in {list_path} with why")
    return 0


if __name__ == "__main__":
    sys.exit(main())
