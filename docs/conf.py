"""Sphinx settings for the documentation: MyST Markdown pages, and the
function reference rendered by sphinx-autoapi from the type stubs, which it
reads without importing the modules (the modules' functions carry no
docstrings; the stubs are their one reference)."""

import os
import shutil
import sys

project = "Vesmira"
author = "the Vesmira developers"
extensions = ["myst_parser", "autoapi.extension"]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
root_doc = "index"
# The generated benchmark tables are pages' parts, not pages.
exclude_patterns = ["_build", "benchmarks/*.md"]

myst_heading_anchors = 3

# The version, read from pyproject.toml, written into every page (code
# blocks included) where it says {{version}}: the wheels' file names.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from tools import release as release_tool  # noqa: E402 - found from the top folder, put on the path just above

version = release = release_tool.version()


def setup(app):
    def write_version(app, docname, source):
        source[0] = release_tool.substitute(source[0])

    app.connect("source-read", write_version)


autoapi_type = "python"
# The stub packages are named NAME-stubs; they are copied to a folder of
# their own under the module names, so the reference names the modules.
STUBS = {"Vesmira": "src/strategy/Vesmira-stubs", "Add_strategy_Vesmira": "src/installer/Add_strategy_Vesmira-stubs"}
STUB_COPIES = os.path.join(HERE, "..", "build", "docs-stubs")
shutil.rmtree(STUB_COPIES, ignore_errors=True)
for module, folder in STUBS.items():
    shutil.copytree(os.path.join(HERE, "..", folder), os.path.join(STUB_COPIES, module))
autoapi_dirs = [STUB_COPIES]
autoapi_file_patterns = ["*.pyi"]
autoapi_root = "reference"
autoapi_add_toctree_entry = False
autoapi_options = ["members", "undoc-members", "imported-members"]

# Standard-library and typing names in the stubs' signatures have no page
# here (no inventory is fetched); every other reference must resolve.
nitpick_ignore_regex = [
    (
        "py:class",
        r"(os\.)?PathLike|Any|Literal|(collections\.abc\.)?Sequence|_Colour|str|bytes|bool|int|float|object|list|tuple|None",
    ),
    ("py:obj", r"os|sys"),
]

# The stubs' docstrings write code in single backticks.
default_role = "literal"

# Furo: a readable column of text beside the navigation on a laptop
# screen, the navigation folded away on a narrow one, and a dark mode.
html_theme = "furo"
html_title = "Vesmira"
html_show_copyright = False
html_static_path = ["_static"]
html_css_files = ["tables.css"]
