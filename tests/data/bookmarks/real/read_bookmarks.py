#!/usr/bin/env python3
"""An independent reading of bookmark files, written with Python's html.parser alone.

For each file given (or every *.htm, *.html and *.csv beside this script), writes
<file>.expected.json: the links in file order, each with its folders, title, address, date
(Unix seconds) and description, as a browser would show them:
- the file is decoded from the charset its META tag declares (UTF-8 otherwise), or from its
  byte order mark;
- a folder is the text of an <H3>, holding the <DL> that follows it;
- a title is the text of an <A>, runs of ASCII white space as one space;
- an address is HREF with C0 controls and spaces stripped at both ends and tabs and line
  breaks removed (the WHATWG URL parser's first steps);
- a date is ADD_DATE (or time_added), in seconds, milliseconds or microseconds by its size;
  0 is no date;
- a description is the text of the <DD> after a link, <BR> as a line break, trimmed.
Run: python3 read_bookmarks.py  (rewrites every expected file)
"""
import codecs
import csv
import io
import json
import re
import sys
from html.parser import HTMLParser
from pathlib import Path

ASCII_SPACE = re.compile(r"[ \t\n\r\f]+")


def collapse(text):
    return ASCII_SPACE.sub(" ", text).strip(" ")


def address(href):
    href = href.strip("".join(chr(c) for c in range(0x21)))
    return re.sub(r"[\t\n\r]", "", href)


def seconds(value):
    try:
        n = int(value.strip())
    except (ValueError, AttributeError):
        return None
    if n <= 0:
        return None
    for _ in range(3):
        if n < 100_000_000_000:
            break
        n //= 1000
    return n if n <= 253402300799 else None


def decode(raw):
    if raw.startswith(codecs.BOM_UTF8):
        return raw[3:].decode("utf-8", "replace")
    if raw.startswith(codecs.BOM_UTF16_LE):
        return raw[2:].decode("utf-16-le", "replace")
    if raw.startswith(codecs.BOM_UTF16_BE):
        return raw[2:].decode("utf-16-be", "replace")
    head = raw[:4096].decode("latin-1").lower()
    found = re.search(r"<meta[^>]*charset\s*=\s*[\"']?([a-z0-9_.:-]+)", head)
    charset = found.group(1) if found else "utf-8"
    if charset in ("iso-8859-1", "latin1", "us-ascii", "ascii") or charset.startswith("utf-16"):
        charset = "cp1252" if not charset.startswith("utf-16") else "utf-8"
    try:
        return raw.decode(charset, "replace")
    except LookupError:
        return raw.decode("utf-8", "replace")


class Reader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.folders = []  # names of the open folders
        self.opened = []  # for each open <DL>: whether it opened a folder
        self.pending_folder = None
        self.in_h3 = None
        self.in_a = None
        self.in_dd = None
        self.last_link = None

    def end_dd(self):
        if self.in_dd is not None and self.last_link is not None:
            self.last_link["description"] = "".join(self.in_dd).strip(" \t\n\r\f")
        self.in_dd = None
        self.last_link = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("dt", "dl", "h3", "a") and self.in_dd is not None:
            self.end_dd()
        if tag == "h3":
            self.in_h3 = []
            self.last_link = None
        elif tag == "dl":
            if self.pending_folder is not None:
                self.folders.append(self.pending_folder)
                self.opened.append(True)
                self.pending_folder = None
            else:
                self.opened.append(False)
        elif tag == "a":
            self.pending_folder = None
            self.last_link = None
            if "href" in attrs:
                date = seconds(attrs.get("add_date") or "")
                if date is None and "time_added" in attrs:
                    date = seconds(attrs["time_added"])
                self.in_a = {"folders": list(self.folders), "title": [], "href": address(attrs["href"] or ""),
                             "date": date, "description": ""}
        elif tag == "dd":
            if self.last_link is not None:
                self.in_dd = []
        elif tag == "br":
            for sink in (self.in_dd, self.in_a and self.in_a["title"], self.in_h3):
                if sink is not None:
                    sink.append("\n")
                    break

    def handle_endtag(self, tag):
        if tag == "h3" and self.in_h3 is not None:
            self.pending_folder = collapse("".join(self.in_h3))
            self.in_h3 = None
        elif tag == "a" and self.in_a is not None:
            link = self.in_a
            link["title"] = collapse("".join(link["title"]))
            self.links.append(link)
            self.last_link = link
            self.in_a = None
        elif tag == "dl":
            if self.in_dd is not None:
                self.end_dd()
            if self.opened and self.opened.pop():
                self.folders.pop()

    def handle_data(self, data):
        if self.in_a is not None:
            self.in_a["title"].append(data)
        elif self.in_h3 is not None:
            self.in_h3.append(data)
        elif self.in_dd is not None:
            self.in_dd.append(data)

    def close(self):
        super().close()
        self.end_dd()


def read_csv(text):
    rows = list(csv.DictReader(io.StringIO(text, newline="")))
    links = []
    for row in rows:
        row = {(k or "").strip().lower(): (v or "") for k, v in row.items()}
        folder = collapse(row.get("folder", ""))
        date = row.get("timestamp", "").strip()
        links.append({"folders": [folder] if folder else [], "title": collapse(row.get("title", "")),
                      "href": address(row.get("url", "")), "date": int(date) if date.isdigit() and int(date) > 0 else None,
                      "description": row.get("selection", "").replace("\r\n", "\n").strip(" \t\n\r\f")})
    return links


def read(path):
    raw = path.read_bytes()
    text = decode(raw)
    if text.lower().startswith("url,title,selection,folder"):
        return read_csv(text)
    reader = Reader()
    reader.feed(text)
    reader.close()
    return reader.links


def main():
    here = Path(__file__).resolve().parent
    paths = [Path(p) for p in sys.argv[1:]] or sorted(
        p for p in here.iterdir() if p.suffix in (".htm", ".html", ".csv"))
    for path in paths:
        links = read(path)
        out = path.with_name(path.name + ".expected.json")
        out.write_text(json.dumps(links, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")
        print(f"{path.name}: {len(links)} links")


if __name__ == "__main__":
    main()
