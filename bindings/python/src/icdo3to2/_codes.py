"""convert_codes: the program's conversion over whole columns of codes."""

import collections
import collections.abc

import numpy as np

from . import _core

try:
    import pandas as pd
except ImportError:  # NumPy alone: results come back as a dict of arrays
    pd = None

COLUMNS = ("histologyIcdO2", "behaviorIcdO2", "flags", "handReview", "invalidSite",
           "invalidHistology", "invalidBehavior")
# Columns of category codes; the others are booleans.
CATEGORY_COLUMNS = ("histologyIcdO2", "behaviorIcdO2", "flags")

Conversion = collections.namedtuple("Conversion", COLUMNS)
Conversion.__doc__ = "The conversion of one tumour's codes (see convert_codes)."
ExplainedConversion = collections.namedtuple("ExplainedConversion", COLUMNS + ("reasons",))
ExplainedConversion.__doc__ = "The conversion of one tumour's codes, with its reasons."

# Values that stand for a missing code, besides None and NaN.
_MISSING = (pd.NA,) if pd is not None else ()


class _Argument:
    """One argument as the C++ side reads it: `value` a str, a 1-D contiguous
    array (objects, "U" or "S" strings) or a pair (categories, codes)."""

    def __init__(self, name, given):
        self.name = name
        self.index = None  # a pandas Series' index
        self.rows = None   # None: a single code for every record
        if isinstance(given, str):
            self.value = given
            return
        if isinstance(given, (bytes, bytearray)):
            raise TypeError(f"{name} must be a str or a sequence of str, not bytes")
        if pd is not None and isinstance(given, pd.Series):
            self.index = given.index
            given = given.array
        elif pd is not None and isinstance(given, pd.Index):
            given = given.array
        if pd is not None and isinstance(given, pd.Categorical):
            codes = np.ascontiguousarray(given.codes)
            self.value = (np.asarray(given.categories, dtype=object), codes)
            self.rows = len(codes)
            return
        if pd is not None and isinstance(given, pd.api.extensions.ExtensionArray):
            if not pd.api.types.is_string_dtype(given.dtype) and given.dtype != object:
                raise TypeError(f"{name} must hold codes as text (str), not {given.dtype}; "
                                "read the codes as text (e.g. dtype=str)")
            given = given.to_numpy(dtype=object)
        elif not isinstance(given, np.ndarray):
            if not isinstance(given, (collections.abc.Sequence, collections.abc.Set)):
                raise TypeError(f"{name} must be a str, a sequence of str, a NumPy array or a "
                                f"pandas Series, not {type(given).__name__}")
            items = list(given)
            given = np.empty(len(items), dtype=object)
            given[:] = items
        if given.ndim != 1:
            raise ValueError(f"{name} must be one-dimensional; it has {given.ndim} dimensions")
        if given.dtype.kind not in "OUS":
            raise TypeError(f"{name} must hold codes as text (str), not {given.dtype}; "
                            "read the codes as text (e.g. dtype=str)")
        if not given.dtype.isnative:
            given = given.astype(given.dtype.newbyteorder("="))
        self.value = np.ascontiguousarray(given)
        self.rows = len(given)


def _rows(arguments):
    """The number of records, and the index of the result (a Series' index)."""
    sized = [a for a in arguments if a.rows is not None]
    rows = sized[0].rows if sized else 1
    for a in sized[1:]:
        if a.rows != rows:
            raise ValueError(f"{sized[0].name} has {rows} codes but {a.name} has {a.rows}; "
                             "give columns of one length (or a single code)")
    indexed = [a for a in arguments if a.index is not None]
    for a in indexed[1:]:
        if not a.index.equals(indexed[0].index):
            raise ValueError(f"{indexed[0].name} and {a.name} are Series with different "
                             "indexes; align them first (their records would be paired by "
                             "position)")
    return rows, indexed[0].index if indexed else None


def _strings(codes, categories):
    """A column of category codes as an object array (None for -1)."""
    texts = np.empty(len(categories) + 1, dtype=object)
    texts[:-1] = categories
    return texts[codes]


def convert_codes(site, histology, behaviour=None, explain=False):
    """Converts ICD-O-3 codes to ICD-O-2 with the program's own conversion.

    site, histology, behaviour: a str, a sequence of str, a NumPy array of
    strings or a pandas Series each (one may be a single str that applies to
    every record). Codes are read as the command line's `code` command reads
    them: "C18.1" as "C181", blanks around a code ignored, and with behaviour
    None the histology may hold "8240/1". Missing values (None, NaN,
    pandas.NA) are empty codes, hence invalid.

    Returns a pandas.DataFrame (without pandas: a dict of NumPy arrays) in the
    input's order and with a Series' index, with the columns histologyIcdO2
    and behaviorIcdO2 (missing where the record is not converted), flags (the
    four "0"/"1" characters: hand review, invalid site, invalid histology,
    invalid behaviour) and the four booleans handReview, invalidSite,
    invalidHistology and invalidBehavior; explain=True adds reasons, the
    review list's words for the rules that acted and each invalid code ("" when
    there are none). The three code columns are categoricals whose categories
    are every code the conversion can write. For three single strings the
    result is one Conversion (or ExplainedConversion) named tuple.
    """
    if not isinstance(explain, (bool, np.bool_)):
        raise TypeError(f"explain must be True or False, not {explain!r}")
    explain = bool(explain)
    arguments = [_Argument("site", site), _Argument("histology", histology)]
    if behaviour is not None:
        arguments.append(_Argument("behaviour", behaviour))
    single = all(a.rows is None for a in arguments)
    rows, index = _rows(arguments)
    parts = _core.convert_codes(arguments[0].value, arguments[1].value,
                                arguments[2].value if behaviour is not None else None,
                                rows, explain, _MISSING)
    if single:
        row = []
        for name in COLUMNS + (("reasons",) if explain else ()):
            part = parts[name]
            if isinstance(part, tuple):
                code = int(part[0][0])
                row.append(part[1][code] if code >= 0 else None)
            else:
                row.append(bool(part[0]))
        return (ExplainedConversion if explain else Conversion)(*row)
    columns = {}
    for name in COLUMNS:
        part = parts[name]
        if name not in CATEGORY_COLUMNS:
            columns[name] = part
        elif pd is not None:
            columns[name] = pd.Categorical.from_codes(
                part[0], categories=pd.Index(part[1], dtype=object))
        else:
            columns[name] = _strings(*part)
    if explain:
        columns["reasons"] = _strings(*parts["reasons"])
    if pd is None:
        return columns
    return pd.DataFrame(columns, index=index if index is not None else pd.RangeIndex(rows),
                        copy=False)
