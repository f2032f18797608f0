"""Runs the Python code of Markdown pages as written and checks that it
prints the numbers the pages write beside it.

usage: python3 readme_test.py PAGE.md...   (with sorvin importable)

The rule, for each page on its own (a fresh namespace each, blocks run top
to bottom in it, one top-level statement at a time; an error fails the
test):
- The code is every fenced ```python block.  A block whose first line
  starts with ">>> " is a transcript: its statements are the lines after
  ">>> " and "... ", the output written after each the lines up to the
  next prompt.
- A statement's output is what it prints, plus the repr of an expression
  statement's value other than None (as the interactive interpreter shows
  it), plus for a value with pandas' ``attrs`` (a band's kappa, df and
  bound) the repr of those.
- A block followed (after blank lines only) by a plain ``` block: that
  block is the output of the whole block, and it must match the block's
  output token for token: the same words and punctuation, whitespace
  aside, and at each number a number that matches it.  The transcript's
  written outputs are checked the same way, statement by statement.
- Any other block: every number in a trailing comment (a comment after
  code on the same line) must match some number in that statement's
  output.  Comments of a block with an output block, and comments on
  lines of their own, are explanations and are not checked.
- A written number with k decimals matches a printed one showing at least
  k decimals within half a unit of its k-th decimal (5.431 matches 5.4312;
  in exponent form the mantissa's decimals), or within 1e-12 relative (a
  number printed in full varies in its last bits with the CPU's BLAS
  kernels); a whole number matches a printed number equal to it.  Digits
  that are part of a name (kappa0, x2) are not numbers.
"""

import ast
import contextlib
import io
import re
import sys
import tokenize
from pathlib import Path

NUMBER = re.compile(r"(?<![\w.])-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?(?![\w]|\.\d)")
RELATIVE = 1e-12


def blocks(lines):
    """The page's ```python blocks: (code lines, first line number, the
    lines of the plain block after it or None)."""
    out = []
    i = 0
    while i < len(lines):
        if re.match(r"^```python\s*$", lines[i]):
            close = next((j for j in range(i + 1, len(lines)) if re.match(r"^```\s*$", lines[j])),
                         None)
            if close is None:
                raise SystemExit(f"line {i + 1}: unclosed python block")
            code = lines[i + 1:close]
            j = close + 1
            while j < len(lines) and not lines[j].strip():
                j += 1
            written = None
            if j < len(lines) and re.match(r"^```\s*$", lines[j]):
                end = next((k for k in range(j + 1, len(lines))
                            if re.match(r"^```\s*$", lines[k])), None)
                if end is None:
                    raise SystemExit(f"line {j + 1}: unclosed output block")
                written = lines[j + 1:end]
                close = end
            out.append((code, i + 2, written))
            i = close
        i += 1
    return out


def decimals(s):
    mantissa = re.split("[eE]", s)[0]
    return len(mantissa.split(".")[1]) if "." in mantissa else 0


def matches(written, printed):
    """Whether the written number matches the printed one (both strings)."""
    w, p = float(written), float(printed)
    if w == p:
        return True
    if abs(p - w) <= RELATIVE * abs(w):
        return True
    k = decimals(written)
    if k == 0 or decimals(printed) < k:
        return False
    exp = re.split("[eE]", written)
    scale = 10.0 ** int(exp[1]) if len(exp) > 1 else 1.0
    return abs(p - w) <= 0.5 * 10.0**-k * scale * (1 + 1e-12)


def tokens(text):
    """The text as a list of ("num", s) and ("text", s) tokens, text split
    at whitespace."""
    out = []
    pos = 0
    for m in NUMBER.finditer(text):
        out += [("text", t) for t in text[pos:m.start()].split()]
        out.append(("num", m.group()))
        pos = m.end()
    out += [("text", t) for t in text[pos:].split()]
    # "[4.39e-002" splits as "[" and the number: text around numbers is
    # compared as one run per gap, so join adjacent text tokens.
    joined = []
    for t in out:
        if joined and t[0] == "text" and joined[-1][0] == "text":
            joined[-1] = ("text", joined[-1][1] + " " + t[1])
        else:
            joined.append(t)
    return joined


