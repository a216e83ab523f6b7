"""10 million tumours of the samples' wide code mix through icdo3to2.convert_codes,
against a plain dictionary lookup of the same results.

Usage: python3 bench/convert_codes.py [RECORDS]   (run by bench/bindings.sh)
Prints one line per subject: its name and the best of three wall-clock times.
"""

import io
import os
import re
import sys
import time

import numpy as np
import pandas as pd

import icdo3to2

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def weighted_codes():
    with open(os.path.join(ROOT, "samples", "weighted-codes.sh"), encoding="utf-8") as f:
        mix = re.search(r'weighted_codes="(.*?)"', f.read(), re.S).group(1).replace("\\\n", "")
    return [(t[0:4], t[5:9], t[10:11]) for t in mix.split("|")]


def best(run, times=3):
    seconds = []
    for _ in range(times):
        start = time.perf_counter()
        run()
        seconds.append(time.perf_counter() - start)
    return min(seconds)


def main():
    records = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    triples = weighted_codes()
    pick = np.random.default_rng(2026).integers(0, len(triples), records)
    # Through read_csv, as a registry's data frame is made: one str object a
    # cell, as in real data.
    lines = np.array(["%s,%s,%s" % t for t in triples], dtype=object)[pick]
    text = "primarySite,histologicTypeIcdO3,behaviorCodeIcdO3\n" + "\n".join(lines)
    frame = pd.read_csv(io.StringIO(text), dtype=str, keep_default_na=False)
    del lines, text
    site, histology, behaviour = (frame.primarySite, frame.histologicTypeIcdO3,
                                  frame.behaviorCodeIcdO3)

    print(f"records {records}, processors {len(os.sched_getaffinity(0))}")
    print("convert_codes %.3f s" % best(lambda: icdo3to2.convert_codes(site, histology, behaviour)))
    print("convert_codes explain=True %.3f s" % best(
        lambda: icdo3to2.convert_codes(site, histology, behaviour, explain=True)))

    # The baseline: each distinct triple's result, looked up record by record.
    table = {t: tuple(icdo3to2.convert_codes(*t)) for t in set(triples)}

    def lookup():
        rows = [table[t] for t in zip(site.to_numpy(), histology.to_numpy(), behaviour.to_numpy())]
        return pd.DataFrame(rows, columns=icdo3to2.Conversion._fields, index=frame.index)

    def lookup_only():
        return [table[t] for t in zip(site.to_numpy(), histology.to_numpy(), behaviour.to_numpy())]

    print("dict lookup, loop only %.3f s" % best(lookup_only))
    print("dict lookup into a DataFrame %.3f s" % best(lookup, times=1))


if __name__ == "__main__":
    main()
