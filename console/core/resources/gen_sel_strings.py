#!/usr/bin/env python3
"""Writes the event-log texts of the core's language packs from sel_tables.tsv.

sel_tables.tsv holds the decoder's tables as they are meant to read, one row a line:
TABLE<TAB>LOW<TAB>HIGH<TAB>STRING ID<TAB>TEXT ("fixed" rows name the formats and the fixed texts; LOW
and HIGH are empty there). Every string id appears once in the packs, between the two marker lines of
each pack's strings block. The event-log texts are the product's own wording and stay in English in
every pack. Run it after editing the tsv; --check only reports whether the packs are current.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKS = ["EnuKdxCore.rwr", "DeuKdxCore.rwr"]
BEGIN = "    # BEGIN event-log texts: written by gen_sel_strings.py from sel_tables.tsv, do not edit"
END = "    # END event-log texts"


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def block():
    texts = {}
    with open(os.path.join(HERE, "sel_tables.tsv"), encoding="utf-8") as f:
        for line in f:
            table, low, high, sid, text = line.rstrip("\n").split("\t")
            if texts.setdefault(int(sid), text) != text:
                sys.exit(f"string {sid} has two texts")
    return [BEGIN] + [f"    {sid} {quote(texts[sid])}" for sid in sorted(texts)] + [END]


def rewrite(path, lines):
    with open(path, encoding="utf-8") as f:
        old = f.read().split("\n")
    if BEGIN in old:
        start, end = old.index(BEGIN), old.index(END)
        new = old[:start] + lines + old[end + 1:]
    else:  # first time: before the end of the strings block
        close = old.index("}")
        new = old[:close] + lines + old[close:]
    return old, new


def main():
    check = "--check" in sys.argv[1:]
    lines = block()
    stale = False
    for pack in PACKS:
        path = os.path.join(HERE, pack)
        old, new = rewrite(path, lines)
        if old != new:
            stale = True
            if not check:
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(new))
    if check and stale:
        sys.exit("the packs' event-log texts are not current: run gen_sel_strings.py")


main()
