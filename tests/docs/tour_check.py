"""The README's tour runs as written: each `$ COMMAND` line, in order, in a
scratch folder (with the source tree's docs/ beside it, for the example
programs it runs), with the installed zebpkg and Python module; each must
succeed, and each output line the README shows under a command must begin a
line of what the command printed, in the same order ("..." ends a line that
the README cuts short; a line of "..." alone stands for lines left out).

    tour_check.py SOURCE_DIR PREFIX PYTHON_MODULE_DIR
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile


def tour(readme):
    """(command, shown lines) of each `$ ` line of the README's indented blocks."""
    steps = []
    for line in readme.read_text().splitlines():
        if not line.startswith("    "):
            if steps and line.strip():
                steps[-1][1].append(None)  # prose: the output shown has ended
            continue
        text = line[4:]
        if text.startswith("$ "):
            steps.append((text[2:], []))
        elif steps and (not steps[-1][1] or steps[-1][1][-1] is not None):
            steps[-1][1].append(text)
    return [(command, [s for s in shown if s is not None]) for command, shown in steps]


def missing_lines(shown, printed):
    """The shown lines that do not begin a printed line, in order."""
    printed = [line.rstrip() for line in printed.splitlines()]
    at = 0
    missing = []
    for line in shown:
        line = re.sub(r"\s*\.\.\.$", "", line.rstrip())
        if not line:
            continue
        found = next((i for i in range(at, len(printed)) if printed[i].startswith(line)), None)
        if found is None:
            missing.append(line)
        else:
            at = found + 1
    return missing


def main():
    source, prefix, module = (pathlib.Path(p).resolve() for p in sys.argv[1:4])
    steps = tour(source / "README.md")
    if len(steps) < 8:
        print(f"the README's tour has {len(steps)} commands, fewer than 8", file=sys.stderr)
        return 1
    env = dict(os.environ, PYTHONPATH=str(module),
               PATH=os.pathsep.join([str(prefix / "bin"), os.path.dirname(sys.executable), os.environ["PATH"]]))
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        os.symlink(source / "docs", pathlib.Path(work) / "docs")
        for command, shown in steps:
            result = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True, text=True)
            if result.returncode != 0:
                print(f"$ {command}\nexit {result.returncode}: {result.stderr}", file=sys.stderr)
                failures += 1
                continue
            for line in missing_lines(shown, result.stdout):
                print(f"$ {command}\nprinted no line that begins: {line}", file=sys.stderr)
                failures += 1
    if not failures:
        print(f"the README's tour ({len(steps)} commands): ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
