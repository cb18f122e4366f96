#!/usr/bin/env python3
"""The floors check on small trees under the project's own layers.txt: the window's control kit
sits below the window, so an include from ui/controls up into ui/ fails, and the way down holds.

usage: layers_test.py CHECK_LAYERS_PY PROJECT_TOP"""
import pathlib
import shutil
import subprocess
import sys
import tempfile

check, project = sys.argv[1], pathlib.Path(sys.argv[2])

# (the file, what it includes, whether the check passes)
CASES = [
    ("ui/controls/gauge.cpp", "ui/form1.h", False),
    ("ui/controls/gauge.h", "ui/wording.h", False),
    ("ui/controls/gauge.cpp", "ui/controls/assistive_events.h", True),
    ("ui/controls/cell_drawing.cpp", "catalogue/checked.h", True),
    ("ui/form1.cpp", "ui/controls/gauge.h", True),
    ("ui/form1.cpp", "ui/wording.h", True),
    ("cli/main.cpp", "ui/controls/gauge.h", False),
    ("scan/scan_thread.cpp", "ui/controls/gauge.h", False),
    ("ui/controls/deeper/part.cpp", "ui/form1.h", False),
]

failures = []
for source, included, passes in CASES:
    with tempfile.TemporaryDirectory() as top:
        top = pathlib.Path(top)
        shutil.copy(project / "layers.txt", top / "layers.txt")
        path = top / source
        path.parent.mkdir(parents=True)
        path.write_text(f'// a file\n#include "{included}"\n')
        run = subprocess.run([sys.executable, check, str(top)], capture_output=True, text=True)
        if (run.returncode == 0) != passes:
            failures.append(f"{source} including {included}: expected "
                            f"{'a pass' if passes else 'a failure'}, got {run.returncode}: "
                            f"{run.stdout.strip()}")
        elif not passes and f"{source}:2:" not in run.stdout:
            failures.append(f"{source} including {included}: the failure names no line: "
                            f"{run.stdout.strip()}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
