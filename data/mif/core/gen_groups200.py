#!/usr/bin/env python3
"""Writes core_groups200.mif: one component with 200 groups, for the enumeration benchmark and the
tests of arrays that grow past a first count and shrink at the end.

Group 1 is the ComponentID; groups 2 to 200 take, in turn, a class string the console's adapters
serve and one they do not, so an enumeration lists both kinds. Every group is a scalar group of two
attributes (a name and a number), enough for its class string, name and id to be listed.

Run it after changing this script; --check only reports whether the MIF is current (exit 1 if not).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "core_groups200.mif")

# Class strings the console's adapters serve (a selection; the registry has 49).
REGISTERED = [
    "DMTF|Processor|003", "DMTF|Voltage Probe|001", "DMTF|Temperature Probe|002", "Orvik|Cooling Sensors|002",
    "DMTF|Memory Device|001", "DMTF|FRU|002", "DMTF|Power Supply|002", "DMTF|Operational State|002",
    "DMTF|System BIOS|001", "DMTF|System Cache|002", "Orvik|System Control|002", "DMTF|System Slots|003",
    "Orvik|Entity Information|basebrd001", "Orvik|Voltage Sensor|basebrd001", "Orvik|Status Display|002",
    "Orvik|Memory Array|Server001", "Orvik|Paging Config|001", "Orvik|Server Health Detail|001",
]
GROUPS = 200


def group(gid, name, cls, value):
    return (
        "    Start Group\n"
        f"        Name = \"{name}\"\n"
        f"        Class = \"{cls}\"\n"
        f"        ID = {gid}\n"
        "        Start Attribute\n"
        "            Name = \"Name\"\n"
        "            ID = 1\n"
        "            Type = String(32)\n"
        f"            Value = \"{name}\"\n"
        "        End Attribute\n"
        "        Start Attribute\n"
        "            Name = \"Number\"\n"
        "            ID = 2\n"
        "            Type = Integer\n"
        f"            Value = {value}\n"
        "        End Attribute\n"
        "    End Group\n"
    )


def mif():
    out = [
        "// Written by gen_groups200.py: do not edit. One component with 200 groups, half of their class\n",
        "// strings served by the console's adapters and half not, for the enumeration benchmark and the\n",
        "// tests of group arrays that grow and shrink.\n",
        "Language = \"en|US|iso8859-1\"\n\n",
        "Start Component\n",
        "    Name = \"Orvik Two Hundred Groups Test Unit\"\n",
        "    Description = \"A component of 200 groups, for enumerations of many groups.\"\n\n",
        "    Start Group\n",
        "        Name = \"ComponentID\"\n",
        "        Class = \"DMTF|ComponentID|001\"\n",
        "        ID = 1\n",
        "        Start Attribute\n",
        "            Name = \"Manufacturer\"\n",
        "            ID = 1\n",
        "            Type = String(64)\n",
        "            Value = \"Orvik Corporation\"\n",
        "        End Attribute\n",
        "    End Group\n",
    ]
    for gid in range(2, GROUPS + 1):
        n = gid - 2
        if n % 2 == 0:
            cls = REGISTERED[(n // 2) % len(REGISTERED)]
            name = f"Served Group {gid:03d}"
        else:
            cls = f"Orvik|Unserved Group {gid:03d}|001"
            name = f"Unserved Group {gid:03d}"
        out.append("\n" + group(gid, name, cls, gid * 10))
    out.append("End Component\n")
    return "".join(out)


def main():
    text = mif()
    if "--check" in sys.argv[1:]:
        try:
            with open(OUT, encoding="utf-8") as f:
                current = f.read()
        except OSError:
            current = None
        if current != text:
            sys.exit("core_groups200.mif is not current: run gen_groups200.py")
        return
    with open(OUT, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
