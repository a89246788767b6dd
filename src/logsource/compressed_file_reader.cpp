/*
 * Reads gzip, bzip2 and zip files as one stream of expanded bytes. open prepares the library for
 * the given kind, and read dispatches to the matching reader until finished_ is set or a failure
 * is met. A failure that follows expanded bytes waits in pending_failure_, so the caller receives
 * those bytes first and the failure with the next read. Successive bzip2 streams and zip members
 * are joined, and the start of each later zip member is marked in the file state. close brings the
 * object back to its empty state, and open begins with it.
 */
#include "logsource/compressed_file_reader.h"

#include <bzlib.h>
#include <fcntl.h>
#include <minizip/unzip.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/utilities.h"

namespace {

// Expanded in pieces of this size, so that damage costs at most one piece
// of the data before it.
constexpr size_t expand_piece_size = 65536;

// Opens for reading whatever mode says. The "e" sets close-on-exec, so programs started meanwhile
// do not inherit the descriptor.
voidpf ZCALLBACK open_archive_file(voidpf opaque, const void* filename, int mode) {
  return std::fopen(static_cast<const char*>(filename), "rbe");
}

}  // namespace

bool has_suffix_ignore_case(const sstring& text, const char* suffix) {
  int32_t length = static_cast<int32_t>(std::strlen(suffix));
  // The length test keeps the start index from going below 0. For "access.LOG.GZ" and ".gz" the
  // comparison starts at 13 - 3 = 10 and finds ".GZ".
  return text.length() >= length && sstring_equals_ignore_case(text.substr_from(text.length() - length), suffix);
}

compression_kind compression_of_name(const sstring& name) {
  if (has_suffix_ignore_case(name, ".gz")) return compression_kind::gzip;
  if (has_suffix_ignore_case(name, ".bz") || has_suffix_ignore_case(name, ".bz2")) return compression_kind::bzip2;
  if (has_suffix_ignore_case(name, ".zip")) return compression_kind::zip;
  return compression_kind::none;
}

void* open_zip_archive(const sstring& pathname) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  // Only the opener is replaced; the default read, seek and close functions work on a FILE*, so
  // the replacement has to return one.
  functions.zopen64_file = open_archive_file;
  return unzOpen2_64(pathname.c_str(), &functions);
}

bool compressed_file_reader::open(const sstring& pathname, compression_kind kind) {
  close();
  kind_ = kind;
  bool opened = false;
  switch (kind) {
    case compression_kind::gzip: {
      int descriptor = ::open(pathname.c_str(), O_RDONLY | O_CLOEXEC);
      gzFile file = descriptor >= 0 ? gzdopen(descriptor, "rb") : nullptr;
      // Once gzdopen succeeds, the descriptor belongs to the gzFile and gzclose closes it; only
      // after a failure is it closed here.
      if (!file && descriptor >= 0) ::close(descriptor);
      // zlib accepts a buffer size only before the first read.
      if (file) gzbuffer(file, 256 * 1024);
      gzip_file_ = file;
      opened = file != nullptr;
      break;
    }
    case compression_kind::bzip2:
      bzip2_stream_ = std::fopen(pathname.c_str(), "rbe");
      opened = bzip2_stream_ && reopen_bzip2_stream(nullptr, 0);
      break;
    case compression_kind::zip:
      zip_file_ = open_zip_archive(pathname);
      opened = zip_file_ && unzGoToFirstFile(zip_file_) == UNZ_OK;
      // The member itself is opened by the first read, which can then report its failure with a
      // kind of its own.
      zip_first_pending_ = true;
      break;
    case compression_kind::none:
      break;
  }
  if (!opened) close();
  return opened;
}

