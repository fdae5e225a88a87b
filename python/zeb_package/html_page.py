"""The pieces of a self-contained HTML page, as zebpkg's pages are made:
zebpkg's own style and table-sorting script (page.css and page.js,
installed beside this module), a Content-Security-Policy that lets nothing
load from anywhere and allows exactly that style and script by their
SHA-256, text escaped, numbers with their thousands marked by the style
(a copy of the text reads the exact value), and headings in words with
their units."""

import base64
import hashlib
import html
import os
import re

_HERE = os.path.dirname(os.path.abspath(__file__))
# The last word of a column's name that is its unit, and how a heading writes it (as zebpkg's pages).
UNITS = {"cycles": "cycles", "us": "\u00b5s", "percent": "%", "bytes": "bytes", "hz": "Hz"}
# Control characters, and the bytes of a name that were not UTF-8 (a file name's, as Python keeps them).
_UNSHOWN = re.compile(r"[\x00-\x08\x0b-\x1f\x7f\udc80-\udcff]")
_SURROGATES = re.compile(r"[\ud800-\udfff]")


def asset(name):
    """page.css or page.js, as zebpkg's pages carry them."""
    with open(os.path.join(_HERE, name), encoding="utf-8") as file:
        return file.read()


def hash_source(text):
    """`text`'s SHA-256 as a Content-Security-Policy names it."""
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def _code(character):
    code = ord(character)
    return f"\\x{code - 0xdc00 if code >= 0xdc80 else code:02x}"


def escaped(text):
    """`text` safe in HTML text and attribute values (and in inline SVG):
    &, <, >, " and ' escaped, control characters and bytes that were not
    UTF-8 shown as \\xNN (as zebpkg shows them), any other lone surrogate
    as U+FFFD."""
    shown = _SURROGATES.sub("\ufffd", _UNSHOWN.sub(lambda m: _code(m.group()), str(text)))
    return html.escape(shown, quote=True)


def grouped(shown):
    """A number as shown, its first run of digits grouped in threes by
    spans the style draws a comma before: "12345.5" -> 12<span
    class="g">345</span>.5."""
    found = re.search(r"\d+", shown)
    if not found:
        return escaped(shown)
    digits = found.group()
    first = len(digits) % 3 or min(3, len(digits))
    parts = [digits[:first]] + [f'<span class="g">{digits[i:i + 3]}</span>' for i in range(first, len(digits), 3)]
    return escaped(shown[:found.start()]) + "".join(parts) + escaped(shown[found.end():])


def heading(name):
    """A column's name in words, its unit in brackets: "before_cycles" -> "before (cycles)"."""
    words, _, last = name.rpartition("_")
    if words and last in UNITS:
        return f"{words.replace('_', ' ')} ({UNITS[last]})"
    return name.replace("_", " ")


def document(title, subtitle, said, body, extra_style=""):
    """The whole page: its head (the policy, zebpkg's style with
    `extra_style` after it), the title, what standard error said
    (`said`, lines) in a box before everything they qualify, `body`
    (HTML), and the sorting script."""
    style, script = asset("page.css") + extra_style, asset("page.js")
    policy = (f"default-src 'none'; img-src data:; style-src {hash_source(style)}; script-src {hash_source(script)}; "
              "base-uri 'none'; form-action 'none'")
    parts = ['<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n',
             f'<meta http-equiv="Content-Security-Policy" content="{policy}">\n',
             '<meta name="viewport" content="width=device-width, initial-scale=1">\n',
             f"<title>{escaped(title)}</title>\n<style>{style}</style>\n</head>\n<body>\n",
             f'<header>\n<h1>{escaped(title)}</h1>\n<p class="generated">{escaped(subtitle)}</p>\n</header>\n']
    if said:
        parts.append(f'<aside class="warnings" id="warnings">\n<h2>{len(said)} warning{"" if len(said) == 1 else "s"}'
                     "</h2>\n<p>The same as zebpkg-fleet prints on standard error. The figures below are computed "
                     "regardless: read them with these in mind.</p>\n<ul>\n")
        parts += [f"<li>{escaped(line)}</li>\n" for line in said]
        parts.append("</ul>\n</aside>\n")
    parts += [body, f"<script>{script}</script>\n</body>\n</html>\n"]
    return "".join(parts)


def table(id_, columns, rows):
    """A sortable table: `columns` (name, kind, heading) with kind "n" for a
    number, "t" for a name (cut to its column, whole on hover), "w" for text
    that wraps in its column (a list), or "" for other text, headed `heading` (None: the name in words); `rows` of (exact, shown) per column: the exact value kept in
    data-v (as the JSON writes it), the shown one for people."""
    out = [f'<div class="scroll"><table class="sortable" id="{escaped(id_)}">\n<thead><tr>']
    for name, kind, words in columns:
        numeric = ' class="n"' if kind == "n" else ""
        out.append(f'<th data-name="{escaped(name)}" title="{escaped(name)}"{numeric}>'
                   f"{escaped(words or heading(name))}</th>")
    out.append("</tr></thead>\n<tbody>\n")
    for row in rows:
        out.append("<tr>")
        for (name, kind, _), (exact, shown) in zip(columns, row):
            if kind == "n":
                out.append(f'<td class="n" data-v="{escaped(exact)}">{grouped(shown)}</td>')
            elif kind == "t":
                out.append(f'<td class="t" data-v="{escaped(exact)}" title="{escaped(shown)}">{escaped(shown)}</td>')
            elif kind == "w":
                out.append(f'<td class="w" data-v="{escaped(exact)}">{escaped(shown)}</td>')
            else:
                out.append(f'<td data-v="{escaped(exact)}">{escaped(shown)}</td>')
        out.append("</tr>\n")
    out.append("</tbody></table></div>\n")
    if not rows:
        out.append('<p class="note">No rows.</p>\n')
    return "".join(out)
