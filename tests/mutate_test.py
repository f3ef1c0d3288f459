#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""scripts/mutate's verdict on a mutant whose build fails: killed by the
build when a static assertion alone stops it, "does not compile" for any
other failure. Held against the compilers' own output.

  tests/mutate_test.py CXX [CXX ...]

Each compiler named (and clang++, when it is installed) compiles small
sources with -fsyntax-only, as the run checks a mutant's objects.
"""

import importlib.machinery
import importlib.util
import io
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_loader = importlib.machinery.SourceFileLoader(
    "mutate", os.path.join(ROOT, "scripts", "mutate")
)
mutate = importlib.util.module_from_spec(
    importlib.util.spec_from_loader("mutate", _loader)
)
_loader.exec_module(mutate)

COMPILERS = []

# A header whose static_assert fails, as the driver's poll check does when a
# mutant changes the encoder: the error stands below "In file included from".
HEADER = """\
constexpr unsigned Twice(unsigned x) { return 2 * x + 1; }
static_assert(Twice(4) == 8, "LENID is twice L");
"""

# (name, source, stopped by a static assertion alone)
SOURCES = [
    ("a failed static assertion", '#include "fault.h"\n', True),
    (
        "two failed static assertions",
        '#include "fault.h"\nstatic_assert(sizeof(char) == 2, "a byte");\n',
        True,
    ),
    (
        "a failed static assertion and an undeclared name",
        '#include "fault.h"\nint F() { return undeclared; }\n',
        False,
    ),
    (
        "a condition that is not a constant expression",
        'int g = 0;\nstatic_assert(g == 0, "g");\n',
        False,
    ),
    ("a syntax error", "int F( { return 0; }\n", False),
    ("a missing header", '#include "no_such_header.h"\n', False),
    ("nothing wrong", 'static_assert(1 + 1 == 2, "sum");\n', False),
]


class Sources:
    """The sources of SOURCES and fault.h in a directory of their own."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        with open(os.path.join(self.dir.name, "fault.h"), "w") as f:
            f.write(HEADER)
        self.paths = []
        for i, (_, text, _) in enumerate(SOURCES):
            path = os.path.join(self.dir.name, f"s{i}.cpp")
            with open(path, "w") as f:
                f.write(text)
            self.paths.append(path)

    def compile_command(self, cxx, path):
        """A compile command as compile_commands.json holds one."""
        obj = path[: -len(".cpp")] + ".o"
        return obj, [cxx, "-std=c++17", "-MD", "-c", path, "-o", obj]


class StaticAssertionsOnly(unittest.TestCase):
    def test_compiler_output(self):
        src = Sources()
        self.addCleanup(src.dir.cleanup)
        for cxx in COMPILERS:
            for (name, _, stopped), path in zip(SOURCES, src.paths):
                with self.subTest(compiler=cxx, source=name):
                    p = subprocess.run(
                        [cxx, "-std=c++17", "-fsyntax-only", path],
                        cwd=src.dir.name,
                        capture_output=True,
                        text=True,
                    )
                    self.assertEqual(
                        p.returncode != 0, name != "nothing wrong"
                    )
                    self.assertEqual(
                        mutate.static_assertions_only(p.stdout + p.stderr),
                        stopped,
                        p.stderr,
                    )

    def test_texts(self):
        cases = [
            # clang++ up to 14 and from 15
            (
                (
                    "x.cpp:3:1: error: static_assert failed due to requirement"
                    " 'F(1) == 3' \"F\"\n1 error generated.\n"
                ),
                True,
            ),
            (
                (
                    "x.cpp:3:15: error: static assertion failed due to"
                    " requirement 'F(1) == 3': F\n1 error generated.\n"
                ),
                True,
            ),
            # a link that fails after every object compiled
            (
                (
                    "/usr/bin/ld: a.o: undefined reference to `F()'\n"
                    "collect2: error: ld returned 1 exit status\n"
                ),
                False,
            ),
            # an excerpt of the source under a diagnostic is not one
            (
                (
                    "x.cpp:5:3: error: 'y' was not declared in this scope\n   "
                    " 5 |   \"x.cpp:1:1: error: static assertion failed\";\n"
                ),
                False,
            ),
            ("", False),
        ]
        for text, stopped in cases:
            with self.subTest(text=text):
                self.assertEqual(mutate.static_assertions_only(text), stopped)


class StaticAssertStops(unittest.TestCase):
    """Runner.static_assert_stops over the objects one file goes into, with
    the commands of compile_commands.json."""

    def runner(self, cxx, src, objects):
        r = mutate.Runner(1, 2, {})
        header = os.path.realpath(os.path.join(src.dir.name, "fault.h"))
        r.objects[0] = {header: []}
        r.commands[0] = {}
        for i in objects:
            obj, cmd = src.compile_command(cxx, src.paths[i])
            r.objects[0][header].append(obj)
            r.commands[0][obj] = (src.dir.name, cmd)
        return r, header

    def test_every_object_decides(self):
        src = Sources()
        self.addCleanup(src.dir.cleanup)
        names = [n for n, _, _ in SOURCES]
        fault = names.index("a failed static assertion")
        other = names.index("a failed static assertion and an undeclared name")
        clean = names.index("nothing wrong")
        syntax = names.index("a syntax error")
        cases = [
            ("one object stopped, one that compiles", [clean, fault], True),
            ("stopped in every object", [fault, fault + 1], True),
            # after the first object's static assertion, another error in
            # a later one: not the static assertion's alone
            ("then another error", [fault, other], False),
            ("then a syntax error", [fault, clean, syntax], False),
            ("every object compiles", [clean], False),
        ]
        for cxx in COMPILERS:
            for name, objects, stopped in cases:
                with self.subTest(compiler=cxx, case=name):
                    r, header = self.runner(cxx, src, objects)
                    log = io.StringIO()
                    self.assertEqual(
                        r.static_assert_stops(0, header, log),
                        stopped,
                        log.getvalue(),
                    )
                    self.assertEqual(
                        [
                            o
                            for o in os.listdir(src.dir.name)
                            if o[-2:] in (".o", ".d")
                        ],
                        [],
                        "-fsyntax-only writes no object",
                    )

    def test_outcome(self):
        src = Sources()
        self.addCleanup(src.dir.cleanup)
        r, header = self.runner(COMPILERS[0], src, [0])
        log = io.StringIO()
        self.assertEqual(
            r.compile_failure(0, {"id": "m"}, header, log),
            ("killed", mutate.STATIC_ASSERT),
        )
        self.assertEqual(
            r.compile_failure(0, {"id": "m", "equivalent": "x"}, header, log),
            ("equivalent-killed", mutate.STATIC_ASSERT),
        )
        r, header = self.runner(COMPILERS[0], src, [4])
        self.assertEqual(
            r.compile_failure(0, {"id": "m"}, header, log)[0], "no-compile"
        )
        # no object known for the file: nothing says it is the assertion's
        r, header = self.runner(COMPILERS[0], src, [])
        self.assertEqual(
            r.compile_failure(0, {"id": "m"}, header, log)[0], "no-compile"
        )


if __name__ == "__main__":
    COMPILERS[:] = sys.argv[1:] or ["g++"]
    clang = shutil.which("clang++")
    if clang and all(os.path.basename(c) != "clang++" for c in COMPILERS):
        COMPILERS.append(clang)
    unittest.main(argv=sys.argv[:1])