void compressed_file_reader::close() {
  if (gzip_file_) gzclose(static_cast<gzFile>(gzip_file_));
  gzip_file_ = nullptr;
  // The handle is closed before the stream it reads from. BZ2_bzReadClose leaves that stream open,
  // so it needs its own fclose.
  if (bzip2_file_) {
    int ignored;
    BZ2_bzReadClose(&ignored, bzip2_file_);
  }
  bzip2_file_ = nullptr;
  if (bzip2_stream_) std::fclose(bzip2_stream_);
  bzip2_stream_ = nullptr;
  if (zip_file_) {
    unzCloseCurrentFile(zip_file_);
    unzClose(zip_file_);
  }
  zip_file_ = nullptr;
  kind_ = compression_kind::none;
  zip_first_pending_ = false;
  zip_next_member_pending_ = false;
  bzip2_stream_ended_ = false;
  finished_ = false;
  failure_ = failure::none;
  pending_failure_ = failure::none;
  detail_.clear();
}

size_t compressed_file_reader::read(log_file_state& file_state, char* buffer, size_t size) {
  // failure_ describes the latest call only: a failure held back by the previous read is moved
  // here and reported with 0 bytes.
  failure_ = pending_failure_;
  pending_failure_ = failure::none;
  if (failure_ != failure::none || finished_) return 0;
  switch (kind_) {
    case compression_kind::gzip: return read_gzip(buffer, size);
    case compression_kind::bzip2: return read_bzip2(buffer, size);
    case compression_kind::zip: return read_zip(file_state, buffer, size);
    case compression_kind::none: break;
  }
  finished_ = true;
  return 0;
}

size_t compressed_file_reader::fail(size_t delivered, failure kind, const std::string& detail) {
  detail_ = detail;
  (delivered > 0 ? pending_failure_ : failure_) = kind;
  return delivered;
}

size_t compressed_file_reader::read_gzip(char* buffer, size_t size) {
  gzFile file = static_cast<gzFile>(gzip_file_);
  size_t done = 0;
  while (done < size) {
    // A size of 200000 is read as three pieces of 65536 and one of 3392. If the third fails, the
    // 131072 bytes before it are still delivered.
    unsigned piece = static_cast<unsigned>(std::min(size - done, expand_piece_size));
    int got = gzread(file, buffer + done, piece);
    if (got > 0) done += static_cast<size_t>(got);
    if (got < 0 || static_cast<unsigned>(got) < piece) {
      // A truncated file reads like a short one: only the error state tells.
      int code = Z_OK;
      const char* message = gzerror(file, &code);
      if (got < 0 || (code != Z_OK && code != Z_STREAM_END)) {
        // zlib puts the name it was opened with, "<fd:N>", before its text.
        std::string text = message && *message ? message : "gzip read error";
        size_t name_end = text.starts_with("<fd:") ? text.find(">: ") : std::string::npos;
        // In "<fd:7>: unexpected end of file" the mark is found at 5, and erasing 8 characters
        // leaves the plain message.
        if (name_end != std::string::npos) text.erase(0, name_end + 3);
        return fail(done, failure::damaged, text);
      }
      finished_ = true;
      break;
    }
  }
  return done;
}

bool compressed_file_reader::reopen_bzip2_stream(const char* unused, int unused_count) {
  // The library keeps no copy of the bytes left over from the last stream.
  std::vector<char> leftover(unused, unused + unused_count);
  // unused may point into memory that this close frees, so the copy has to be made before it.
  if (bzip2_file_) {
    int ignored;
    BZ2_bzReadClose(&ignored, bzip2_file_);
    bzip2_file_ = nullptr;
  }
  int error = BZ_OK;
  bzip2_file_ = BZ2_bzReadOpen(&error, bzip2_stream_, 0, 0, leftover.data(), unused_count);
  if (error != BZ_OK) {
    if (bzip2_file_) BZ2_bzReadClose(&error, bzip2_file_);
    bzip2_file_ = nullptr;
    return false;
  }
  return true;
}

