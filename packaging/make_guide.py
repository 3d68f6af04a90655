#!/usr/bin/python3
"""Makes the user guide's web page from its Markdown text.

    make_guide.py anleitung.md anleitung.html

The Markdown is read as CommonMark with GitHub's tables and strike-through,
by markdown-it (Debian's package python3-markdown-it), so the page shows what
the repository's view of the file shows.  Every heading gets the anchor GitHub
gives it, and each entry of the list under "Inhalt" becomes a link to the
numbered heading it names: entry n "Titel" to the heading "n. Titel".  An entry
without its heading, or a numbered heading missing from the list, fails the
build.  The page needs nothing beside itself: no style sheet, font or script
from elsewhere, since a browser opens it from the disk, offline.  So the
pictures the Markdown shows (docs/bilder/, drawn by the program itself) go into
the page as data: addresses; a picture that is missing fails the build.
"""

import base64
import html
import os
import re
import sys

from markdown_it import MarkdownIt
from markdown_it.token import Token

STYLE = """
body { font-family: Arial, "Liberation Sans", "DejaVu Sans", sans-serif; font-size: 1.05rem;
       line-height: 1.5; color: #1c1c28; background: #fff; max-width: 46em; margin: 0 auto;
       padding: 1.5em 1.2em 3em; }
h1 { color: #282f87; border-bottom: 4px solid #a09ecd; padding-bottom: .3em; }
h2 { color: #282f87; margin-top: 2em; border-bottom: 1px solid #d6d5ea; }
a { color: #3b3fa8; }
code { font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-size: .92em;
       background: #efeef8; padding: .05em .25em; border-radius: 3px; }
pre { background: #efeef8; padding: .7em 1em; overflow-x: auto; border-radius: 4px; }
pre code { background: none; padding: 0; }
li { margin: .25em 0; }
img { max-width: 100%; height: auto; }
@media print { body { max-width: none; } a { color: inherit; text-decoration: none; } }
"""


def slug(title, taken):
    """The anchor GitHub gives a heading: lower case, punctuation dropped,
    spaces as hyphens, a number appended to a repeated one."""
    base = re.sub(r"[^\w\- ]", "", title.strip().lower()).replace(" ", "-")
    anchor, n = base, 0
    while anchor in taken:
        n += 1
        anchor = f"{base}-{n}"
    taken.add(anchor)
    return anchor


def plain(inline):
    return "".join(child.content for child in inline.children or [] if child.type in ("text", "code_inline"))


def link_contents(inline, href):
    link_open = Token("link_open", "a", 1)
    link_open.attrSet("href", href)
    inline.children = [link_open] + list(inline.children or []) + [Token("link_close", "a", -1)]


PICTURE_TYPES = {".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg"}


def embed_pictures(tokens, base_dir, problems):
    """Replaces the address of every picture by a data: address of its file,
    read relative to the Markdown's folder."""
    for token in tokens:
        for child in token.children or []:
            if child.type != "image":
                continue
            src = child.attrGet("src") or ""
            kind = PICTURE_TYPES.get(os.path.splitext(src)[1].lower())
            path = os.path.join(base_dir, src)
            if re.match(r"^[a-z]+:", src) or kind is None or not os.path.isfile(path):
                problems.append(f"the picture {src} is no PNG or JPEG file beside the guide")
                continue
            with open(path, "rb") as picture:
                data = base64.b64encode(picture.read()).decode("ascii")
            child.attrSet("src", f"data:{kind};base64,{data}")


def make_page(markdown_text, source_name, base_dir="."):
    md = MarkdownIt("commonmark").enable(["table", "strikethrough"])
    tokens = md.parse(markdown_text)
    problems = []
    embed_pictures(tokens, base_dir, problems)

    taken, headings, title = set(), [], None
    for i, token in enumerate(tokens):
        if token.type == "heading_open":
            text = plain(tokens[i + 1])
            anchor = slug(text, taken)
            token.attrSet("id", anchor)
            headings.append((token.tag, text, anchor))
            if token.tag == "h1" and title is None:
                title = text
    numbered = {}
    for tag, text, anchor in headings:
        match = re.match(r"(\d+)\. (.+)$", text)
        if tag == "h2" and match:
            numbered[int(match.group(1))] = (match.group(2), anchor)

    # The entries of the first ordered list after the heading "Inhalt".
    listed = set()
    inside, depth, number = False, 0, 0
    for i, token in enumerate(tokens):
        if token.type == "heading_open":
            if inside and depth == 0 and listed:
                break
            inside = plain(tokens[i + 1]) == "Inhalt"
            continue
        if not inside:
            continue
        if token.type == "ordered_list_open":
            depth += 1
            if depth == 1:
                number = int(token.attrGet("start") or 1)
        elif token.type == "ordered_list_close":
            depth -= 1
            if depth == 0:
                break
        elif token.type == "inline" and depth == 1 and tokens[i - 2].type == "list_item_open":
            entry = plain(token)
            heading = numbered.get(number)
            if heading is None or heading[0] != entry:
                problems.append(f"the contents name {number}. „{entry}“, but no heading „## {number}. {entry}“ follows")
            else:
                link_contents(token, "#" + heading[1])
                listed.add(number)
            number += 1
    for n, (text, _) in sorted(numbered.items()):
        if n not in listed:
            problems.append(f"the heading „## {n}. {text}“ is missing from the contents")
    if problems:
        raise ValueError("\n".join(f"{source_name}: {p}" for p in problems))

    body = md.renderer.render(tokens, md.options, {})
    return (
        "<!DOCTYPE html>\n"
        '<html lang="de">\n'
        "<head>\n"
        '<meta charset="utf-8">\n'
        '<meta name="viewport" content="width=device-width, initial-scale=1">\n'
        f"<title>{html.escape(title or 'Quorvel')}</title>\n"
        f"<style>{STYLE}</style>\n"
        "</head>\n"
        "<body>\n"
        f"{body}"
        "</body>\n"
        "</html>\n"
    )


def main(argv):
    if len(argv) != 3:
        print(f"usage: {argv[0]} GUIDE.md GUIDE.html", file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as source:
        text = source.read()
    try:
        page = make_page(text, argv[1], os.path.dirname(os.path.abspath(argv[1])))
    except ValueError as problem:
        print(problem, file=sys.stderr)
        return 1
    with open(argv[2], "w", encoding="utf-8") as out:
        out.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
