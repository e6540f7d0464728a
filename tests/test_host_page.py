"""The installer against the simulated host's own page."""

import os
import shutil
from html.parser import HTMLParser

from testkit.helpers import HOST_DIR, run_python


class StrategyOptions(HTMLParser):
    """Collects (value, text) of the options of the select named "strategy"."""

    def __init__(self):
        super().__init__()
        self.options, self._in_select, self._value, self._text = [], False, None, None

    def handle_starttag(self, tag, attrs):
        if tag == "select" and dict(attrs).get("name") == "strategy":
            self._in_select = True
        elif tag == "option" and self._in_select:
            self._value, self._text = dict(attrs).get("value"), ""

    def handle_data(self, data):
        if self._text is not None:
            self._text += data

    def handle_endtag(self, tag):
        if tag == "option" and self._text is not None:
            self.options.append((self._value, self._text.strip()))
            self._text = None
        elif tag == "select":
            self._in_select = False


def strategy_options(path):
    parser = StrategyOptions()
    parser.feed(path.read_text())
    parser.close()
    return parser.options


def test_installer_adds_vesmira_once_to_the_host_page(tmp_path):
    page = tmp_path / "index.html"
    shutil.copy(os.path.join(HOST_DIR, "index.html"), page)
    before = strategy_options(page)
    assert ("Quenthar", "Quenthar") in before and ("Vesmira", "Vesmira") not in before

    result = run_python(f"import sys\nsys._MEIPASS = {str(tmp_path)!r}\nimport Add_strategy_Vesmira\n")
    assert result.returncode == 0 and result.stdout == "", result.stdout + result.stderr

    after = strategy_options(page)
    assert after.count(("Vesmira", "Vesmira")) == 1
    quenthar = before.index(("Quenthar", "Quenthar"))
    assert after == before[: quenthar + 1] + [("Vesmira", "Vesmira")] + before[quenthar + 1 :]
