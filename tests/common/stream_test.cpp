/*
 * Exercises the memory stream, the file stream and the property-list file functions through the
 * state they leave behind: position, size, end flag, byte count and error. The memory tests fill a
 * stream by writing and then seek before reading, because reads and writes share one position. The
 * file tests get a temporary directory from a fixture, open streams by path and release each one
 * before the same path is opened again. Failures are provoked with a fault-injecting file system,
 * a missing file, damaged bytes and a symbolic link.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bplist/bplist_file.h"
#include "common/error/clock.h"
#include "common/stream/file_stream.h"
#include "common/stream/memory_stream.h"
#include "platform/file/fault_injecting_file_system.h"

namespace qx {
namespace {

TEST(MemoryStream, SeekBackAndWriteKeepsTheLength) {
  MemoryStream stream;
  uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint32_t count = 0;
  EXPECT_TRUE(stream.write(ten, 10, &count));
  EXPECT_EQ(count, 10u);
  // The two bytes written here replace offsets 4 and 5, so the position ends at 6 while the size
  // stays 10: overwriting inside the data does not truncate it.
  EXPECT_EQ(stream.seek(kSeekBegin, 4), 4u);
  EXPECT_TRUE(stream.write("xy", 2, nullptr));
  EXPECT_EQ(stream.tell(kTellSize), 10u);
  EXPECT_EQ(stream.tell(kTellPosition), 6u);
  // A selector that is neither the size nor the position yields 0, not an error value.
  EXPECT_EQ(stream.tell(1), 0u);
  EXPECT_EQ(stream.buffer().data[4], 'x');
}

TEST(MemoryStream, ShortReadSetsTheEndUntilASeek) {
  MemoryStream stream;
  stream.write("abcdefghij", 10, nullptr);
  stream.seek(kSeekBegin, 5);
  char out[8] = {};
  uint32_t count = 0;
  // Only 5 bytes remain after offset 5, so the read returns false yet still delivers them. Callers
  // must look at the count as well as the result.
  EXPECT_FALSE(stream.read(out, 8, &count));
  EXPECT_EQ(count, 5u);
  EXPECT_EQ(std::string(out, 5), "fghij");
  EXPECT_TRUE(stream.atEnd());
  EXPECT_FALSE(stream.read(out, 1, &count));
  EXPECT_FALSE(stream.write("z", 1, nullptr));  // every operation fails after an error
  // The seek clears the failed state together with the end flag, which is why the next read works
  // again.
  stream.seek(kSeekBegin, 0);
  EXPECT_FALSE(stream.atEnd());
  EXPECT_TRUE(stream.read(out, 3, &count));
  EXPECT_EQ(std::string(out, 3), "abc");
}

TEST(MemoryStream, PositionsBeyondTheEndAreSafe) {
  MemoryStream stream;
  stream.write("abc", 3, nullptr);
  // Seeking past the end is allowed and does not grow the stream by itself; the size of 7 checked
  // further down comes from the write at offset 6 alone.
  EXPECT_EQ(stream.seek(kSeekBegin, 100), 100u);
  char out[4];
  // Starts at 7 so that the 0 expected below must have been stored by the failing read.
  uint32_t count = 7;
  EXPECT_FALSE(stream.read(out, 4, &count));  // nothing is read past the buffer
  EXPECT_EQ(count, 0u);
  stream.seek(kSeekBegin, 6);
  EXPECT_TRUE(stream.write("z", 1, nullptr));  // the gap is zero-filled
  EXPECT_EQ(stream.tell(kTellSize), 7u);
  EXPECT_EQ(std::memcmp(stream.buffer().data, "abc\0\0\0z", 7), 0);
  // The position is 7 after the write, and 7 - 100 is negative, so the seek returns the unchanged
  // 7 and records a misuse.
  EXPECT_EQ(stream.seek(kSeekCurrent, -100), 7u);  // below 0: refused
  EXPECT_EQ(stream.error().code, kErrorMisuse);
  // Offsets at the ends of the signed range neither wrap nor move anything.
  MemoryStream extremes;
  extremes.write("abc", 3, nullptr);
  // Size 3 plus INT64_MAX does not fit in a signed 64-bit value, and 3 plus INT64_MIN is negative.
  // Both seeks answer with the old position 3.
  EXPECT_EQ(extremes.seek(kSeekEnd, INT64_MAX), 3u);
  EXPECT_EQ(extremes.seek(kSeekCurrent, INT64_MIN), 3u);
  EXPECT_EQ(extremes.error().code, kErrorMisuse);
}

TEST(MemoryStream, NullBufferSkips) {
  MemoryStream stream;
  stream.write("abcdef", 6, nullptr);
  stream.seek(kSeekBegin, 0);
  uint32_t count = 0;
  // A null destination moves the position by 4 without copying, so the next read starts at "ef".
  EXPECT_TRUE(stream.read(nullptr, 4, &count));
  char out[2];
  EXPECT_TRUE(stream.read(out, 2, &count));
  EXPECT_EQ(std::string(out, 2), "ef");
}

// Gives each test its own directory, so fixed file names such as "f" or "m" cannot collide between
// tests or parallel runs.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qx-stream-XXXXXX";
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // holds the real name only after this call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

using FileStreamTest = TempDir;

TEST_F(FileStreamTest, WriteSeekReadAndQuery) {
  ErrorState state;
  FileStream* stream = FileStream::open(path("f").c_str(), kFileStreamCreate, &state);
  ASSERT_NE(stream, nullptr) << state.text();
  // Taken before the first write, as the lower bound for the write time queried below.
  uint64_t before = readMillis__clock();
  EXPECT_TRUE(stream->write("0123456789", 10, nullptr));
  EXPECT_EQ(stream->seek(kSeekBegin, 4), 4u);
  EXPECT_TRUE(stream->write("ab", 2, nullptr));
  EXPECT_EQ(stream->tell(kTellSize), 10u);
  // 10 - 3 = 7, which leaves three bytes, so the read of 8 falls short and sets the end.
  EXPECT_EQ(stream->seek(kSeekEnd, -3), 7u);
  char out[8] = {};
  uint32_t count = 0;
  EXPECT_FALSE(stream->read(out, 8, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(stream->atEnd());
  stream->seek(kSeekBegin, 0);
  EXPECT_TRUE(stream->read(out, 8, &count));
  EXPECT_EQ(std::string(out, 8), "0123ab67");

  uint32_t size32 = 0;
  uint64_t size64 = 0, written = 0, fileTime = 0;
  EXPECT_TRUE(stream->query(kStreamAttrSize, kQueryU32, &size32));
  EXPECT_TRUE(stream->query(kStreamAttrSize, kQueryU64, &size64));
  EXPECT_EQ(size32, 10u);
  EXPECT_EQ(size64, 10u);
  EXPECT_TRUE(stream->query(kStreamAttrWriteTime, kQueryU64, &written));
  // A second of slack on either side allows for file timestamps that are coarser than the clock or
  // lag behind it.
  EXPECT_GE(written + 1000, before);
  EXPECT_LE(written, readMillis__clock() + 1000);
  EXPECT_TRUE(stream->query(kStreamAttrWriteTime, kQueryFileTime, &fileTime));
  // The file-time form has 10000 units per millisecond and the same origin as the 64-bit form, so
  // the division must give exactly the same time.
  EXPECT_EQ(fileTime / 10000, written);
  // A size cannot be asked for as a time; the query fails with a misuse.
  EXPECT_FALSE(stream->query(kStreamAttrSize, kQueryFileTime, &fileTime));
  EXPECT_EQ(stream->error().code, kErrorMisuse);
  stream->release();
}

TEST_F(FileStreamTest, ShortReadsWithAndWithoutTheFlag) {
  {
    FileStream* writer = FileStream::open(path("three").c_str(), kFileStreamCreate, nullptr);
    ASSERT_NE(writer, nullptr);
    writer->write("abc", 3, nullptr);
    writer->release();
  }
  char out[8];
  uint32_t count = 0;
  // With the short-read flag, 3 of 8 bytes count as success and do not set the end. Only the
  // following read, which gets 0 bytes, sets it, and even then reads keep returning true. Loops
  // over such a stream must stop on the count or the end flag.
  FileStream* lenient = FileStream::open(path("three").c_str(), kFileStreamRead | kFileStreamShortReadsOk, nullptr);
  ASSERT_NE(lenient, nullptr);
  EXPECT_TRUE(lenient->read(out, 8, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(lenient->atEnd());
  EXPECT_TRUE(lenient->read(out, 8, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(lenient->atEnd());
  EXPECT_TRUE(lenient->read(out, 8, &count));
  lenient->release();

  FileStream* strict = FileStream::open(path("three").c_str(), kFileStreamRead, nullptr);
  ASSERT_NE(strict, nullptr);
  // Without the flag the same first read fails and sets the end at once, though the three bytes
  // still arrive.
  EXPECT_FALSE(strict->read(out, 8, &count));
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(strict->atEnd());
  strict->release();
}

TEST_F(FileStreamTest, ModesCreateKeepOrTruncate) {
  FileStream* created = FileStream::open(path("m").c_str(), kFileStreamCreate, nullptr);
  created->write("hello", 5, nullptr);
  created->release();
  FileStream* kept = FileStream::open(path("m").c_str(), kFileStreamReadWrite, nullptr);
  EXPECT_EQ(kept->tell(kTellSize), 5u);
  kept->release();
  // The create mode also empties an existing file, whereas read-write above kept its five bytes.
  FileStream* truncated = FileStream::open(path("m").c_str(), kFileStreamCreate, nullptr);
  EXPECT_EQ(truncated->tell(kTellSize), 0u);
  truncated->release();

  ErrorState state;
  EXPECT_EQ(FileStream::open(path("missing").c_str(), kFileStreamRead, &state), nullptr);
  EXPECT_EQ(state.code, kErrorUnspecified);
  // The code stays general; the system's reason is found only in the text, as the errno number.
  EXPECT_NE(state.text().find("System error " + std::to_string(ENOENT) + "."), std::string::npos) << state.text();
}

TEST_F(FileStreamTest, FailedWritesAndReadsAreReported) {
  platform::FaultInjectingFileSystem faults;
  // Four bytes get through before writes fail, so the ten-byte write below cannot complete.
  faults.FailWritesAfter(4);
  FileStream* stream = FileStream::open(path("full").c_str(), kFileStreamCreate, nullptr, faults);
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(stream->write("0123456789", 10, nullptr));
  EXPECT_EQ(stream->error().code, kErrorUnspecified);
  EXPECT_NE(stream->error().text().find(std::strerror(ENOSPC)), std::string::npos) << stream->error().text();
  EXPECT_FALSE(stream->write("x", 1, nullptr));  // the error stays
  stream->release();

  faults.ClearFaults();
  FileStream* writer = FileStream::open(path("bad").c_str(), kFileStreamCreate, nullptr, faults);
  writer->write("0123456789", 10, nullptr);
  writer->release();
  // Set only after the file is completely written. The read then delivers the six bytes before the
  // fault and fails.
  faults.FailReads(path("bad"), 6, 2);
  FileStream* reader = FileStream::open(path("bad").c_str(), kFileStreamRead, nullptr, faults);
  char out[10];
  uint32_t count = 0;
  EXPECT_FALSE(reader->read(out, 10, &count));
  EXPECT_EQ(count, 6u);
  // A read error is not the end of the file; the flag lets callers tell the two apart.
  EXPECT_FALSE(reader->atEnd());
  EXPECT_EQ(reader->error().code, kErrorUnspecified);
  reader->release();
}

using BplistFileTest = TempDir;

TEST_F(BplistFileTest, SettingsFileRoundTrip) {
  ValueDocument* document = createDocument__value(nullptr);
  Value* settings = createDict__value(document, 0, nullptr);
  placeBool__value(settings, "isActive", true, nullptr);
  placeString__value(settings, "sPath", "/media/usb/\xF0\x9F\x93\x81", nullptr);
  ErrorState state;
  ASSERT_TRUE(writeDocumentFile__bplist(path("pref.plist"), settings, &state)) << state.text();
  // Released before reading, so the values checked below can only come from the file.
  releaseDocument__value(document);

  ValueDocument* read = nullptr;
  Value* top = nullptr;
  ASSERT_TRUE(readDocumentFile__bplist(path("pref.plist"), &read, &top, &state)) << state.text();
  bool active = false;
  EXPECT_TRUE(retrieveBool__value(top, "isActive", &active));
  EXPECT_TRUE(active);
  std::string_view text;
  EXPECT_TRUE(retrieveString__value(top, "sPath", &text));
  EXPECT_EQ(text, "/media/usb/\xF0\x9F\x93\x81");
  releaseDocument__value(read);

  std::FILE* damaged = std::fopen(path("bad.plist").c_str(), "wb");
  // The text starts with the signature of a binary property list, so the refusal has to come from
  // checking more than the first eight bytes.
  std::fputs("bplist00 but not really a property list at all, just text", damaged);
  std::fclose(damaged);
  ErrorState bad;
  EXPECT_FALSE(readDocumentFile__bplist(path("bad.plist"), &read, &top, &bad));
  EXPECT_EQ(bad.code, 28);
  // The pointer still held the document released above; the failed call resets it, so no stale
  // pointer is left.
  EXPECT_EQ(read, nullptr);

  // The link leads to the file that was just read successfully, so the refusal is due to the link
  // itself.
  ASSERT_EQ(symlink(path("pref.plist").c_str(), path("link.plist").c_str()), 0);
  ErrorState link;
  EXPECT_FALSE(readDocumentFile__bplist(path("link.plist"), &read, &top, &link));
  EXPECT_EQ(link.code, kErrorUnspecified);
}

}  // namespace
}  // namespace qx
