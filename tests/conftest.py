import os

import pytest

from helpers import ROOT


@pytest.fixture(scope="session", autouse=True)
def tested_build():
    """The sanitizer and Clang runs must test their own build, not the
    installed one (VESMIRA_EXPECT_BUILD names the folder it is in)."""
    expected = os.environ.get("VESMIRA_EXPECT_BUILD")
    if expected:
        import Vesmira
        assert os.path.abspath(Vesmira.__file__).startswith(os.path.join(ROOT, expected)), Vesmira.__file__
