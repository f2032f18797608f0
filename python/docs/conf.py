"""Sphinx configuration of the Python package's pages (``make site``).

The pages document the package that is importable (scripts/site.sh puts
the one it installs from these sources first on PYTHONPATH).  Code in a
``sorvin-run`` block is run when the pages are built, in one namespace per
page: the page shows the code, what it prints and the figures it draws
(matplotlib's Agg backend, PNG), and an exception stops the build.
"""

import contextlib
import io
import os
import traceback

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from docutils import nodes  # noqa: E402
from docutils.parsers.rst import Directive  # noqa: E402
from docutils.transforms import Transform  # noqa: E402
from sphinx.errors import ExtensionError  # noqa: E402

import sorvin  # noqa: E402

project = "sorvin for Python"
author = "Sorvin Developers"
release = version = sorvin.__version__
extensions = ["sphinx.ext.autodoc", "numpydoc", "myst_parser"]
source_suffix = {".rst": "restructuredtext", ".md": "markdown"}
# The notes of docs/ are included by the pages that show them.
exclude_patterns = ["docs/*", "_build"]
html_theme = "sphinx_rtd_theme"
html_title = f"sorvin {release} for Python"
html_static_path = []
html_show_sourcelink = False
autodoc_member_order = "bysource"
# numpydoc sections give the types; signatures keep defaults as written.
autodoc_typehints = "none"
autodoc_preserve_defaults = True
numpydoc_show_class_members = False
numpydoc_class_members_toctree = False
myst_heading_anchors = 3
# MathJax from the site itself (scripts/site.sh copies Debian's beside the
# pages), so formulas render offline.
mathjax_path = "../mathjax/MathJax.js?config=TeX-AMS-MML_SVG"


class RunBlock(Directive):
    """``.. sorvin-run::`` runs its code when the page is built.

    The code is shown as a Python block, followed by what it printed and
    by every matplotlib figure open after it, each saved as a PNG under
    ``_run/`` of the output and closed.  The namespace is the page's, so
    later blocks see earlier names.  Any exception is an error of the build.
    """

    has_content = True

    def run(self):
        env = self.state.document.settings.env
        code = "\n".join(self.content)
        space = env.temp_data.setdefault("sorvin_run_namespace", {"__name__": "__docs__"})
        out = io.StringIO()
        try:
            with contextlib.redirect_stdout(out):
                exec(compile(code, f"<{env.docname}>", "exec"), space)
        except Exception:
            raise ExtensionError(
                f"{env.docname}: a sorvin-run block failed:\n{code}\n{traceback.format_exc()}"
            )
        result = [nodes.literal_block(code, code, language="python")]
        printed = out.getvalue()
        if printed:
            result.append(nodes.literal_block(printed, printed, language="none"))
        count = env.temp_data.get("sorvin_run_figures", 0)
        for number in plt.get_fignums():
            count += 1
            name = f"{env.docname.replace('/', '-')}-{count}.png"
            folder = os.path.join(env.app.outdir, "_run")
            os.makedirs(folder, exist_ok=True)
            plt.figure(number).savefig(os.path.join(folder, name), dpi=96, bbox_inches="tight")
            prefix = "../" * env.docname.count("/")
            html = f'<img class="sorvin-run" src="{prefix}_run/{name}" alt="figure {count}">'
            result.append(nodes.raw("", html, format="html"))
        plt.close("all")
        env.temp_data["sorvin_run_figures"] = count
        return result


class AbsoluteBars(Transform):
    """Docstrings write |u(x)| for a norm, which reStructuredText reads as a
    substitution; one that no page defines is put back as the text it was,
    bars included, before docutils resolves substitutions (priority 220)."""

    default_priority = 210

    def apply(self):
        defined = self.document.substitution_defs
        for ref in list(self.document.findall(nodes.substitution_reference)):
            if ref["refname"] not in defined:
                ref.replace_self(nodes.Text(f"|{ref.astext()}|"))


def setup(app):
    app.add_directive("sorvin-run", RunBlock)
    app.add_transform(AbsoluteBars)
    return {"parallel_read_safe": False}
