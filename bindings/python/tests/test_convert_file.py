"""convert_file against the command line on the bundled samples, its errors and Ctrl+C."""

import os
import signal
import subprocess
import threading

import pytest

import icdo3to2

FIXED_LAYOUT = dict(input_length=40, output_length=49, site_col=21, hist_col=25, beh_col=29,
                    icdo2_hist_col=41, icdo2_beh_col=45, flags_col=46)

# Each sample: the command line's arguments and convert_file's, beside
# input, output, report, review and summary (all in the test's folder but
# the input).
SAMPLES = {
    "fixed with a settings file": (
        "sample.txt", "out.txt", ["--settings", "{samples}/sample.cvt"],
        dict(layout="{samples}/sample.cvt")),
    "fixed with a layout and identifiers": (
        "sample.txt", "out.txt",
        ["--input-length", "40", "--output-length", "49", "--site-col", "21", "--hist-col", "25",
         "--beh-col", "29", "--icdo2-hist-col", "41", "--icdo2-beh-col", "45", "--flags-col",
         "46", "--id-col", "1", "--id-length", "8"],
        dict(layout=dict(FIXED_LAYOUT, id_col=1, id_length=8))),
    "csv": ("sample.csv", "out.csv", ["--format", "csv", "--id-field", "patientIdNumber"],
            dict(format="csv", layout=dict(id_field="patientIdNumber"))),
    "csv found, flag fields, replacing": (
        "sample.csv", "out.csv", ["--flags-fields", "--replace-icdo2"],
        dict(layout=dict(flags_fields=True), replace_icdo2=True)),
    "naaccr flat, gzip": ("sample-naaccr.txt.gz", "out.txt.gz", ["--format", "naaccr-flat"],
                          dict(format="naaccr-flat")),
    "naaccr xml found": ("sample.xml", "out.xml", [], {}),
}


