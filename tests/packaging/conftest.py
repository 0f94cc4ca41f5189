"""The build under test, checked once: a build tree whose package is on PYTHONPATH."""
import pytest
import tavrin_anpr

from packaging_support import BUILD


@pytest.fixture(scope="session")
def build():
    assert (BUILD / "CMakeCache.txt").is_file(), (
        "the packaging tests need the package of a build tree on PYTHONPATH (<build>/python), "
        "not %s" % tavrin_anpr.__file__)
    return BUILD
