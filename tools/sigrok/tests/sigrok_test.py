#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The decoder's captures in the layout of sigrok-test's decoder tests:
sigrok-test/decoder/test/t0225/test.conf names each test, its stack of
decoders with their channels and options, its input (under
sigrok-test/dumps/, as sigrok-dumps holds captures) and the outputs with
the file each must match. This runner runs each test's stack under
sigrok-cli and compares the annotations with the file, or writes the
files anew with --regenerate.

    sigrok_test.py [--sigrok-cli sigrok-cli] [--decoders DIR] [--regenerate]

An .output file holds sigrok-cli's annotation lines with sample numbers
(sigrok-cli -P ... -A t0225 --protocol-decoder-samplenum): the longest
text of each annotation. An output with the word "rows" before "match"
holds each annotation with the row it is shown in, from sigrok-cli's
trace (--protocol-decoder-jsontrace), in the order the decoder put them:

    SS-ES Row: text
"""
import argparse
import difflib
import json
import os
import subprocess
import sys

from capture import add_decoders_argument

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = os.path.join(HERE, "sigrok-test")
TESTS = os.path.join(BASE, "decoder", "test", "t0225")
DUMPS = os.path.join(BASE, "dumps")


def parse(path):
    """The tests of a test.conf: name, decoders [(id, channels, options)],
    input, outputs [(decoder, kind, class or None, file)]."""
    tests = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            words = raw.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "test":
                tests.append(
                    {
                        "name": words[1],
                        "decoders": [],
                        "input": None,
                        "outputs": [],
                    }
                )
                continue
            if not tests:
                raise ValueError(
                    "%s:%d: %s before a test line" % (path, number, words[0])
                )
            t = tests[-1]
            if words[0] == "protocol-decoder":
                channels, options = [], []
                rest = words[2:]
                for key, value in zip(rest[::2], rest[1::2]):
                    if key == "channel":
                        channels.append(value)
                    elif key == "option":
                        options.append(value)
                    else:
                        raise ValueError(
                            "%s:%d: unknown %s" % (path, number, key)
                        )
                t["decoders"].append((words[1], channels, options))
            elif words[0] == "input":
                t["input"] = words[1]
            elif words[0] == "output":
                cls = (
                    words[words.index("class") + 1]
                    if "class" in words
                    else None
                )
                t["outputs"].append(
                    (
                        words[1],
                        words[2],
                        cls,
                        words[words.index("match") + 1],
                        "rows" in words[: words.index("match")],
                    )
                )
            else:
                raise ValueError(
                    "%s:%d: unknown line %s" % (path, number, words[0])
                )
    return tests


def run(test, output, sigrok_cli, decoders):
    """sigrok-cli's annotation lines for one output of a test."""
    stack = []
    for pd, channels, options in test["decoders"]:
        # sigrok-test numbers channels; a VCD names them D0, D1, ...
        args = ["%s=D%s" % tuple(c.split("=", 1)) for c in channels] + options
        stack.append(":".join([pd] + args))
    decoder, kind, cls, _, rows = output
    if kind != "annotation":
        raise ValueError("only annotation outputs are run here, not " + kind)
    path = os.path.join(DUMPS, test["input"])
    fmt = ["-I", "vcd"] if path.endswith(".vcd") else []
    env = dict(os.environ, SIGROKDECODE_DIR=decoders)
    out = subprocess.run(
        [sigrok_cli]
        + fmt
        + [
            "-i",
            path,
            "-P",
            ",".join(stack),
            "-A",
            decoder + ("=" + cls if cls else ""),
            (
                "--protocol-decoder-jsontrace"
                if rows
                else "--protocol-decoder-samplenum"
            ),
        ],
        env=env,
        capture_output=True,
        text=True,
    )
    if out.returncode != 0 or out.stderr:
        raise RuntimeError(
            "sigrok-cli failed (%d): %s" % (out.returncode, out.stderr)
        )
    return trace_rows(out.stdout, samplerate(path)) if rows else out.stdout


def samplerate(path):
    """A VCD's samples a second, from its $timescale (one sample a tick)."""
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if words[:1] == ["$timescale"]:
                units = {"s": 1, "ms": 1e3, "us": 1e6, "ns": 1e9, "ps": 1e12}
                return int(round(units[words[2]] / int(words[1])))
    raise ValueError("%s: no $timescale" % path)


def trace_rows(trace, rate):
    """sigrok-cli's trace as lines "SS-ES Row: text": a begin and an end
    event for each annotation, one after the other, the time in µs."""
    lines, begin = [], None
    for raw in trace.splitlines():
        raw = raw.strip().rstrip(",")
        if not raw.startswith('{"ph"'):
            continue
        # The text is as the decoder gave it: a quote or a backslash in it
        # is not escaped for JSON, so the fields before it are read apart.
        head, name = raw.split(', "name": "', 1)
        event = json.loads(head + "}")
        text = name[: -len('"}')]
        sample = int(round(event["ts"] * rate / 1_000_000))
        if event["ph"] == "B":
            begin = (event["tid"], sample, text)
        elif begin is None or begin[0] != event["tid"] or begin[2] != text:
            raise RuntimeError("an end event without its begin: " + raw)
        else:
            lines.append("%d-%d %s: %s\n" % (begin[1], sample, begin[0], text))
            begin = None
    return "".join(lines)


def check(sigrok_cli, decoders, regenerate=False, stream=sys.stderr):
    """Runs every test; returns the number of outputs that differ."""
    failed = 0
    for test in parse(os.path.join(TESTS, "test.conf")):
        for output in test["outputs"]:
            got = run(test, output, sigrok_cli, decoders)
            path = os.path.join(TESTS, output[3])
            if regenerate:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(got)
                print("%s: wrote %s" % (test["name"], output[3]), file=stream)
                continue
            with open(path, encoding="utf-8") as f:
                want = f.read()
            if got != want:
                failed += 1
                print(
                    "%s: %s differs:" % (test["name"], output[3]), file=stream
                )
                stream.writelines(
                    difflib.unified_diff(
                        want.splitlines(True),
                        got.splitlines(True),
                        output[3],
                        "sigrok-cli",
                    )
                )
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sigrok-cli", default="sigrok-cli")
    parser.add_argument(
        "--regenerate",
        action="store_true",
        help="write the .output files anew",
    )
    add_decoders_argument(parser)
    args = parser.parse_args()
    sys.exit(
        1
        if check(
            args.sigrok_cli, os.path.abspath(args.decoders), args.regenerate
        )
        else 0
    )


if __name__ == "__main__":
    main()
