"""convert_codes against the command line's `code` command, and its arguments."""

import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import icdo3to2

BOOLEANS = ["handReview", "invalidSite", "invalidHistology", "invalidBehavior"]


def expected(row):
    """What convert_codes gives for one row of the code table."""
    histology, behaviour, flags = row[3].split(" ")
    converted = histology != "9999"
    return {
        "histologyIcdO2": histology if converted else None,
        "behaviorIcdO2": behaviour if converted else None,
        "flags": flags,
        **{name: flags[k] == "1" for k, name in enumerate(BOOLEANS)},
        "reasons": row[4],
    }


def records(frame):
    """The frame's rows as plain dicts (missing codes as None)."""
    plain = frame.astype(object).where(frame.notna(), None)
    return plain.to_dict("records")


def test_every_histology_and_behaviour_as_the_code_command(code_table):
    frame = pd.DataFrame(code_table, columns=["site", "histology", "behaviour", "code", "reasons"])
    result = icdo3to2.convert_codes(frame.site, frame.histology, frame.behaviour, explain=True)
    got = records(result)
    mismatches = [(row[:3], got[k], expected(row)) for k, row in enumerate(code_table)
                  if got[k] != expected(row)]
    assert mismatches == []


def test_histology_with_behaviour_after_a_slash(code_table):
    rows = code_table[::7]
    result = icdo3to2.convert_codes([r[0] for r in rows], [f"{r[1]}/{r[2]}" for r in rows],
                                    explain=True)
    assert records(result) == [expected(r) for r in rows]


def test_a_large_input_split_over_threads_keeps_every_record_in_place(code_table):
    # Several threads' worth of records, with missing values and non-ASCII
    # texts (more in a row than a batch copies, so some are read later with
    # the GIL) spread among them.
    tiled = code_table * 12
    site = np.array([r[0] for r in tiled], dtype=object)
    histology = np.array([r[1] for r in tiled], dtype=object)
    behaviour = np.array([r[2] for r in tiled], dtype=object)
    want = [expected(r) for r in tiled]
    odd = {"site": "C18\u00b71", "histology": "8\u00e940", "behaviour": "\u2163"}
    for at in range(1000, len(tiled), 50_000):
        for k in range(at, at + 700):
            column = ("site", "histology", "behaviour")[k % 3]
            {"site": site, "histology": histology, "behaviour": behaviour}[column][k] = odd[column]
            want[k] = None
        site[at + 800], histology[at + 801], behaviour[at + 802] = None, np.nan, pd.NA
        for k in (at + 800, at + 801, at + 802):
            want[k] = None
    result = records(icdo3to2.convert_codes(site, histology, behaviour, explain=True))
    for k, row in enumerate(want):
        if row is None:  # an invalid code: as its own single conversion
            texts = [v if isinstance(v, str) else "" for v in (site[k], histology[k], behaviour[k])]
            row = icdo3to2.convert_codes(*texts, explain=True)._asdict()
            assert row["flags"] != "0000"
        assert result[k] == row, k
    assert "invalid site: C18\u00b71 is not" in result[1002]["reasons"]


@pytest.mark.parametrize("site, histology, behaviour, same_as", [
    ("C18.1", "8240", "1", ("C181", "8240", "1")),
    (" C181 ", "\t8240 ", " 1", ("C181", "8240", "1")),
    ("c181", "8240", "1", ("c181", "8240", "1")),
    ("C181", " 8240 / 1 ", None, ("C181", "8240", "1")),
    ("C181", "8240/12", None, ("C181", "8240", "12")),
    ("C181", "8240", None, ("C181", "8240", "")),
    ("C1811", "8240", "1", ("C1811", "8240", "1")),
    ("", "", "", ("", "", "")),
    (None, None, None, ("", "", "")),
    (np.nan, pd.NA, None, ("", "", "")),
])
def test_codes_are_read_as_the_code_command_reads_them(cli, site, histology, behaviour, same_as):
    got = records(icdo3to2.convert_codes([site], [histology],
                                         [behaviour] if behaviour is not None else None,
                                         explain=True))[0]
    answer = subprocess.run([cli, "code", *same_as, "--explain"], capture_output=True, text=True,
                            check=True).stdout.splitlines()
    reasons = [line for line in answer[1:] if line != "no flags set: converted without remarks"]
    assert got == expected(list(same_as) + [answer[0], "; ".join(reasons)])