size_t compressed_file_reader::read_bzip2(char* buffer, size_t size) {
  size_t done = 0;
  while (done < size && !finished_) {
    int piece = static_cast<int>(std::min(size - done, expand_piece_size));
    int error = BZ_OK;
    int got = BZ2_bzRead(&error, bzip2_file_, buffer + done, piece);
    // Only these two codes come with bytes to count; the last piece of a stream arrives together
    // with BZ_STREAM_END.
    if (error == BZ_OK || error == BZ_STREAM_END) done += static_cast<size_t>(got);
    if (error == BZ_OK) continue;
    if (error == BZ_STREAM_END) {
      bzip2_stream_ended_ = true;
      // Parallel compressors write several streams one after another.
      void* unused = nullptr;
      int unused_count = 0;
      BZ2_bzReadGetUnused(&error, bzip2_file_, &unused, &unused_count);
      // An empty library buffer does not mean the end of the file. One byte is fetched to find
      // out, and put back for the next stream to begin with.
      if (unused_count == 0) {
        int next = std::fgetc(bzip2_stream_);
        if (next == EOF) {
          finished_ = true;
          break;
        }
        std::ungetc(next, bzip2_stream_);
      }
      if (!reopen_bzip2_stream(static_cast<const char*>(unused), unused_count)) {
        return fail(done, failure::damaged, "bzip2 stream cannot be read");
      }
      continue;
    }
    // Bytes after the last stream that begin no stream are ignored, as the
    // bzip2 program does.
    if (error == BZ_DATA_ERROR_MAGIC && bzip2_stream_ended_) {
      finished_ = true;
      break;
    }
    return fail(done, failure::damaged, error == BZ_UNEXPECTED_EOF ? "unexpected end of file" : "bzip2 data error");
  }
  return done;
}

bool compressed_file_reader::open_zip_member() {
  if (unzOpenCurrentFile(zip_file_) != UNZ_OK) return false;
  char name[1024] = {};
  unz_file_info64 member;
  // The array is zeroed and its last byte withheld, so a name of 1023 bytes or more is cut but
  // still ends in a NUL.
  unzGetCurrentFileInfo64(zip_file_, &member, name, sizeof name - 1, nullptr, 0, nullptr, 0);
  member_name_ = name;
  return true;
}

size_t compressed_file_reader::read_zip(log_file_state& file_state, char* buffer, size_t size) {
  unzFile archive = zip_file_;
  if (zip_first_pending_) {
    zip_first_pending_ = false;
    if (!open_zip_member()) return fail(0, failure::first_member_unopened, "first member cannot be opened");
  }
  size_t done = 0;
  while (done < size) {
    if (zip_next_member_pending_) {
      zip_next_member_pending_ = false;
      if (!open_zip_member()) return fail(done, failure::member_unopened, "a member cannot be opened");
      // done is 0 whenever a later member is opened, so its first byte is also the first of the
      // buffer, and one call does not mix bytes of two members.
      file_state.mark_boundary();
    }
    unsigned piece = static_cast<unsigned>(std::min(size - done, expand_piece_size));
    int got = unzReadCurrentFile(archive, buffer + done, piece);
    if (got < 0) return fail(done, failure::damaged, "member " + member_name_.str() + " is damaged");
    if (got > 0) {
      done += static_cast<size_t>(got);
      continue;
    }
    // The checksum can be judged only once the whole member was read, so its bytes may already
    // have been delivered when this failure appears.
    if (unzCloseCurrentFile(archive) == UNZ_CRCERROR) {
      return fail(done, failure::damaged, "member " + member_name_.str() + " is damaged (CRC error)");
    }
    if (unzGoToNextFile(archive) != UNZ_OK) {
      finished_ = true;
      break;
    }
    // An empty member, such as a directory entry, leaves done at 0, and the loop goes straight on
    // to the next member instead of returning 0 bytes in the middle of the archive.
    zip_next_member_pending_ = true;
    // Each member ends in a short read; the next one begins the next call.
    if (done > 0) break;
  }
  return done;
}
