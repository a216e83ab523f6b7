"""What the tests compare with: the command line's own answers.

scripts/test-bindings.sh sets ICDO3TO2_CLI (the built command line),
ICDO3TO2_CODE_TABLE (bindings/code-table.sh's table of `code` answers) and
ICDO3TO2_SAMPLES (the project's samples/). Without them the tests that need
them are skipped, unless ICDO3TO2_REQUIRE_ALL is set (as in CI).
"""

import csv
import os

import pytest


def _given(name):
    value = os.environ.get(name)
    if not value:
        if os.environ.get("ICDO3TO2_REQUIRE_ALL"):
            pytest.fail(f"{name} is not set")
        pytest.skip(f"{name} is not set (scripts/test-bindings.sh sets it)")
    return value


@pytest.fixture(scope="session")
def cli():
    return _given("ICDO3TO2_CLI")


@pytest.fixture(scope="session")
def samples():
    return _given("ICDO3TO2_SAMPLES")


@pytest.fixture(scope="session")
def code_table():
    """The table's rows: site, histology, behaviour, "HHHH B FFFF", reasons."""
    with open(_given("ICDO3TO2_CODE_TABLE"), encoding="utf-8", newline="") as f:
        return [row + [""] * (5 - len(row)) for row in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE)]