def test_every_kind_of_column_gives_the_same_result():
    site = ["C181", "C180", "C18.1", "C999", None, "C340"]
    histology = ["8240", "8240", "8245", "8140", "8140", "9133"]
    behaviour = ["1", "1", "1", "3", "3", "3"]
    want = icdo3to2.convert_codes(site, histology, behaviour, explain=True)
    text = [s if s is not None else "" for s in site]
    forms = [
        (tuple(site), tuple(histology), tuple(behaviour)),
        (np.array(site, dtype=object), np.array(histology, dtype=object), np.array(behaviour)),
        (np.array(text), np.array(histology, dtype="S"), np.array(behaviour, dtype=">U1")),
        (pd.Series(site), pd.Series(histology, dtype="string"), pd.Series(behaviour,
                                                                          dtype="category")),
        (pd.Categorical(site), pd.Index(histology), pd.array(behaviour, dtype="string")),
    ]
    for form in forms:
        pd.testing.assert_frame_equal(icdo3to2.convert_codes(*form, explain=True), want)
    # One code for every record.
    single = icdo3to2.convert_codes(site, "8240", "1")
    pd.testing.assert_frame_equal(single, icdo3to2.convert_codes(site, ["8240"] * 6, ["1"] * 6))


def test_the_result_has_the_input_order_and_index_and_fixed_categories():
    index = pd.Index([30, 10, 20], name="tumour")
    result = icdo3to2.convert_codes(pd.Series(["C181", "C180", "D000"], index=index),
                                    "8240", pd.Series(["1", "1", "1"], index=index))
    assert result.index.equals(index)
    assert list(result.columns) == ["histologyIcdO2", "behaviorIcdO2", "flags"] + BOOLEANS
    assert [r["histologyIcdO2"] for r in records(result)] == ["8240", "8241", None]
    assert result.invalidSite.dtype == bool
    # Every call has the same categories, so partitions concatenate as they are.
    other = icdo3to2.convert_codes(["C509"], ["8500"], ["3"])
    for column in ("histologyIcdO2", "behaviorIcdO2", "flags"):
        assert list(result[column].cat.categories) == list(other[column].cat.categories)
    assert pd.concat([result, other]).histologyIcdO2.dtype == "category"
    empty = icdo3to2.convert_codes([], [], [])
    assert len(empty) == 0 and list(empty.columns) == list(result.columns)


def test_three_single_strings_give_one_named_tuple():
    assert icdo3to2.convert_codes("C181", "8240", "1") == icdo3to2.Conversion(
        "8240", "1", "1000", True, False, False, False)
    one = icdo3to2.convert_codes("C18.1", "9999/3", explain=True)
    assert isinstance(one, icdo3to2.ExplainedConversion)
    assert (one.histologyIcdO2, one.behaviorIcdO2, one.flags) == (None, None, "0010")
    assert one.reasons == "invalid histology: 9999 has no ICD-O-2 equivalent"
    # Beside a behaviour, a histology with a slash is no histology code.
    assert icdo3to2.convert_codes("C181", "8240/1", "1").flags == "0010"


@pytest.mark.parametrize("arguments, error, words", [
    ((["C181", "C180"], ["8240"] * 3, "1"), ValueError, "site has 2 codes but histology has 3"),
    ((pd.Series(["C181"], index=[1]), pd.Series(["8240"], index=[2]), "1"), ValueError,
     "site and histology are Series with different indexes"),
    ((["C181"], np.array([8240]), "1"), TypeError, "histology must hold codes as text"),
    ((["C181"], pd.Series([8240]), "1"), TypeError, "histology must hold codes as text"),
    ((["C181"], ["8240"], [1]), TypeError, "behaviour must hold codes as text (str); element 0"),
    ((["C181"], ["8240"], b"1"), TypeError, "behaviour must be a str or a sequence of str"),
    ((42, ["8240"], "1"), TypeError, "site must be a str, a sequence of str"),
    ((np.array([["C181"]]), ["8240"], "1"), ValueError, "site must be one-dimensional"),
    ((pd.Categorical([1]), ["8240"], "1"), TypeError, "site must hold codes as text"),
])
def test_bad_arguments_name_the_argument(arguments, error, words):
    with pytest.raises(error) as raised:
        icdo3to2.convert_codes(*arguments)
    assert words in str(raised.value)


def test_without_pandas_the_result_is_a_dict_of_arrays():
    script = (
        "import sys; sys.modules['pandas'] = None\n"
        "import numpy as np, icdo3to2\n"
        "r = icdo3to2.convert_codes(np.array(['C181', 'C180', 'D000']), '8240', '1', explain=True)\n"
        "print(sorted(r), list(r['histologyIcdO2']), r['handReview'].dtype, list(r['flags']))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         check=True).stdout
    assert out.strip() == (
        "['behaviorIcdO2', 'flags', 'handReview', 'histologyIcdO2', 'invalidBehavior', "
        "'invalidHistology', 'invalidSite', 'reasons'] ['8240', '8241', None] bool "
        "['1000', '0000', '0100']")


def test_the_version_is_the_programs(cli):
    out = subprocess.run([cli, "--version"], capture_output=True, text=True, check=True).stdout
    assert icdo3to2.__version__ in out.split()
