#!/usr/bin/env python3
"""Writes the texts that the Windows zip and the FreeDOS package carry, with
CR LF line ends:

  package_texts.py licence doc/copyright OUT
      the licence: the copyright line and the licence's terms from the
      package's machine-readable copyright file, unfolded
  package_texts.py manual doc/dos.md OUT
      the DOS manual as plain text in code page 437, which DOS shows

A text that cannot be written so is refused, never written in part."""

import argparse
import re
import sys
from pathlib import Path

# Characters of the manual that code page 437 lacks, with what stands for
# them. The arrow is the glyph that some consoles show for ESC; the byte
# itself would start an escape sequence when the text is typed.
STAND_INS = {"\u2190": "<-", "\u2010": "-", "\u2014": "--", "\u2019": "'",
             "\u201c": '"', "\u201d": '"', "\u2026": "...", "\u00d7": "x"}


def crlf(text):
    """The text with CR LF line ends and a final line end."""
    lines = text.replace("\r\n", "\n").rstrip("\n").split("\n")
    return "\r\n".join(lines) + "\r\n"


def paragraphs(copyright_text):
    """The copyright file's paragraphs, each a list of lines."""
    return [block.splitlines() for block in re.split(r"\n\s*\n", copyright_text.strip())]


def field(block, name):
    """The first line's value of a field in a paragraph, or None."""
    for line in block:
        if line.startswith(name + ":"):
            return line[len(name) + 1:].strip()
    return None


def licence(copyright_text):
    """The copyright line of the files and the full text of their licence."""
    blocks = paragraphs(copyright_text)
    files = next((b for b in blocks if field(b, "Files") == "*"), None)
    if files is None or field(files, "Copyright") is None or field(files, "License") is None:
        sys.exit("package_texts.py: the copyright file has no Files: * paragraph "
                 "with Copyright and License")
    name = field(files, "License")
    terms = next((b for b in blocks if b[0] == f"License: {name}" and len(b) > 1), None)
    if terms is None:
        sys.exit(f"package_texts.py: the copyright file has no text of the {name} licence")
    body = ["" if line.strip() == "." else line[1:] for line in terms[1:]]
    return "\n".join([f"Copyright (c) {field(files, 'Copyright')}", "", *body]) + "\n"


def plain_line(line):
    """One line of Markdown without the marks of emphasis and links; the
    backquotes of code stay, as they show where a text to type begins and
    ends."""
    line = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r"\1 (\2)", line)
    return line.replace("**", "")


def manual(markdown):
    """The manual as plain text: headings underlined, code blocks indented,
    the marks of emphasis and links left out."""
    out, in_code = [], False
    for line in markdown.splitlines():
        if line.startswith("```"):
            in_code = not in_code
            continue
        if in_code:
            out.append("    " + line if line else "")
            continue
        heading = re.match(r"^(#+)\s+(.*)$", line)
        if heading:
            title = plain_line(heading.group(2))
            out += [title, ("=" if len(heading.group(1)) == 1 else "-") * len(title)]
        else:
            out.append(plain_line(line))
    return "\n".join(out) + "\n"


def code_page_437(text):
    """The text's bytes in code page 437, or a refusal naming what is not."""
    for wide, narrow in STAND_INS.items():
        text = text.replace(wide, narrow)
    try:
        return text.encode("cp437")
    except UnicodeEncodeError as error:
        sys.exit(f"package_texts.py: {text[error.start]!r} has no place in code page 437; "
                 "give it a stand-in in STAND_INS")


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("what", choices=["licence", "manual"])
    parser.add_argument("source")
    parser.add_argument("out")
    options = parser.parse_args()
    source = Path(options.source).read_text(encoding="utf-8")
    if options.what == "licence":
        data = crlf(licence(source)).encode("ascii")
    else:
        data = code_page_437(crlf(manual(source)))
    Path(options.out).write_bytes(data)


if __name__ == "__main__":
    main()
