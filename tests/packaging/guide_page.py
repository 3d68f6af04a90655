#!/usr/bin/python3
"""The guide's web page as packaging/make_guide.py makes it from small
Markdown texts: the contents become links to their numbered headings, and a
contents list that does not match the headings stops the build; the pictures
go into the page itself, and a missing one stops the build.

    guide_page.py SOURCE_DIR
"""

import base64
import os
import shutil
import sys
import tempfile

GOOD = """# Titel

## Inhalt

1. Erstens
2. Zweitens „mit“ `Code`

## 1. Erstens

Text.

## 2. Zweitens „mit“ `Code`

    quorvel-lamp liste
"""

# name, Markdown, what the page must hold or the error must say
CASES = [
    ("contents linked to their headings", GOOD,
     ['<a href="#1-erstens">Erstens</a>', 'id="2-zweitens-mit-code"', '<html lang="de">', "<title>Titel</title>",
      "<pre><code>quorvel-lamp liste"]),
    ("an entry without its heading", GOOD.replace("## 2. Zweitens", "## 2. Anders"),
     ["the contents name 2. „Zweitens „mit“ Code“, but no heading"]),
    ("a heading missing from the contents", GOOD + "\n## 3. Drittens\n",
     ["the heading „## 3. Drittens“ is missing from the contents"]),
    ("entries out of order", GOOD.replace("1. Erstens\n2. Zweitens „mit“ `Code`",
                                          "1. Zweitens „mit“ `Code`\n2. Erstens"),
     ["the contents name 1. „Zweitens „mit“ Code“", "the contents name 2. „Erstens“"]),
    ("a picture inside the page", GOOD + "\n![Das Fenster](bilder/bild.png)\n",
     ['<img src="data:image/png;base64,' + base64.b64encode(b"\x89PNG-Bild").decode() + '" alt="Das Fenster"']),
    ("a missing picture", GOOD + "\n![Fehlt](bilder/fehlt.png)\n",
     ["the picture bilder/fehlt.png is no PNG or JPEG file beside the guide"]),
    ("a picture from elsewhere", GOOD + "\n![Fremd](https://example.org/bild.png)\n",
     ["the picture https://example.org/bild.png is no PNG or JPEG file beside the guide"]),
]


def main(argv):
    sys.path.insert(0, os.path.join(argv[1], "packaging"))
    import make_guide

    base_dir = tempfile.mkdtemp()
    os.mkdir(os.path.join(base_dir, "bilder"))
    with open(os.path.join(base_dir, "bilder", "bild.png"), "wb") as picture:
        picture.write(b"\x89PNG-Bild")
    failures = 0
    for name, markdown, wanted in CASES:
        try:
            result = make_guide.make_page(markdown, "anleitung.md", base_dir)
        except ValueError as problem:
            result = str(problem)
        missing = [part for part in wanted if part not in result]
        if missing:
            failures += 1
            print(f"FAIL: {name}: missing {missing} in:\n{result}")
    shutil.rmtree(base_dir)
    passed = len(CASES) - failures
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
