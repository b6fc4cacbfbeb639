#!/usr/bin/env python3
"""The include check over small fixture trees: it passes a tree that keeps
its table and names every include that breaks it."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).with_name("check_layers.py")

TABLE = """# Architecture

| folder | role | may include |
|---|---|---|
| `low/` | the bottom | nothing of ours |
| `mid/` | the middle | `low/` |
| `top/` | the top | `low/`, `mid/` |

Text after the table.
"""


def run(files, doc=TABLE):
    with tempfile.TemporaryDirectory() as scratch:
        root = pathlib.Path(scratch)
        (root / "docs").mkdir()
        (root / "docs" / "architecture.md").write_text(doc)
        for name, text in files.items():
            path = root / "host" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), str(root)],
                              capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        cases = [
            # (files, exit status, text the output must hold)
            ({"low/a.h": "#pragma once\n", "mid/b.cpp": '#include "host/low/a.h"\n',
              "top/c.cpp": '#include "host/mid/b.h"\n#include "host/low/a.h"\n#include "host/top/d.h"\n'},
             0, ""),
            ({"low/a.h": '#include <vector>\n#include "host/mid/b.h"\n'}, 1,
             "host/low/a.h:2: low/ includes host/mid/b.h, but may include only low"),
            ({"mid/b.cpp": '  #  include "host/top/c.h"\n'}, 1,
             "host/mid/b.cpp:1: mid/ includes host/top/c.h"),
            ({"mid/b.cpp": '#include "host/other/x.h"\n'}, 1,
             "includes host/other/x.h, in no folder of the table"),
            ({"loose.cpp": "int x;\n"}, 1, "host/loose.cpp: in no folder of the table"),
            ({"stray/s.cpp": "int x;\n"}, 1, "host/stray/s.cpp: in no folder of the table"),
        ]
        for files, status, text in cases:
            with self.subTest(files=files):
                code, out = run(files)
                self.assertEqual(code, status, out)
                self.assertIn(text, out)

    def test_a_document_without_the_table_is_refused(self):
        code, out = run({"low/a.h": ""}, doc="# Architecture\n\nNo table.\n")
        self.assertNotEqual(code, 0)
        self.assertIn("no table headed", out)


if __name__ == "__main__":
    unittest.main()