def compare(written, printed):
    """The first mismatch between written and printed output, or None."""
    a, b = tokens(written), tokens(printed)
    for i, (w, p) in enumerate(zip(a, b)):
        if w[0] != p[0] or (w[0] == "text" and w[1] != p[1]) or \
                (w[0] == "num" and not matches(w[1], p[1])):
            return f"wrote {w[1]!r}, printed {p[1]!r} (token {i + 1})"
    if len(a) != len(b):
        rest = a[len(b):] if len(a) > len(b) else b[len(a):]
        side = "wrote" if len(a) > len(b) else "printed"
        return f"{side} more: {' '.join(t[1] for t in rest[:8])!r}"
    return None


def shown(value):
    # What the interactive interpreter shows for an expression's value.
    if value is None:
        return ""
    text = repr(value) + "\n"
    attrs = getattr(value, "attrs", None)
    if isinstance(attrs, dict) and attrs:
        text += repr(attrs) + "\n"
    return text


def run(source, env, name):
    """Runs source statement by statement in env: [(first line, last line,
    output)], line numbers relative to the source."""
    tree = ast.parse(source, filename=name)
    out = []
    for node in tree.body:
        buf = io.StringIO()
        with contextlib.redirect_stdout(buf):
            if isinstance(node, ast.Expr):
                code = compile(ast.Expression(node.value), name, "eval")
                value = eval(code, env)  # noqa: S307 - the page's own code
                sys.stdout.write(shown(value))
            else:
                exec(compile(ast.Module([node], []), name, "exec"), env)  # noqa: S102
        out.append((node.lineno, node.end_lineno, buf.getvalue()))
    return out


def trailing_comments(source):
    """{line: comment text} for the comments after code on their line."""
    out = {}
    code_on = set()
    for tok in tokenize.generate_tokens(io.StringIO(source).readline):
        if tok.type == tokenize.COMMENT:
            if tok.start[0] in code_on:
                out[tok.start[0]] = tok.string
        elif tok.type not in (tokenize.NL, tokenize.NEWLINE, tokenize.INDENT,
                              tokenize.DEDENT, tokenize.ENCODING):
            code_on.add(tok.start[0])
    return out


def transcript(code):
    """(source, [(statement's first source line, written output)])."""
    src, outs = [], []
    expected = None
    for line in code:
        if line.startswith(">>> "):
            expected = []
            outs.append((len(src) + 1, expected))
            src.append(line[4:])
        elif line.startswith("... ") or line == "...":
            src.append(line[4:])
        elif expected is not None:
            expected.append(line)
    return "\n".join(src) + "\n", outs


def check_page(path):
    """(numbers checked, failures) for one page."""
    lines = Path(path).read_text().splitlines()
    env = {"__name__": "__main__"}
    checked, failures = 0, []
    found = blocks(lines)
    if not found:
        print(f"{path}: no python block")
    for code, first, written in found:
        name = f"{path}:{first}"
        is_transcript = bool(code) and code[0].startswith(">>> ")
        source, said = transcript(code) if is_transcript else ("\n".join(code) + "\n", None)
        for line in code:
            print(f"> {line}")
        results = run(source, env, name)
        printed = "".join(r[2] for r in results)
        if printed:
            print(printed, end="")
        if is_transcript:
            by_line = {r[0]: r[2] for r in results}
            for at, text in said:
                want = "\n".join(text)
                checked += len([t for t in tokens(want) if t[0] == "num"])
                problem = compare(want, by_line.get(at, ""))
                if problem:
                    failures.append(f"{name}, statement {at}: {problem}")
        elif written is not None:
            want = "\n".join(written)
            checked += len([t for t in tokens(want) if t[0] == "num"])
            problem = compare(want, printed)
            if problem:
                failures.append(f"{name}: the output block: {problem}")
        else:
            comments = trailing_comments(source)
            for lo, hi, text in results:
                got = [t[1] for t in tokens(text) if t[0] == "num"]
                for line in range(lo, hi + 1):
                    for w in NUMBER.findall(comments.get(line, "")):
                        checked += 1
                        if not any(matches(w, p) for p in got):
                            failures.append(f"{path}:{first + line - 1}: {w} is not in the "
                                            "output of its statement")
    return checked, failures


def main(pages):
    if not pages:
        raise SystemExit("usage: python3 readme_test.py PAGE.md...")
    checked, failures = 0, []
    for page in pages:
        c, f = check_page(page)
        checked += c
        failures += f
    for f in failures:
        print(f)
    if checked == 0:
        raise SystemExit("no number to check in " + ", ".join(pages))
    print(f"readme: {checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
