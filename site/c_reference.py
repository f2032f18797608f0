"""Writes the body of the C library's reference page from its public header
(site/page.py puts it in the site's frame).

usage: c_reference.py include/sorvin.h > body.html

The header is the source of truth: its opening comment becomes the
introduction (the sentinel results that replace errors), its #define
constants a table, and each ``/* ---- Family ---- */`` section a heading
under which every declaration is listed with the comment above it (one
comment may document several declarations that follow it).  A page that
lists a number of functions other than the export map's count is refused,
so the page and the library cannot drift apart.
"""

import html
import re
import sys

EXPORTED = 24

SECTION = re.compile(r"/\*\s*-{3,}\s*(.*?)\s*-*\s*\*/")
DECL = re.compile(r"SORVIN_API\s+(.*?);", re.S)
NAME = re.compile(r"(\w+)\s*\(")
DEFINE = re.compile(r"#define\s+(\w+)\s+(\S+)")


def comment_text(block):
    """The prose of a C comment: markers and leading stars removed."""
    body = block.strip()
    body = re.sub(r"^/\*+", "", body)
    body = re.sub(r"\*+/$", "", body)
    lines = [re.sub(r"^\s*\*\s?", "", line) for line in body.split("\n")]
    return "\n".join(lines).strip()


def parse(text):
    """(intro, constants, sections): sections a list of (title, entries),
    each entry (comment, [declaration, ...])."""
    intro = comment_text(text[: text.index("*/") + 2])
    constants = []
    # A comment directly above a run of public #define lines documents them.
    public = r"#define\s+(?:LOG_ZERO|PROC_\w+)\s+\S+[ \t]*\n"
    for m in re.finditer(r"(/\*(?:(?!\*/).)*\*/)[ \t]*\n((?:" + public + ")+)", text, re.S):
        for d in DEFINE.finditer(m.group(2)):
            constants.append((d.group(1), d.group(2), comment_text(m.group(1))))
    sections = []
    # Tokens in order: section headings, comments, declarations.
    token = re.compile(r"(/\*.*?\*/)|(SORVIN_API\s+.*?;)", re.S)
    pending = None
    body = text[text.index('extern "C"') :] if 'extern "C"' in text else text
    for m in token.finditer(body):
        if m.group(1):
            s = SECTION.fullmatch(m.group(1).strip())
            if s:
                sections.append((s.group(1).strip(), []))
                pending = None
            else:
                pending = [comment_text(m.group(1)), []]
                if sections:
                    sections[-1][1].append(pending)
        elif m.group(2) and sections:
            decl = " ".join(m.group(2).replace("SORVIN_API", "").split()).rstrip(";")
            if pending is None:
                pending = ["", []]
                sections[-1][1].append(pending)
            pending[1].append(decl)
    return intro, constants, sections


def page(intro, constants, sections):
    """The HTML of the reference page's body."""
    names = [NAME.search(d).group(1) for _, entries in sections for _, ds in entries for d in ds]
    if len(names) != EXPORTED or len(set(names)) != EXPORTED:
        raise SystemExit(f"c_reference.py: the header declares {len(names)} functions, "
                         f"the library exports {EXPORTED}")
    esc = html.escape
    out = ["<h1>The C library's reference</h1>",
           f"<p>The {EXPORTED} functions of <code>include/sorvin.h</code>, with the comments "
           "that document them there.  <code>kappa[i]</code> is the tube coefficient of "
           "dimension <code>d + 1 - i</code>; <code>s = 2</code> asks for a two-sided tail.  "
           "How they are computed, their accuracy and their speed: "
           '<a href="library.html">the library</a>.</p>',
           f"<pre class='intro'>{esc(intro)}</pre>", "<h2 id=\"constants\">Constants</h2>",
           "<table><tr><th>name</th><th>value</th><th>meaning</th></tr>"]
    for name, value, note in constants:
        out.append(f"<tr><td><code>{esc(name)}</code></td><td><code>{esc(value)}</code></td>"
                   f"<td>{esc(note)}</td></tr>")
    out.append("</table>")
    out.append("<h2 id=\"contents\">Contents</h2><ul>")
    for title, entries in sections:
        anchor = re.sub(r"\W+", "-", title.lower()).strip("-")
        fns = ", ".join(f'<a href="#{n}"><code>{n}</code></a>'
                        for _, ds in entries for n in (NAME.search(d).group(1) for d in ds))
        out.append(f'<li><a href="#{anchor}">{esc(title)}</a>: {fns}</li>')
    out.append("</ul>")
    for title, entries in sections:
        anchor = re.sub(r"\W+", "-", title.lower()).strip("-")
        out.append(f'<h2 id="{anchor}">{esc(title)}</h2>')
        for comment, decls in entries:
            if not decls:
                continue
            out.append('<div class="entry">')
            for d in decls:
                n = NAME.search(d).group(1)
                out.append(f'<pre class="decl" id="{n}">{esc(d)};</pre>')
            if comment:
                out.append(f"<p>{esc(comment)}</p>")
            out.append("</div>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 1:
        raise SystemExit(__doc__)
    with open(argv[0], encoding="utf-8") as f:
        sys.stdout.write(page(*parse(f.read())))


if __name__ == "__main__":
    main(sys.argv[1:])
