// The gzip writer that compresses on worker threads: its stretches join into
// one gzip member that zlib and gzip read as what was written, whatever the
// stretch boundaries cut (a UTF-8 character included) and whatever the size
// (none, one byte, exactly a stretch); the bytes depend on the data, never
// on the threads; with one thread a run writes today's bytes; failures reach
// the caller and never hang the writer.
#include "batch/streams/ParallelGzip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "batch/streams/GzipStreams.h"
#include "tests/batch/TestStreams.h"
#include "tests/testutil.h"
#include "zd/ICDException.h"

using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

// Small stretches, so that a few kilobytes cross many boundaries.
constexpr size_t kStretch = 1000;

// Text of `size` bytes with characters of one to four bytes in UTF-8, so
// that stretches of 1000 bytes end inside some of them.
std::string Utf8Text(size_t size) {
  static const char* const kWords[] = {"Tumor ", "é ", "Müller ", "€ ", "😀 ", "C181\r\n",
                                       "8240/1 "};
  std::string text;
  uint32_t x = 7;
  while (text.size() < size) {
    x = x * 1103515245 + 12345;
    text += kWords[(x >> 16) % 7];
  }
  text.resize(size);
  return text;
}

struct Zipping {
  int threads = 2;
  bool flush_each_write = false;
  size_t piece = 777;  // bytes a Write()
  size_t stretch = kStretch;
};

std::string Zipped(const std::string& data, const Zipping& how) {
  StringOutput out;
  {
    TParallelGzipOutputStream gzip(out, how.flush_each_write, how.threads, {how.stretch});
    for (size_t at = 0; at < data.size(); at += how.piece) {
      gzip.Write(data.data() + at, std::min(how.piece, data.size() - at));
    }
    gzip.Close();
  }
  EXPECT_TRUE(out.closed_);
  return out.data_;
}

std::string SingleZipped(const std::string& data, size_t piece = 777) {
  StringOutput out;
  TGzipOutputStream gzip(out, false);
  for (size_t at = 0; at < data.size(); at += piece) {
    gzip.Write(data.data() + at, std::min(piece, data.size() - at));
  }
  gzip.Close();
  return out.data_;
}

// Read back by zlib, as the registry formats read it.
std::string Unzipped(const std::string& zipped) {
  TGzipInputStream in(std::make_unique<StringInput>(zipped, 4096), "input file \"x.gz\"", false);
  std::string data;
  char buffer[3000];
  while (size_t got = in.Read(buffer, sizeof buffer)) data.append(buffer, got);
  return data;
}

#ifndef _WIN32
// Read back by gzip: `gzip -t` accepts it and `gzip -dc` gives `data`.
void ExpectGzipReads(const std::string& zipped, const std::string& data,
                     const testutil::TempDir& dir) {
  testutil::WriteFile(dir.File("z.gz"), zipped);
  const std::string command = "gzip -t '" + dir.File("z.gz") + "' && gzip -dc '" +
                              dir.File("z.gz") + "' >'" + dir.File("z") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << "gzip refused it";
  EXPECT_TRUE(testutil::ReadFile(dir.File("z")) == data) << "gzip unzipped other bytes";
}
#endif

// The sizes where stretches begin and end.
const struct {
  const char* name;
  size_t size;
} kSizes[] = {
    {"empty", 0},
    {"one byte", 1},
    {"a byte short of a stretch", kStretch - 1},
    {"exactly a stretch", kStretch},
    {"a stretch and a byte", kStretch + 1},
    {"exactly three stretches", 3 * kStretch},
    {"many stretches", 100 * kStretch + 123},
};

