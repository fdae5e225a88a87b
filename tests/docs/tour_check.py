"""The README's tour and every guide's shell examples run as written: each
`$ COMMAND` line of a document's indented blocks, in order, in a scratch
folder of the document's own (with the source tree's docs/ beside it, for the
example programs they run), with the installed zebpkg, zebpkg-fleet and Python
module. Each command must succeed, or exit with the status that a trailing
`# exit N` comment on its line gives (a gate that fails, a broken package);
and each output line the document shows under a command must begin a line of
what the command printed (on standard output, then standard error), in the
same order ("..." stands for text the document leaves out: in a line, part of
it; alone, whole lines). Indented `# ...` lines right under a command continue
its comment.

zebpkg-fleet starts a local cluster of its own (never one that
DASK_SCHEDULER_ADDRESS names); every command is stopped, with what it started,
after TIMEOUT seconds. The few commands that cannot run here are in NOT_RUN
with the reason, which the checker prints; each must still be in its document.

    tour_check.py SOURCE_DIR PREFIX PYTHON_MODULE_DIR [DOCUMENT ...]

DOCUMENTs are relative to SOURCE_DIR; by default README.md and every
docs/*.md that holds a `$ ` example.
"""
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile

TIMEOUT = 300

# Commands the tests do not run, by document: the reason.
NOT_RUN = {
    "docs/fleets.md": {
        "zebpkg-fleet summary '/shared/runs/*.zprof' --scheduler tcp://scheduler:8786":
            "needs the scheduler and workers of the lines above, on machines of their own",
    },
}

# Programs outside this project that an example runs, where they may not be installed: the reason.
OPTIONAL_PROGRAMS = {"go": "Go is not installed"}

EXIT = re.compile(r"(?:^|\s)#\s*exit\s+(\d+)\s*$")


def examples(text):
    """(command, shown lines) of each `$ ` line of a document's indented blocks."""
    steps = []
    for line in text.splitlines():
        if not line.startswith("    "):
            if steps and line.strip():
                steps[-1][1].append(None)  # prose: the output shown has ended
            continue
        code = line[4:]
        if code.startswith("$ "):
            steps.append((code[2:], []))
        elif steps and not steps[-1][1] and code.startswith(" ") and code.lstrip().startswith("#"):
            continue  # the command's comment, continued
        elif steps and (not steps[-1][1] or steps[-1][1][-1] is not None):
            steps[-1][1].append(code)
    return [(command, [s for s in shown if s is not None]) for command, shown in steps]


def expected_exit(command):
    """The status a command's trailing `# exit N` gives, else 0."""
    marked = EXIT.search(command)
    return int(marked.group(1)) if marked else 0


def begins(printed, shown):
    """Whether a printed line begins with the shown one, where "..." stands for text left out."""
    first, *rest = re.split(r"\s*\.\.\.(?:\s+|$)", shown)
    if not printed.startswith(first):
        return False
    at = len(first)
    for part in filter(None, rest):
        at = printed.find(part, at)
        if at < 0:
            return False
        at += len(part)
    return True


def missing_lines(shown, printed):
    """The shown lines that do not begin a printed line, in order."""
    printed = [line.rstrip() for line in printed.splitlines()]
    at = 0
    missing = []
    for line in shown:
        line = line.rstrip()
        if line.strip() in ("", "..."):
            continue
        found = next((i for i in range(at, len(printed)) if begins(printed[i], line)), None)
        if found is None:
            missing.append(line)
        else:
            at = found + 1
    return missing


def run(command, work, env):
    """(exit status, standard output, standard error) of a command, stopped with its children at TIMEOUT."""
    process = subprocess.Popen(["bash", "-c", command], cwd=work, env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = process.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        return None, out, err
    return process.returncode, out, err


def not_run_reason(name, command, path):
    """Why a document's command is not run, with PATH `path`; None to run it."""
    reason = NOT_RUN.get(name, {}).get(command)
    program = command.split()[0]
    if reason is None and program in OPTIONAL_PROGRAMS and shutil.which(program, path=path) is None:
        reason = OPTIONAL_PROGRAMS[program]
    return reason


def check(source, name, env):
    """The failures of one document's examples, each a message; prints what was not run."""
    steps = examples((source / name).read_text())
    failures = [f"{name}: not run, but not in the document either: $ {command}"
                for command in NOT_RUN.get(name, {}) if command not in (c for c, _ in steps)]
    if name == "README.md" and len(steps) < 8:
        failures.append(f"the README's tour has {len(steps)} commands, fewer than 8")
    with tempfile.TemporaryDirectory() as work:
        os.symlink(source / "docs", pathlib.Path(work) / "docs")
        for command, shown in steps:
            reason = not_run_reason(name, command, env["PATH"])
            if reason is not None:
                print(f"{name}: not run: $ {command}: {reason}")
                continue
            status, out, err = run(command, work, env)
            expected = expected_exit(command)
            if status is None:
                failures.append(f"{name}: $ {command}\nstill running after {TIMEOUT} s: stopped")
                continue
            if status != expected:
                failures.append(f"{name}: $ {command}\nexit {status}, not {expected}: {err}")
                continue
            failures += [f"{name}: $ {command}\nprinted no line that begins: {line}"
                         for line in missing_lines(shown, out + err)]
    if not failures:
        print(f"{name} ({len(steps)} commands): ok")
    return failures


def documents(source):
    """README.md and the guides that hold a `$ ` example."""
    guides = sorted(p for p in (source / "docs").glob("*.md") if examples(p.read_text()))
    return ["README.md", *(str(p.relative_to(source)) for p in guides)]


def main():
    source, prefix, module = (pathlib.Path(p).resolve() for p in sys.argv[1:4])
    env = {k: v for k, v in os.environ.items() if k != "DASK_SCHEDULER_ADDRESS"}
    env.update(PYTHONPATH=str(module),
               PATH=os.pathsep.join([str(prefix / "bin"), os.path.dirname(sys.executable), os.environ["PATH"]]))
    failures = []
    for name in sys.argv[4:] or documents(source):
        failures += check(source, name, env)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
