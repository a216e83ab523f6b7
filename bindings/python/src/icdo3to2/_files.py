"""convert_file: a registry file converted as the command line converts it."""

import collections.abc
import os

from . import _core

ConversionError = _core.ConversionError
ConversionError.__module__ = "icdo3to2"
ConversionError.__doc__ = ("A conversion that failed; the message is the command line's "
                           "sentence. Every file named is as it was.")

COUNTS = ("records_read", "records_written", "not_converted", "hand_review", "invalid_site",
          "invalid_histology", "invalid_behaviour")


class Report(collections.abc.Mapping):
    """The results report of a run: the seven counts by name, and the report's
    text (as the report file holds it) as str()."""

    def __init__(self, counts, text):
        self._counts = {name: counts[name] for name in COUNTS}
        self._text = text

    def __getitem__(self, name):
        return self._counts[name]

    def __iter__(self):
        return iter(self._counts)

    def __len__(self):
        return len(self._counts)

    def __str__(self):
        return self._text

    def __repr__(self):
        return f"Report({self._counts!r})"


def _file_name(name, value, required=False):
    if value is None and not required:
        return ""
    if not isinstance(value, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be a file name (str or os.PathLike), not "
                        f"{type(value).__name__}")
    text = os.fsdecode(os.fspath(value))
    if text == "":
        raise ValueError(f"{name} must name a file; it is empty")
    if text == "-":
        raise ValueError(f"{name} is \"-\": standard streams are for the command line; give a "
                         "file name")
    return text


def convert_file(input, output, *, format="auto", report=None, review=None, summary=None,
                 replace_icdo2=False, layout=None, threads=None):
    """Converts a registry file as `icdo3to2 convert` does.

    input, output: file names (str or os.PathLike); a name ending in .gz is
    written through gzip (registry formats), an input is unzipped when it is
    gzip. format: "auto" (found in the file), "fixed", "naaccr-xml",
    "naaccr-flat" or "csv". report, review, summary: the results report, the
    review list and the summary of the mappings applied, written when named.
    replace_icdo2: write the conversion's codes over ICD-O-2 codes a record of
    a registry format already holds. layout: for fixed-length records a dict
    of the command line's layout options with "_" for "-" (input_length,
    output_length, site_col, hist_col, beh_col, icdo2_hist_col, icdo2_beh_col,
    flags_col, id_col, id_length), or the name of a settings file (.cvt); for
    CSV, the CSV options (delimiter, site_field, hist_field, beh_field,
    icdo2_hist_field, icdo2_beh_field, flags_fields, id_field). A record
    layout means fixed-length records. threads: readers and compressors the
    run may use at once (None: one a processor).

    The files are replaced only when the run succeeded and are locked
    meanwhile. Returns the Report: a mapping of the seven counts whose str() is
    the report's text. Raises ConversionError with the command line's sentence
    when the run fails, and KeyboardInterrupt when Ctrl+C stops it; either way
    every file named is as it was.
    """
    input = _file_name("input", input, required=True)
    output = _file_name("output", output, required=True)
    report, review, summary = (_file_name(name, value) for name, value in
                               (("report", report), ("review", review), ("summary", summary)))
    if not isinstance(format, str):
        raise TypeError(f"format must be a str, such as \"csv\", not {type(format).__name__}")
    if not isinstance(replace_icdo2, bool):
        raise TypeError(f"replace_icdo2 must be True or False, not {replace_icdo2!r}")
    settings_file = ""
    if layout is not None and not isinstance(layout, collections.abc.Mapping):
        if not isinstance(layout, (str, bytes, os.PathLike)):
            raise TypeError("layout must be a dict of layout options or the name of a settings "
                            f"file (.cvt), not {type(layout).__name__}")
        settings_file = _file_name("layout", layout)
        layout = None
    elif layout is not None:
        layout = dict(layout)
    if threads is None:
        threads = 0
    elif isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads must be a whole number or None, not {threads!r}")
    elif not 1 <= threads <= 1024:
        raise ValueError(f"threads must be from 1 to 1024 (or None); it is {threads}")
    result = _core.convert_file(input, output, format, report, review, summary, replace_icdo2,
                                layout, settings_file, threads)
    return Report(result["counts"], result["text"])
