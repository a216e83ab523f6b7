#include "batch/streams/BlockBuffers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zd/ICDException.h"
#include "tests/batch/TestStreams.h"

using ::testing::HasSubstr;
using teststreams::StringInput;
using teststreams::StringOutput;

namespace {

// Bytes that differ from their neighbours, so that a lost or repeated piece
// shows.
std::string Pattern(size_t n) {
  std::string text(n, '\0');
  for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
  return text;
}

class BlockBuffersTest : public ::testing::TestWithParam<bool> {
 protected:
  bool threaded() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(OnTheCallersThreadAndOnAWorker, BlockBuffersTest, ::testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Threaded") : std::string("Inline");
                         });

struct ReadCase {
  size_t size;   // bytes in the input
  size_t chunk;  // largest piece the input hands out
  size_t block;  // bytes read at a time
  size_t keep;   // bytes asked for at a time
};

TEST_P(BlockBuffersTest, ReaderHandsOutEveryByteOnceInOrder) {
  const ReadCase cases[] = {
      {0, 100, 16, 5},   {1, 100, 16, 5},      {1000, 1, 16, 5},          {1000, 7, 16, 16},
      {1000, 100, 1, 3}, {1000, 1000, 64, 63}, {100000, 4096, 4096, 102},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " chunk " << c.chunk << " block "
                                    << c.block << " keep " << c.keep);
    const std::string data = Pattern(c.size);
    StringInput input(data, c.chunk);
    TBlockReader reader(input, c.block, c.keep, threaded());
    std::string got;
    for (size_t step = 1;; step = step % c.keep + 1) {
      const size_t available = reader.Ensure(c.keep);
      ASSERT_TRUE(available >= c.keep || got.size() + available == data.size())
          << "fewer bytes than asked for before the end";
      if (available == 0) break;
      // Take a varying number of bytes, so that what is kept varies too.
      const size_t take = std::min(available, step);
      got.append(reader.Data(), take);
      reader.Skip(take);
    }
    EXPECT_EQ(got, data);
  }
}

TEST_P(BlockBuffersTest, ReadFailureComesAfterTheBytesBeforeIt) {
  const std::string data = Pattern(1000);
  StringInput input(data, 33, /*fail_at_end=*/true);
  TBlockReader reader(input, 64, 10, threaded());
  std::string got;
  try {
    for (;;) {
      const size_t available = reader.Ensure(10);
      ASSERT_GT(available, 0u) << "end of input instead of the failure";
      const size_t take = std::min<size_t>(available, 10);
      got.append(reader.Data(), take);
      reader.Skip(take);
    }
  } catch (const ICDException& e) {
    EXPECT_THAT(e.GetErrorMessage(), HasSubstr("Input/output error"));
  }
  EXPECT_EQ(got, data);
}

TEST_P(BlockBuffersTest, ReaderStopsWhenDroppedBeforeTheEnd) {
  StringInput input(Pattern(1 << 20), 1 << 20);
  {
    TBlockReader reader(input, 1024, 10, threaded());
    ASSERT_EQ(reader.Ensure(10), 1024u);
  }
  // Only the blocks read ahead were read: the rest of the input is left.
  EXPECT_LE(input.reads_.load(), 8);
}

// Fills `writer` with `records` records of `length` bytes, record i made of
// the letter 'a' + i % 26, handing on whenever a block is full.
void WriteRecords(TBlockWriter& writer, int records, size_t length) {
  for (int i = 0; i < records; ++i) {
    writer.MakeRoom(length);
    std::memset(writer.Space(), 'a' + i % 26, length);
    writer.Commit(length, 1);
  }
}

std::string Records(int records, size_t length) {
  std::string text;
  for (int i = 0; i < records; ++i) text.append(length, static_cast<char>('a' + i % 26));
  return text;
}

TEST_P(BlockBuffersTest, WriterWritesEveryRecordInOrderAndCountsThem) {
  StringOutput output;
  TBlockWriter writer(output, 100, threaded());
  WriteRecords(writer, 1000, 7);
  writer.Finish();
  EXPECT_EQ(output.data_, Records(1000, 7));
  EXPECT_EQ(writer.written(), 1000);
}

TEST_P(BlockBuffersTest, WriteFailureIsThrownOnceAndNothingAfterItIsWritten) {
  // Blocks of 14 records (98 bytes); the fourth block does not fit.
  StringOutput output;
  output.fail_after_ = 350;
  TBlockWriter writer(output, 100, threaded());
  bool thrown = false;
  try {
    WriteRecords(writer, 1000, 7);
    writer.Finish();
  } catch (const ICDException& e) {
    thrown = true;
    EXPECT_THAT(e.GetErrorMessage(), HasSubstr("No space left"));
  }
  ASSERT_TRUE(thrown);
  EXPECT_NO_THROW(writer.Settle()) << "the failure is thrown only once";
  EXPECT_EQ(output.data_.substr(0, 294), Records(42, 7));
  EXPECT_EQ(output.writes_, 4) << "a block was written after the failing one";
  EXPECT_EQ(writer.written(), 42);
}

TEST_P(BlockBuffersTest, DroppedWriterStillWritesTheBlocksHandedOn) {
  StringOutput output;
  {
    TBlockWriter writer(output, 100, threaded());
    WriteRecords(writer, 30, 7);  // two full blocks handed on, two records kept
  }
  EXPECT_EQ(output.data_, Records(28, 7));
}

TEST_P(BlockBuffersTest, BytesNoRecordWritesStayZero) {
  StringOutput output;
  TBlockWriter writer(output, 100, threaded());
  // 9-byte records of which only the first 5 bytes are ever written.
  for (int i = 0; i < 1000; ++i) {
    writer.MakeRoom(9);
    std::memset(writer.Space(), 'x', 5);
    writer.Commit(9, 1);
  }
  writer.Finish();
  std::string record = "xxxxx" + std::string(4, '\0');
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += record;
  EXPECT_EQ(output.data_, expected);
}

}  // namespace
