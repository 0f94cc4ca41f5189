"""pytest plugin of the test command (scripts/test.sh): a skipped test fails the run.

scripts/setup.sh installs every package the tests need, so a skip means that something is
missing or broken, and the run must not look green because of it."""
import pytest


def _skipped(config):
    reporter = config.pluginmanager.get_plugin("terminalreporter")
    return reporter.stats.get("skipped", []) if reporter else []


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session):
    if _skipped(session.config) and session.exitstatus == pytest.ExitCode.OK:
        session.exitstatus = pytest.ExitCode.TESTS_FAILED


def pytest_terminal_summary(terminalreporter, config):
    skipped = _skipped(config)
    if skipped:
        terminalreporter.write_line("%d test(s) skipped, which fails the test command: it runs "
                                    "every test (the reasons follow)" % len(skipped),
                                    red=True, bold=True)
