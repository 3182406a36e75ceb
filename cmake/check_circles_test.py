#!/usr/bin/env python3
"""check_circles_test.py: check_circles.py on small planted trees (test layers.check_circles).

Each case writes a few headers into a scratch tree and says whether the check must fail. The
forward-declaration cases are the point: a "class X;" that stands in for the include of X's
header closes a circle exactly as the include would.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GRAPH = "target\tlauncher_core\tSTATIC_LIBRARY\t{root}/launcher/core\n"

# (name, {file: text}, must fail)
CASES = [
    ("include circle",
     {"a.h": '#include "b.h"\nclass A {};\n', "b.h": '#include "a.h"\nclass B {};\n'}, True),
    ("forward declaration closes a circle",
     {"a.h": '#include "b.h"\nclass A {};\n', "b.h": "class A;\nclass B {};\n"}, True),
    ("forward declaration inside a namespace closes a circle",
     {"a.h": '#include "b.h"\nnamespace n {\nstruct A : B {};\n}\n',
      "b.h": "namespace n {\nstruct A;\n}\nstruct B {};\n"}, True),
    ("forward declaration of a class no project header defines",
     {"a.h": '#include "b.h"\nclass A {};\n', "b.h": "class Outside;\nclass B {};\n"}, False),
    ("no circle",
     {"a.h": '#include "b.h"\nclass A {};\n', "b.h": "class B {};\n"}, False),
]


def run_case(files):
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "launcher", "core")
        os.makedirs(folder)
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        graph = os.path.join(root, "graph.txt")
        with open(graph, "w") as f:
            f.write(GRAPH.format(root=root))
        done = subprocess.run([sys.executable, os.path.join(HERE, "check_circles.py"), root, graph],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return done.returncode, done.stdout


def main():
    failures = 0
    for name, files, must_fail in CASES:
        code, output = run_case(files)
        if (code != 0) != must_fail:
            failures += 1
            print("FAIL: %s: expected %s, got exit %d:\n%s" %
                  (name, "a failure" if must_fail else "a pass", code, output))
        else:
            print("ok: %s" % name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
