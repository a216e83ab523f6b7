// gzip streams: what is zipped unzips to the same bytes however it is read,
// files of several members are read whole, and data that is not gzip,
// corrupt or cut short is refused naming the file, never read in part as if
// it were all.
#include "batch/job/RunObservers.h"
#include "batch/streams/GzipStreams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

#include "zd/ICDException.h"
#include "tests/batch/TestStreams.h"

using ::testing::HasSubstr;
using ::testing::StartsWith;
using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

std::string Zipped(const std::string& data, bool flush_each_write = false, size_t piece = 100000) {
  StringOutput out;
  TGzipOutputStream gzip(out, flush_each_write);
  for (size_t at = 0; at < data.size(); at += piece) {
    gzip.Write(data.data() + at, std::min(piece, data.size() - at));
  }
  gzip.Close();
  EXPECT_TRUE(out.closed_);
  return out.data_;
}

// Reads `zipped` whole in reads of `n` bytes, its pieces handed over `chunk`
// bytes at a time: on this thread, and unzipped ahead on a worker thread,
// which must give the same bytes, or before an error the same error (thrown
// here) after bytes of the same data (as far as the reads got: those of the
// read that found the error are dropped).
std::string Unzipped(const std::string& zipped, size_t n = 65536, size_t chunk = SIZE_MAX) {
  std::string data[2];
  std::string message[2];
  std::exception_ptr failure;
  for (bool ahead : {false, true}) {
    TGzipInputStream in(std::make_unique<StringInput>(zipped, chunk), "input file \"in.csv.gz\"",
                        ahead);
    std::string buffer(n, '\0');
    try {
      while (size_t got = in.Read(&buffer[0], n)) data[ahead].append(buffer, 0, got);
      EXPECT_EQ(in.compressed_done(), zipped.size()) << "progress reaches the compressed size";
    } catch (const ICDException& e) {
      message[ahead] = e.GetErrorMessage();
      failure = std::current_exception();
    }
  }
  EXPECT_EQ(message[0], message[1]) << "read ahead: another error";
  if (failure != nullptr) {
    const size_t common = std::min(data[0].size(), data[1].size());
    EXPECT_EQ(data[0].compare(0, common, data[1], 0, common), 0) << "read ahead: other bytes";
    std::rethrow_exception(failure);
  }
  EXPECT_TRUE(data[0] == data[1]) << "read ahead: other bytes";
  return data[0];
}

// Some megabytes that do not compress to nothing.
std::string Text(size_t size) {
  std::string text;
  uint32_t x = 12345;
  while (text.size() < size) {
    x = x * 1103515245 + 12345;
    text += "C" + std::to_string(x % 1000) + "," + std::to_string(8000 + (x >> 8) % 2000) + "\r\n";
  }
  text.resize(size);
  return text;
}

TEST(GzipStreamsTest, WhatIsZippedUnzipsToTheSameBytes) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, size_t{3} << 20}) {
    for (bool flush : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (flush ? " flushed at each write" : ""));
      const std::string data = Text(size);
      const std::string zipped = Zipped(data, flush);
      EXPECT_EQ(static_cast<unsigned char>(zipped[0]), 0x1F);
      EXPECT_EQ(static_cast<unsigned char>(zipped[1]), 0x8B);
      EXPECT_EQ(static_cast<unsigned char>(zipped[9]), 255) << "system unknown, as on every system";
      EXPECT_TRUE(Unzipped(zipped) == data);
      EXPECT_TRUE(Unzipped(zipped, 1000, 777) == data);
      if (size < 10000) {
        EXPECT_TRUE(Unzipped(zipped, 1, 1) == data);
      }
    }
  }
}

TEST(GzipStreamsTest, EveryMemberOfAFileIsRead) {
  const std::string a = Text(300000), b = Text(1000);
  EXPECT_TRUE(Unzipped(Zipped(a) + Zipped(b)) == a + b);
  EXPECT_TRUE(Unzipped(Zipped(a) + Zipped("") + Zipped(b), 4096, 1000) == a + b);
}

