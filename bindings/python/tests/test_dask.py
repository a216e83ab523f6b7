"""convert_codes over a Dask data frame's partitions, on a local cluster of two workers."""

import pandas as pd
import pytest

import icdo3to2

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")


def convert(partition):
    return icdo3to2.convert_codes(partition.primarySite, partition.histologicTypeIcdO3,
                                  partition.behaviorCodeIcdO3)


def test_map_partitions_on_two_workers_gives_what_one_call_gives():
    codes = [("C181", "8240", "1"), ("C180", "8240", "1"), ("C340", "9133", "3"),
             ("C509", "8500", "3"), ("D999", "7000", "5"), ("C18.1", "8245", "1")]
    frame = pd.DataFrame(codes * 500, columns=["primarySite", "histologicTypeIcdO3",
                                               "behaviorCodeIcdO3"])
    frame.index = frame.index * 3  # an index of its own, kept through the partitions
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, host="127.0.0.1",
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        data = dd.from_pandas(frame, npartitions=6)
        result = data.map_partitions(convert, meta=icdo3to2.convert_codes([], [], []))
        got = result.compute()
    pd.testing.assert_frame_equal(got, convert(frame))
