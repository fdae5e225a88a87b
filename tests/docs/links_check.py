"""Every relative link of the README and the guides resolves: to a file or a
folder of the source tree, and where it names a heading (#anchor), to a
heading of that document, spelt as GitHub makes its anchors. Every guide is
linked from the README.

    links_check.py SOURCE_DIR
"""
import pathlib
import re
import sys


def documents(source):
    return [source / "README.md", *sorted((source / "docs").rglob("*.md"))]


def without_code(text):
    """The text outside fenced and indented code blocks and inline code."""
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    text = re.sub(r"^(    .*\n)+", "", text, flags=re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchor(heading):
    """GitHub's anchor of a heading: lower case, punctuation dropped, spaces to hyphens."""
    heading = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return heading.replace(" ", "-")


def anchors(path):
    text = re.sub(r"^```.*?^```", "", path.read_text(), flags=re.S | re.M)
    return {anchor(h) for h in re.findall(r"^#+ (.*)$", text, flags=re.M)}


def broken_links(source):
    broken = []
    for document in documents(source):
        for target in re.findall(r"\]\(([^)\s]+)\)", without_code(document.read_text())):
            if re.match(r"[a-z]+:", target):
                continue  # an address, not a file of the tree
            name, _, fragment = target.partition("#")
            path = (document.parent / name).resolve() if name else document
            where = f"{document.relative_to(source)}: {target}"
            if not path.exists():
                broken.append(f"{where}: no such file")
            elif fragment and path.suffix == ".md" and fragment not in anchors(path):
                broken.append(f"{where}: no heading '{fragment}' in {path.name}")
    return broken


def unlinked_guides(source):
    readme = without_code((source / "README.md").read_text())
    return [guide.name for guide in sorted((source / "docs").glob("*.md")) if f"(docs/{guide.name})" not in readme]


def main():
    source = pathlib.Path(sys.argv[1]).resolve()
    problems = broken_links(source) + [f"README.md links no guide {name}" for name in unlinked_guides(source)]
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"links of {len(documents(source))} documents: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
