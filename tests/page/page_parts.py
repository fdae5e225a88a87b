"""What a page zebpkg wrote holds, read with Python's own HTML parser: its
tables (each column's name and every cell's exact value), its lists of
members, its pictures, its inline style and script, its security policy, and
everything it refers to outside itself."""
import base64
import hashlib
import html.parser
import json
import os
import subprocess


class Page(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tables = {}      # id -> {"columns": [...], "rows": [[data-v, ...]], "marked": [bool], "totals": [...]}
        self.members = {}     # id -> {name: data-v}
        self.images = []      # (alt, src)
        self.scripts = []     # inline script texts
        self.styles = []
        self.policy = None
        self.outside = []     # references to anything but data: and the page's own anchors
        self.sections = []
        self.texts = []
        self.warnings = None  # the lines of the warnings box, None without one
        self._warning = None  # the line being read
        self._table = None
        self._row = None
        self._foot = False    # in a table's totals row
        self._members = None
        self._raw = None      # "script" or "style" while inside one
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("src", "href", "action", "data", "poster", "srcset"):
            value = a.get(key)
            if value is not None and not (value.startswith("data:") or value.startswith("#")):
                self.outside.append((tag, key, value))
        if tag in ("link", "iframe", "object", "embed", "base"):
            self.outside.append((tag, "", str(a)))
        if tag == "meta" and a.get("http-equiv", "").lower() == "content-security-policy":
            self.policy = a["content"]
        elif tag == "section":
            self.sections.append(a.get("id"))
        elif tag == "aside" and a.get("id") == "warnings":
            assert self.warnings is None and not self.sections, "one warnings box, before the sections"
            self.warnings = []
        elif tag == "li" and self.warnings is not None and self._warning is None and not self.sections:
            self._warning = ""
        elif tag == "table":
            self._table = self.tables.setdefault(a.get("id"), {"columns": [], "rows": [], "marked": []})
        elif tag == "th" and self._table is not None:
            self._table["columns"].append(a.get("data-name"))
        elif tag == "tfoot" and self._table is not None:
            self._foot = True
        elif tag == "tr" and self._table is not None and self._table["columns"]:
            self._row = []
            self._marked = a.get("class") == "over"
        elif tag == "td" and self._row is not None:
            self._row.append(a.get("data-v"))
        elif tag == "dl":
            self._members = self.members.setdefault(a.get("id"), {})
        elif tag == "dd" and self._members is not None:
            self._members[a["data-name"]] = a.get("data-v")
        elif tag == "img":
            self.images.append((a.get("alt"), a.get("src")))
        elif tag in ("script", "style"):
            if "src" in a:
                self.outside.append((tag, "src", a["src"]))
            self._raw = tag
            (self.scripts if tag == "script" else self.styles).append("")

    def handle_endtag(self, tag):
        if tag == "li" and self._warning is not None:
            self.warnings.append(self._warning)
            self._warning = None
        elif tag == "table":
            self._table = None
        elif tag == "tr" and self._row is not None:
            if self._foot:
                self._table["totals"] = self._row
            else:
                self._table["rows"].append(self._row)
                self._table["marked"].append(self._marked)
            self._row = None
        elif tag == "tfoot":
            self._foot = False
        elif tag == "dl":
            self._members = None
        elif tag in ("script", "style"):
            self._raw = None

    def handle_data(self, data):
        if self._raw == "script":
            self.scripts[-1] += data
        elif self._raw == "style":
            self.styles[-1] += data
        else:
            self.texts.append(data)
            if self._warning is not None:
                self._warning += data

    def rows(self, table):
        """A table's rows as dicts of column name to exact value."""
        t = self.tables[table]
        return [dict(zip(t["columns"], row)) for row in t["rows"]]

    def totals(self, table):
        """A table's totals row as a dict of column name to exact value ("" where it has none)."""
        t = self.tables[table]
        return dict(zip(t["columns"], t.get("totals", [])))


def zebpkg(*args, check=True):
    done = subprocess.run([os.environ["ZEBPKG"], *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"zebpkg {' '.join(map(str, args))}: exit {done.returncode}: {done.stderr}")
    return done


def document(*args):
    return json.loads(zebpkg(*args, "--json").stdout)


def same(value, shown):
    """Whether a JSON value and a page cell's exact value are the same."""
    if value is None:
        return shown == ""
    if isinstance(value, bool):
        return shown == ("true" if value else "false")
    if isinstance(value, int):
        return shown.lstrip("+") == str(value)
    if isinstance(value, float):
        return float(shown) == value
    if isinstance(value, list):
        return shown == "[" + ",".join(map(str, value)) + "]"
    return shown == value


def hash_source(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def png_pixels(data):
    """A PNG's width, height and rows of (r, g, b): 8-bit RGB or RGBA, not
    interlaced, as browsers' screenshots are."""
    import struct
    import zlib
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(chunks))
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xff
            elif kind == 2:
                line[i] = (line[i] + up) & 0xff
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xff
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xff
        rows.append([tuple(line[x * step:x * step + 3]) for x in range(width)])
        previous = line
    return width, height, rows
