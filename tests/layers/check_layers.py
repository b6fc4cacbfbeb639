#!/usr/bin/env python3
"""Checks that every #include of a host header respects the folder table.

The table is the one in docs/architecture.md headed "| folder | role | may
include |": each host folder may include its own headers and those of the
folders it lists. A host file outside every folder, or an include of a host
folder the table does not know, is an error too.

Usage: check_layers.py ROOT    (ROOT holds host/ and docs/architecture.md)
Prints one line per violation, FILE:LINE: what; exits 1 when there are any.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"host/([^"]+)"')
FOLDER = re.compile(r"`([a-z_]+)/`")


def read_table(doc):
    """The folder table: {folder: set of folders it may include}."""
    table = {}
    rows = iter(doc.read_text(encoding="utf-8").splitlines())
    for line in rows:
        if re.match(r"\|\s*folder\s*\|\s*role\s*\|\s*may include\s*\|", line):
            break
    else:
        raise SystemExit(f"{doc}: no table headed | folder | role | may include |")
    next(rows, None)  # the separator row
    for line in rows:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 3:
            raise SystemExit(f"{doc}: a folder row needs three cells: {line}")
        folder = FOLDER.fullmatch(cells[0])
        if folder is None:
            raise SystemExit(f"{doc}: the first cell names no folder: {line}")
        table[folder.group(1)] = set(FOLDER.findall(cells[2]))
    return table


def violations(root):
    root = pathlib.Path(root)
    table = read_table(root / "docs" / "architecture.md")
    host = root / "host"
    for path in sorted(host.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or not path.is_file():
            continue
        relative = path.relative_to(host)
        name = relative.as_posix()
        if len(relative.parts) < 2 or relative.parts[0] not in table:
            yield f"host/{name}: in no folder of the table"
            continue
        folder = relative.parts[0]
        allowed = table[folder] | {folder}
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            found = INCLUDE.match(line)
            if found is None:
                continue
            target = found.group(1).split("/")[0]
            if target not in table:
                yield f"host/{name}:{number}: includes host/{found.group(1)}, in no folder of the table"
            elif target not in allowed:
                yield f"host/{name}:{number}: {folder}/ includes host/{found.group(1)}, but may include only {', '.join(sorted(allowed))}"


def main(argv):
    if len(argv) != 2:
        print("usage: check_layers.py ROOT", file=sys.stderr)
        return 2
    found = list(violations(argv[1]))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
