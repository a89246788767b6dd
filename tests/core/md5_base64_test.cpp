/*
 * Checks MD5 and Base64 results against fixed digests and against the md5sum and base64 programs,
 * run through a shell on scratch files. The Base64 tests mostly write bytes with spill, encode the
 * file through encode_file and cut the text at its CRLFs with split_lines before comparing it.
 * Random input has no digest known beforehand, so the expected value is computed from the same
 * bytes in each run.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/md5.h"
#include "core/page_buffer.h"
#include "core/platform.h"
#include "file_test_helpers.h"
#include "test_support.h"

namespace {

std::string random_bytes(size_t count) {
  std::string bytes(count, '\0');
  if (count > 0) fill_random_bytes(bytes.data(), count);
  return bytes;
}

// The standard output of a shell command run on a scratch file.
std::string command_output(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A pipe that can't be opened gives the same empty string as a command that prints nothing, so a
  // comparison with real output fails rather than passes.
  if (!pipe) return output;
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) output.append(block, got);
  pclose(pipe);
  return output;
}

std::string encode_file(thread_struct* ctx, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  // Sixteen bytes hold less than one 72-character line, so longer encodings also make the buffer
  // grow on the way.
  page_buffer buffer(ctx, 16);
  base64_encode_file(ctx, file, path, buffer);
  std::fclose(file);
  // The text is copied out because the buffer ends with this function.
  return std::string(buffer.c_str(), buffer.length());
}

// Every line must end in CRLF. Text left after the last one is kept with a marker, so a missing
// terminator changes the line's size and content and fails the caller's check. Empty text gives no
// lines, but a lone CRLF gives one empty line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back("(unterminated) " + text.substr(start));
  return lines;
}

}  // namespace

TEST(Md5Base64, Md5OfTheRfcSuite) {
  struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(md5_hex_sstring(c.text).str(), c.digest) << c.text;
  // The explicit length keeps the bytes after the embedded zero. A hash that stopped there would
  // equal the digest of "a", which the next check rules out.
  EXPECT_EQ(md5_hex("a\0b", 3).str(), md5_hex_sstring(std::string("a\0b", 3)).str());
  EXPECT_NE(md5_hex("a\0b", 3).str(), md5_hex("a", 1).str());
}

TEST(Md5Base64, Md5AgreesWithMd5sum) {
  scratch_folder scratch;
  std::string path = scratch.file("data");
  // Lengths around the 56- and 64-byte padding boundaries, and a large one.
  for (size_t length : {1, 55, 56, 57, 63, 64, 65, 119, 120, 1000, 300007}) {
    std::string data = random_bytes(length);
    spill(path, data);
    // md5sum prints 32 hex digits and then a file name field, which is cut off.
    std::string expected = command_output("md5sum < '" + path + "'").substr(0, 32);
    EXPECT_EQ(md5_hex(data.data(), data.size()).str(), expected) << length;
  }
}

TEST(Md5Base64, Base64LinesAndPadding) {
  test_run t;
  scratch_folder scratch;
  std::string path = scratch.file("data");
  // Three bytes become four characters, so 54 bytes fill one 72-character line. With 55, the odd
  // byte becomes a second line of four characters ending in "==". An empty file still gives one
  // empty line.
  struct {
    size_t length;
    std::vector<size_t> line_lengths;
    const char* ending;
  } cases[] = {
      {0, {0}, ""},
      {2, {4}, "="},
      {54, {72}, ""},
      {55, {72, 4}, "=="},
      {108, {72, 72}, ""},
  };
  for (const auto& c : cases) {
    spill(path, random_bytes(c.length));
    std::vector<std::string> lines = split_lines(encode_file(t.ctx.get(), path));
    // This has to stop the test on a mismatch, since the loop below indexes line_lengths by the
    // number of lines.
    ASSERT_EQ(lines.size(), c.line_lengths.size()) << c.length;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), c.line_lengths[i]) << c.length;
    EXPECT_TRUE(lines.back().ends_with(c.ending)) << c.length;
    // One more "=" than expected must not be there, which tells "=" from "==" and, for an empty
    // ending, shows that there is no padding.
    EXPECT_FALSE(lines.back().ends_with(std::string(c.ending) + "=")) << c.length;
  }
  EXPECT_FALSE(has_error(t.ctx.get()));
}

TEST(Md5Base64, Base64AgreesWithTheBase64Program) {
  test_run t;
  scratch_folder scratch;
  std::string path = scratch.file("data");
  for (size_t length : {55, 56, 57, 1000, 70001}) {
    spill(path, random_bytes(length));
    std::string encoded = encode_file(t.ctx.get(), path);
    std::string joined;
    for (const std::string& line : split_lines(encoded)) {
      EXPECT_LE(line.size(), 72u);
      joined += line;
    }
    // With -w0 the program doesn't wrap or end its output with a newline, so it compares directly
    // with the joined lines.
    EXPECT_EQ(joined, command_output("base64 -w0 '" + path + "'")) << length;
  }
  // Encoding starts at the file's current position.
  spill(path, "xxabc");
  FILE* file = std::fopen(path.c_str(), "rb");
  // Skipping "xx" leaves "abc", whose encoding is "YWJj".
  std::fseek(file, 2, SEEK_SET);
  page_buffer buffer(t.ctx.get(), 16);
  base64_encode_file(t.ctx.get(), file, path, buffer);
  std::fclose(file);
  EXPECT_STREQ(buffer.c_str(), "YWJj\r\n");
}

TEST(Md5Base64, Base64ReportsAReadError) {
  test_run t;
  scratch_folder scratch;
  FILE* directory = std::fopen(scratch.path.c_str(), "rb");  // opens, but reading fails
  ASSERT_NE(directory, nullptr);
  page_buffer buffer(t.ctx.get(), 16);
  base64_encode_file(t.ctx.get(), directory, scratch.path, buffer);
  std::fclose(directory);
  EXPECT_EQ(t.error_text(), "{ERROR_READ_FILE}");
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.path);
}

TEST(Md5Base64, EncodersInSeveralThreadsKeepTheirOwnState) {
  scratch_folder scratch;
  std::vector<std::string> expected;
  for (int i = 0; i < 4; ++i) {
    // Lengths 5000, 5007, 5014 and 5021 leave remainders 2, 0, 1 and 2 when divided by 3, so the
    // threads cover each kind of padding.
    spill(scratch.file("f" + std::to_string(i)), random_bytes(5000 + i * 7));
    expected.push_back(command_output("base64 -w0 '" + scratch.file("f" + std::to_string(i)) + "'"));
  }
  std::vector<std::thread> threads;
  // Sized before the threads start: each one writes only its own element, and the counts are read
  // after the joins, so no lock is needed.
  std::vector<int> mismatches(4, 0);
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      test_run t;
      for (int round = 0; round < 50; ++round) {
        std::string joined;
        for (const std::string& line : split_lines(encode_file(t.ctx.get(), scratch.file("f" + std::to_string(i))))) {
          joined += line;
        }
        if (joined != expected[i]) ++mismatches[i];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}