TEST(ParallelGzipTest, StretchesJoinIntoOneMemberZlibReads) {
  for (const auto& size : kSizes) {
    const std::string data = Utf8Text(size.size);
    for (int threads : {1, 2, 5}) {
      for (bool flush : {false, true}) {
        for (size_t piece : {size_t{1}, size_t{777}, kStretch, size_t{1} << 20}) {
          if (piece == 1 && size.size > kStretch + 1) continue;
          SCOPED_TRACE(std::string(size.name) + ", " + std::to_string(threads) + " threads, " +
                       (flush ? "flushed at each write, " : "") + "writes of " +
                       std::to_string(piece));
          const std::string zipped = Zipped(data, {threads, flush, piece});
          EXPECT_EQ(zipped.substr(0, 10), SingleZipped("").substr(0, 10))
              << "the header of the single-threaded writer";
          EXPECT_TRUE(Unzipped(zipped) == data);
        }
      }
    }
  }
}

TEST(ParallelGzipTest, StretchesJoinIntoOneMemberGzipReads) {
#ifdef _WIN32
  GTEST_SKIP() << "no gzip under wine";
#else
  if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is missing";
  testutil::TempDir dir;
  for (const auto& size : kSizes) {
    SCOPED_TRACE(size.name);
    const std::string data = Utf8Text(size.size);
    ExpectGzipReads(Zipped(data, {}), data, dir);
    ExpectGzipReads(Zipped(data, {3, true, 333}), data, dir);
  }
#endif
}

// A CRC joined wrongly, or a stretch lost or doubled, is found by the reader.
TEST(ParallelGzipTest, TheTrailerChecksTheWholeData) {
  const std::string data = Utf8Text(20 * kStretch);
  std::string zipped = Zipped(data, {});
  zipped[zipped.size() - 6] ^= 1;
  EXPECT_THROW(Unzipped(zipped), ICDException);
}

TEST(ParallelGzipTest, TheBytesDependOnTheDataNotOnTheThreads) {
  const std::string data = Utf8Text(200 * kStretch + 5);
  const std::string once = Zipped(data, {2, false, 777});
  for (int threads : {1, 2, 3, 8}) {
    for (size_t piece : {size_t{1000}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, writes of " + std::to_string(piece));
      EXPECT_TRUE(Zipped(data, {threads, false, piece}) == once);
    }
  }
}

// The stretches' dictionaries keep the ratio of one stream: 1 MiB stretches
// of registry-like text lose well under a percent.
TEST(ParallelGzipTest, RatioStaysNearOneStreams) {
  const std::string data = Utf8Text(size_t{4} << 20);
  const double single = static_cast<double>(SingleZipped(data, 1 << 20).size());
  const double stretched = static_cast<double>(Zipped(data, {4, false, 1 << 20, 1 << 20}).size());
  EXPECT_LT(stretched, single * 1.005);
  EXPECT_TRUE(Unzipped(Zipped(data, {4, false, 1 << 20, 1 << 20})) == data);
}

// With flush_each_write, what the output got after each write unzips to
// everything written so far, as a pipe's reader needs.
TEST(ParallelGzipTest, FlushedWritesUnzipAsTheyGo) {
  StringOutput out;
  TParallelGzipOutputStream gzip(out, true, 3, {kStretch});
  std::string written;
  for (size_t piece : {size_t{10}, 5 * kStretch + 3, kStretch, size_t{1}}) {
    const std::string more = Utf8Text(written.size() + piece).substr(written.size());
    gzip.Write(more.data(), more.size());
    written += more;
    TGzipInputStream in(std::make_unique<StringInput>(out.data_), "input file \"x.gz\"", false);
    std::string got;
    char buffer[4096];
    try {
      while (size_t n = in.Read(buffer, sizeof buffer)) got.append(buffer, n);
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), ::testing::HasSubstr("cut short")) << "not ended yet";
    }
    EXPECT_TRUE(got == written) << "after " << written.size() << " bytes";
  }
}