def fill(value, samples):
    if isinstance(value, str):
        return value.format(samples=samples)
    if isinstance(value, dict):
        return {k: fill(v, samples) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [fill(v, samples) for v in value]
    return value


@pytest.mark.parametrize("name", SAMPLES)
def test_the_samples_as_the_command_line_converts_them(name, cli, samples, tmp_path):
    input_name, output, options, arguments = fill(SAMPLES[name], samples)
    source = os.path.join(samples, input_name)
    for side in ("cli", "py"):
        (tmp_path / side).mkdir()
    files = ["output", "report", "review", "summary"]
    names = {side: {f: str(tmp_path / side / (output if f == "output" else f + ".txt"))
                    for f in files} for side in ("cli", "py")}
    subprocess.run([cli, "convert", "--quiet", "--input", source, "--output",
                    names["cli"]["output"], "--report", names["cli"]["report"], "--review",
                    names["cli"]["review"], "--summary", names["cli"]["summary"], *options],
                   check=True)
    report = icdo3to2.convert_file(source, names["py"]["output"], report=names["py"]["report"],
                                   review=names["py"]["review"], summary=names["py"]["summary"],
                                   **arguments)
    for f in files:
        with open(names["cli"][f], "rb") as a, open(names["py"][f], "rb") as b:
            assert a.read() == b.read(), f
    with open(names["py"]["report"], "rb") as f:
        assert str(report).encode() == f.read()
    assert list(report) == list(icdo3to2._files.COUNTS)
    assert report["records_read"] == report["records_written"] > 0


def test_a_run_without_a_report_file_gives_the_counts(samples, tmp_path):
    report = icdo3to2.convert_file(os.path.join(samples, "sample.csv"), tmp_path / "out.csv")
    assert dict(report) == {"records_read": 300, "records_written": 300, "not_converted": 60,
                            "hand_review": 51, "invalid_site": 21, "invalid_histology": 29,
                            "invalid_behaviour": 22}
    assert sorted(os.listdir(tmp_path)) == ["out.csv"]


def test_a_failed_run_leaves_every_file_as_it_was(tmp_path):
    source = tmp_path / "in.csv"
    source.write_bytes(b"primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\r\n"
                       b"C181,8240,1\r\nC180,8140\r\n")
    output, report = tmp_path / "out.csv", tmp_path / "report.txt"
    output.write_bytes(b"before")
    with pytest.raises(icdo3to2.ConversionError) as raised:
        icdo3to2.convert_file(source, output, report=report)
    assert isinstance(raised.value, ValueError)
    assert "has 2 fields where the header has 3" in str(raised.value)
    assert output.read_bytes() == b"before"
    assert sorted(os.listdir(tmp_path)) == ["in.csv", "out.csv"]


@pytest.mark.parametrize("arguments, error, words", [
    (dict(layout=dict(FIXED_LAYOUT, site_col=39)), icdo3to2.ConversionError,
     "layout['site_col'] is 39; it must be from 1 to 37 so that its 4 characters lie within "
     "the input record of 40 bytes"),
    (dict(layout=dict(FIXED_LAYOUT, input_length=0)), icdo3to2.ConversionError,
     "layout['input_length'] is 0; it must be at least 1"),
    (dict(layout=dict(FIXED_LAYOUT, id_col=1, id_length=8)), icdo3to2.ConversionError,
     "layout['id_col'] names the record identifier of the review list: give review too"),
    (dict(layout=dict(FIXED_LAYOUT), replace_icdo2=True), icdo3to2.ConversionError,
     "replace_icdo2 is for the formats naaccr-xml, naaccr-flat and csv"),
    (dict(format="csv", layout=dict(hist_field="primarySite")), icdo3to2.ConversionError,
     "layout['site_field'] and layout['hist_field'] both name the field \"primarySite\""),
    (dict(format="csv", layout=dict(site_field="")), icdo3to2.ConversionError,
     "layout['site_field'] needs a field name"),
    (dict(layout=dict(site_col=21)), ValueError, "layout lacks input_length, output_length"),
    (dict(layout=dict(FIXED_LAYOUT, site_col="21")), TypeError,
     "layout['site_col'] must be a whole number, not str '21'"),
    (dict(layout=dict(FIXED_LAYOUT, id_col=1)), ValueError,
     "layout['id_col'] and layout['id_length'] go together"),
    (dict(layout=dict(sitecol=21)), ValueError, "layout has no entry \"sitecol\""),
    (dict(format="csv", layout=dict(FIXED_LAYOUT)), ValueError,
     "layout['input_length'] is for fixed-length records (format \"fixed\"), not format \"csv\""),
    (dict(format="naaccr-xml", layout=dict(delimiter=";")), ValueError,
     "layout['delimiter'] is for CSV"),
    (dict(layout=dict(delimiter="|")), ValueError, "which is not a delimiter: choose TAB, ; or ,"),
    (dict(format="fixed"), ValueError, "format \"fixed\" needs layout"),
    (dict(format="xml"), ValueError, "format \"xml\" is not a format: choose auto, fixed"),
    (dict(format="naaccr-xml"), icdo3to2.ConversionError, "looks like CSV, not NAACCR XML"),
    (dict(threads=0), ValueError, "threads must be from 1 to 1024"),
    (dict(report="-"), ValueError, "report is \"-\": standard streams are for the command line"),
    (dict(review=3), TypeError, "review must be a file name"),
    (dict(layout=3), TypeError, "layout must be a dict of layout options or the name of"),
    (dict(layout="missing.cvt"), icdo3to2.ConversionError,
     "Cannot read settings file \"missing.cvt\""),
])
def test_problems_are_said_in_the_arguments_words(samples, tmp_path, arguments, error, words):
    source = os.path.join(samples, "sample.csv" if "format" in arguments or "threads" in arguments
                          or "report" in arguments else "sample.txt")
    with pytest.raises(error) as raised:
        icdo3to2.convert_file(source, tmp_path / "out", **arguments)
    assert words in str(raised.value)
    assert os.listdir(tmp_path) == []


def test_the_file_written_over_is_refused(samples, tmp_path):
    source = tmp_path / "sample.csv"
    source.write_bytes(open(os.path.join(samples, "sample.csv"), "rb").read())
    with pytest.raises(icdo3to2.ConversionError) as raised:
        icdo3to2.convert_file(source, tmp_path / "out.csv", report=source)
    assert "choose another name" in str(raised.value)


def test_ctrl_c_stops_the_run_and_leaves_every_file_as_it_was(tmp_path):
    # The input is a pipe fed here, so the run is still reading when the
    # interrupt comes; the writer goes on until the run has closed it.
    fifo = tmp_path / "in.txt"
    os.mkfifo(fifo)
    output, report = tmp_path / "out.txt", tmp_path / "report.txt"
    output.write_bytes(b"before")
    line = b"00000001" + b" " * 12 + b"C1818240" + b"1" + b" " * 11 + b"\r\n"
    block = line * 25_000

    def feed():
        with open(fifo, "wb") as f:
            try:
                for k in range(2000):
                    f.write(block)
                    f.flush()
                    if k == 4:
                        os.kill(os.getpid(), signal.SIGINT)
            except BrokenPipeError:
                pass

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            icdo3to2.convert_file(fifo, output, report=report, layout=FIXED_LAYOUT)
    finally:
        writer.join()
    assert output.read_bytes() == b"before"
    assert sorted(os.listdir(tmp_path)) == ["in.txt", "out.txt"]
