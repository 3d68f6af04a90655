#!/usr/bin/python3
"""The guide's web page as packaging/make_guide.py makes it from small
Markdown texts: the contents become links to their numbered headings, and a
contents list that does not match the headings stops the build.

    guide_page.py SOURCE_DIR
"""

import os
import sys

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
]


def main(argv):
    sys.path.insert(0, os.path.join(argv[1], "packaging"))
    import make_guide

    failures = 0
    for name, markdown, wanted in CASES:
        try:
            result = make_guide.make_page(markdown, "anleitung.md")
        except ValueError as problem:
            result = str(problem)
        missing = [part for part in wanted if part not in result]
        if missing:
            failures += 1
            print(f"FAIL: {name}: missing {missing} in:\n{result}")
    passed = len(CASES) - failures
    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