// With flush_each_write, what a reader of the file gets after each write
// unzips to everything written so far.
TEST(GzipStreamsTest, FlushedWritesUnzipAsTheyGo) {
  StringOutput out;
  TGzipOutputStream gzip(out, true);
  std::string written;
  for (const std::string piece : {"header\r\n", "row 1\r\n", "row 2\r\n"}) {
    gzip.Write(piece.data(), piece.size());
    written += piece;
    TGzipInputStream in(std::make_unique<StringInput>(out.data_), "input file \"x.gz\"");
    std::string got;
    char buffer[64];
    try {
      while (size_t n = in.Read(buffer, sizeof buffer)) got.append(buffer, n);
    } catch (const ICDException& e) {
      EXPECT_THAT(e.GetErrorMessage(), HasSubstr("cut short")) << "the member is not ended yet";
    }
    EXPECT_EQ(got, written);
  }
}

TEST(GzipStreamsTest, RefusesWhatIsNotWholeGzipData) {
  const std::string data = Text(200000);
  const std::string zipped = Zipped(data);
  std::string bad_crc = zipped;
  bad_crc[bad_crc.size() - 6] ^= 1;  // the CRC of the trailer
  std::string bad_data = zipped;
  bad_data[bad_data.size() / 2] ^= 0x55;
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"empty", "", "the file is empty, so it holds no gzip data"},
      {"plain text", data, "it is not gzip data, though its name ends in .gz"},
      {"cut in the middle", zipped.substr(0, zipped.size() / 2),
       "the gzip data is cut short: the file ends inside a compressed member"},
      {"cut in the trailer", zipped.substr(0, zipped.size() - 3), "the gzip data is cut short"},
      {"cut in the header", zipped.substr(0, 5), "the gzip data is cut short"},
      {"a wrong CRC", bad_crc, "the gzip data is corrupt at byte offset"},
      {"a changed byte", bad_data, "the gzip data is corrupt at byte offset"},
      {"bytes after the data", zipped + "trailing text",
       "the bytes at byte offset " + std::to_string(zipped.size()) + " are not gzip data"},
      {"zeros after the data", zipped + std::string(512, '\0'), "are not gzip data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {SIZE_MAX, size_t{1000}}) {
      try {
        Unzipped(c.bytes, 65536, chunk);
        ADD_FAILURE() << "read without error";
      } catch (const ICDException& e) {
        EXPECT_THAT(e.GetErrorMessage(), StartsWith("Cannot read input file \"in.csv.gz\": "));
        EXPECT_THAT(e.GetErrorMessage(), HasSubstr(c.message));
      }
    }
  }
  // Wherever a file is cut, the cut is found.
  const std::string small = Zipped("primarySite,histologicTypeIcdO3\r\nC181,8240\r\n");
  for (size_t length = 0; length < small.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_THROW(Unzipped(small.substr(0, length)), ICDException);
  }
}

TEST(GzipStreamsTest, ProgressCountsCompressedBytes) {
  class Caller final : public TRunObserver {
   public:
    void Progress(uint64_t done, uint64_t total, int64_t records) override {
      seen = std::to_string(done) + "/" + std::to_string(total) + " " + std::to_string(records);
    }
    std::string seen;
  } caller;
  const std::string zipped = Zipped(Text(100000));
  TGzipInputStream in(std::make_unique<StringInput>(zipped), "input file \"x.gz\"");
  std::string buffer(1 << 20, '\0');
  while (in.Read(&buffer[0], buffer.size()) > 0) {
  }
  TGzipProgress progress(&caller, in);
  progress.Progress(100000, 0, 7);
  EXPECT_EQ(caller.seen,
            std::to_string(zipped.size()) + "/" + std::to_string(zipped.size()) + " 7");
}

TEST(GzipStreamsTest, NamesEndingInGz) {
  EXPECT_TRUE(IsGzipName("in.csv.gz"));
  EXPECT_TRUE(IsGzipName("IN.XML.GZ"));
  EXPECT_TRUE(IsGzipName(".gz"));
  EXPECT_FALSE(IsGzipName("in.csv"));
  EXPECT_FALSE(IsGzipName("in.tgz"));
  EXPECT_FALSE(IsGzipName("gz"));
}

}  // namespace