// The run's writers: one thread writes what the single-threaded writer
// writes, byte for byte; more threads the stretched member.
TEST(ParallelGzipTest, RunWritersWithOneThreadWriteTodaysBytes) {
  const std::string data = Utf8Text(size_t{3} << 20);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    StringOutput out;
    {
      TGzipWriters writers(threads);
      TOutputStream& gzip = writers.Over(out, true, false);
      gzip.Write(data.data(), data.size());
      gzip.Close();
    }
    if (threads == 1) {
      EXPECT_TRUE(out.data_ == SingleZipped(data, data.size()));
    } else {
      EXPECT_TRUE(out.data_ == Zipped(data, {threads, false, data.size(), size_t{1} << 20}));
    }
  }
  StringOutput plain;
  TGzipWriters writers(0);
  EXPECT_EQ(&writers.Over(plain, false, false), &plain) << "not zipped";
}

// The output's failure reaches the writer's caller with its own message, at
// a Write() or at Close(), and again at every later call; the destructor
// returns with stretches still in flight.
TEST(ParallelGzipTest, FailuresOfTheOutputReachTheCaller) {
  const std::string data = Utf8Text(100 * kStretch);
  const size_t full = Zipped(data, {}).size();
  for (size_t fail_after : {size_t{0}, size_t{5}, full / 2, full - 3}) {
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(fail_after) + " bytes, " + std::to_string(threads) + " threads");
      StringOutput out;
      out.fail_after_ = fail_after;
      TParallelGzipOutputStream gzip(out, false, threads, {kStretch});
      std::string message;
      try {
        for (size_t at = 0; at < data.size(); at += 4096) {
          gzip.Write(data.data() + at, std::min<size_t>(4096, data.size() - at));
        }
        gzip.Close();
      } catch (const ICDException& e) {
        message = e.GetErrorMessage();
      }
      EXPECT_EQ(message, "Cannot write test stream: No space left on device");
      const int writes = out.writes_;
      EXPECT_THROW(gzip.Write("x", 1), ICDException);
      EXPECT_THROW(gzip.Close(), ICDException);
      EXPECT_EQ(out.writes_, writes) << "nothing written after the failure";
    }
  }
  StringOutput out;
  out.fail_close_ = true;
  TParallelGzipOutputStream gzip(out, false, 2, {kStretch});
  gzip.Write(data.data(), data.size());
  try {
    gzip.Close();
    ADD_FAILURE() << "closed without error";
  } catch (const ICDException& e) {
    EXPECT_EQ(std::string(e.GetErrorMessage()), "Cannot close test stream: Input/output error");
  }
}

// A stretch a worker cannot compress fails the writer when its turn comes:
// the stretches before it are written, nothing after it.
TEST(ParallelGzipTest, AWorkersFailureReachesTheCaller) {
  const std::string data = Utf8Text(50 * kStretch);
  const std::string whole = Zipped(data, {});
  for (int64_t fail_at : {int64_t{0}, int64_t{3}, int64_t{50}}) {
    for (int threads : {1, 3}) {
      SCOPED_TRACE("stretch " + std::to_string(fail_at) + ", " + std::to_string(threads) +
                   " threads");
      StringOutput out;
      TParallelGzipOutputStream gzip(out, false, threads, {kStretch, fail_at});
      try {
        gzip.Write(data.data(), data.size());
        gzip.Close();
        ADD_FAILURE() << "zipped without error";
      } catch (const ICDException& e) {
        EXPECT_EQ(std::string(e.GetErrorMessage()), "Not enough memory to zip the output");
      }
      EXPECT_EQ(whole.compare(0, out.data_.size(), out.data_), 0) << "a prefix of the member";
      EXPECT_LT(out.data_.size(), whole.size());
      EXPECT_FALSE(out.closed_);
      EXPECT_THROW(gzip.Close(), ICDException);
    }
  }
  // Destroyed with stretches in flight, the failed one among them (or
  // thrown already, when its turn came within the Write): returns.
  StringOutput out;
  auto gzip =
      std::make_unique<TParallelGzipOutputStream>(out, false, 4, TGzipStretches{kStretch, 45});
  try {
    gzip->Write(data.data(), data.size() - 3 * kStretch);
  } catch (const ICDException& e) {
    EXPECT_EQ(std::string(e.GetErrorMessage()), "Not enough memory to zip the output");
  }
  gzip.reset();
}

}  // namespace
