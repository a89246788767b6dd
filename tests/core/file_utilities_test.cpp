/*
 * Tests path handling, whole-file reads and writes, copying, and the temporary profile folders on
 * real files in scratch folders. File contents are set up and checked with slurp and spill, so a
 * fault in the tested code cannot hide itself. Failures are read from the context as an error key
 * plus PARAM values. The profile tests first point the process-wide data directory at a scratch
 * folder, then make requests through separate test_run objects and look at which folders remain.
 * Two tests need a thread or child processes of their own, for a system call filter and for races.
 */
#include "core/file_utilities.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/globals_struct.h"
#include "core/platform.h"
#include "file_test_helpers.h"
#include "test_support.h"

namespace {

// Tests compare this whole list, so a working file left beside a target shows up as an extra name.
std::vector<std::string> every_entry(const std::string& folder) {
  std::vector<std::string> names;
  list_directory(folder, names, true);
  return names;
}

// Shortens the process-wide wait between read attempts to 1 ms while it lives. The destructor sets
// 100 again even when an ASSERT leaves the test early.
struct fast_read_retries {
  fast_read_retries() { read_retry_delay_milliseconds = 1; }
  ~fast_read_retries() { read_retry_delay_milliseconds = 100; }
};

}  // namespace

TEST(Files, PathTestsIgnoreOneFinalSlash) {
  scratch_folder scratch;
  spill(scratch.file("a.txt"), "x");
  EXPECT_TRUE(file_exists(scratch.file("a.txt")));
  EXPECT_TRUE(file_exists(scratch.file("a.txt/")));  // stat alone would say ENOTDIR
  EXPECT_FALSE(is_directory(scratch.file("a.txt")));
  EXPECT_TRUE(is_directory(scratch.path + "/"));
  // Root is the edge case: with its one slash removed it would become the empty path, which does
  // not exist.
  EXPECT_TRUE(file_exists("/"));
  EXPECT_FALSE(file_exists(""));
  EXPECT_FALSE(is_directory(""));
  EXPECT_FALSE(file_exists(scratch.file("missing")));
}

TEST(Files, PathTransformations) {
  scratch_folder scratch;
  std::string logs = scratch.file("logs");
  // The third case below depends on this folder: a path gains a final slash when it names a
  // directory on disk.
  mkdir(logs.c_str(), 0755);
  struct {
    std::string input, expected;
  } cases[] = {
      {"c:\\logs \r\n", "c:/logs"},   // trailing blanks and line ends go, backslashes turn
      {"c:/logs/", "c:/logs/"},       // a final slash stays whether or not it exists
      {logs + "\t", logs + "/"},      // an existing directory gets its slash
      {scratch.file("no-such"), scratch.file("no-such")},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_local_pathname(c.input).str(), c.expected) << c.input;

  EXPECT_EQ(to_forward_slashes("a\\b\\c").str(), "a/b/c");
  EXPECT_EQ(file_name_part("a/b/c.txt").str(), "c.txt");
  EXPECT_EQ(file_name_part("c.txt").str(), "c.txt");
  // Nothing follows the last slash, so the name part is empty.
  EXPECT_EQ(file_name_part("a/").str(), "");
  // Backslash, colon and slash each become an underscore, so the result is a single path
  // component.
  EXPECT_EQ(to_file_name_safe("a\\b:c/d").str(), "a_b_c_d");
}

TEST(Files, RenamePathIgnoresFinalSlashes) {
  scratch_folder scratch;
  mkdir(scratch.file("old").c_str(), 0755);
  EXPECT_EQ(rename_path(scratch.file("old/"), scratch.file("new/")), 0);
  EXPECT_TRUE(is_directory(scratch.file("new")));
  // The first rename moved the folder away, so a missing source must give a non-zero result.
  EXPECT_NE(rename_path(scratch.file("old"), scratch.file("newer")), 0);
}

namespace {

// A taken name stays as it was, and so does the file refused it.
void check_renaming_without_replacing() {
  scratch_folder scratch;
  spill(scratch.file("a"), "first");
  spill(scratch.file("b"), "second");
  // Cleared first, so that the EEXIST read below comes from this call.
  errno = 0;
  EXPECT_EQ(rename_without_replacing(scratch.file("a"), scratch.file("b")), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(slurp(scratch.file("a")), "first");
  EXPECT_EQ(slurp(scratch.file("b")), "second");
  EXPECT_EQ(rename_without_replacing(scratch.file("a"), scratch.file("c")), 0);
  EXPECT_EQ(slurp(scratch.file("c")), "first");
  EXPECT_EQ(rename_without_replacing(scratch.file("gone"), scratch.file("d")), -1);
  EXPECT_EQ(errno, ENOENT);
  // Just the two expected names remain; a helper name left by the rename would appear here.
  EXPECT_EQ(every_entry(scratch.path), (std::vector<std::string>{"b", "c"}));
}

// Makes renameat2 fail with error in the calling thread alone, as on a file
// system (EINVAL) or kernel (ENOSYS) that cannot refuse a taken name in the
// rename; false where no filter can be set.
bool fail_renameat2_in_this_thread(int error) {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
  constexpr uint32_t arch = AUDIT_ARCH_X86_64;
#else
  constexpr uint32_t arch = AUDIT_ARCH_AARCH64;
#endif
  // The first test loads the architecture and lets the call through on a mismatch, since call
  // numbers differ between architectures. On a match it jumps over that return and loads the call
  // number. renameat2 falls through to the return that carries the error in its low bits; other
  // calls jump past it and are allowed.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The kernel lets an unprivileged process install a filter only after no_new_privs is set, so
  // the order of the two calls matters. This mode filters the calling thread and cannot be undone.
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  (void)error;
  return false;
#endif
}

}  // namespace

TEST(Files, RenameWithoutReplacingLeavesATakenNameAlone) { check_renaming_without_replacing(); }

// Repeats the same checks with renameat2 made to fail, so callers get the same results and errno
// values either way.
TEST(Files, RenameWithoutReplacingRefusesAlikeWhereTheRenameCannot) {
  for (int error : {EINVAL, ENOSYS}) {
    SCOPED_TRACE(error);
    bool filtered = false;
    // The filter goes with its thread.
    std::thread([&] {
      filtered = fail_renameat2_in_this_thread(error);
      // GTEST_SKIP would leave just this lambda, so the thread returns and the test body skips
      // after the join.
      if (!filtered) return;
      scratch_folder scratch;
      spill(scratch.file("x"), "");
      // Proves that the filter works before the main check relies on it. The source exists and the
      // target does not, so the failure can come from the filter alone.
      EXPECT_EQ(::renameat2(AT_FDCWD, scratch.file("x").c_str(), AT_FDCWD, scratch.file("y").c_str(),
                            RENAME_NOREPLACE),
                -1);
      // The C library may say EINVAL for a kernel's ENOSYS.
      EXPECT_TRUE(errno == error || errno == EINVAL) << errno;
      check_renaming_without_replacing();
    }).join();
    if (!filtered) GTEST_SKIP() << "no seccomp filter here";
  }
}

// Writes are gathered until commit; small and large ones, and ones that
// pass the gathered size, reach the file whole and in order.
TEST(Files, AReplacementFileKeepsEveryWriteInOrder) {
  scratch_folder scratch;
  std::string path = scratch.file("table");
  spill(path, "old");
  std::string expected;
  replacement_file file;
  ASSERT_TRUE(file.open(path, 0640));
  // The sizes sit on both sides of 65536 and mix tiny pieces with ones far larger, so that data is
  // both gathered and passed on within one file.
  for (size_t size : {1, 5000, 70000, 3, 65536, 65535, 2, 200000, 7}) {
    // The letter depends on the bytes written so far: the first piece is "a", the second "b", the
    // third, at offset 5001, "j". Pieces swapped or lost would therefore change the content.
    std::string piece(size, char('a' + expected.size() % 26));
    ASSERT_TRUE(file.write(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_EQ(slurp(path), "old");  // nothing shows before the commit
  ASSERT_TRUE(file.commit(false));
  EXPECT_EQ(slurp(path), expected);
  // The mode is the one given to open, not that of the file being replaced.
  EXPECT_EQ(mode_of(path), 0640);
  EXPECT_EQ(every_entry(scratch.path), std::vector<std::string>{"table"});
}

TEST(Files, WholeFileWritesAndReadsRoundTrip) {
  test_run t;
  scratch_folder scratch;
  std::string path = scratch.file("profile.cfg");
  // A null piece is skipped and does not end the list.
  write_text_file_pieces(t.ctx.get(), path, {"one ", nullptr, "two", "\n"});
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(slurp(path), "one two\n");

  // Binary content with a NUL survives both ways, and a shorter text
  // replaces a longer one completely.
  sstring binary(std::string("a\0b", 3));
  write_file_text(t.ctx.get(), binary, path);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  sstring read_back;
  read_file_text(t.ctx.get(), path, read_back);
  ASSERT_FALSE(has_error(t.ctx.get()));
  // The length is given because a plain literal would end at the NUL and leave just "a".
  EXPECT_EQ(read_back.str(), std::string("a\0b", 3));

  // An empty file is a valid result, not a read failure, and read_back must lose its earlier
  // content.
  write_text_file(t.ctx.get(), path, "");
  read_file_text(t.ctx.get(), path, read_back);
  EXPECT_FALSE(has_error(t.ctx.get()));
  EXPECT_EQ(read_back.str(), "");

  // Larger than one read block.
  std::string big(200000, 'x');
  // A single different byte in the middle shows blocks that were swapped or repeated, which a run
  // of equal letters would hide.
  big[123456] = 'y';
  write_file_text(t.ctx.get(), big, path);
  read_file_text(t.ctx.get(), path, read_back);
  EXPECT_EQ(read_back.str(), big);

  // Every write went through a file beside the target that was renamed.
  EXPECT_EQ(every_entry(scratch.path), std::vector<std::string>{"profile.cfg"});
}

TEST(Files, ReadFailuresReportThePathAndTheReason) {
  // Failed reads are tried again after a pause, and this keeps the test from waiting for it.
  fast_read_retries fast;
  {
    test_run t;
    scratch_folder scratch;
    // Given a value first, to show that a failed read leaves the caller's string alone.
    sstring out = "unchanged";
    read_file_text(t.ctx.get(), scratch.path, out);
    EXPECT_EQ(t.error_text(), "{ERROR_FILE_IS_DIRECTORY}");
    EXPECT_EQ(param(t.ctx.get(), 1), scratch.path);
    EXPECT_EQ(out.str(), "unchanged");
  }
  {
    test_run t;
    scratch_folder scratch;
    sstring out;
    read_file_text(t.ctx.get(), scratch.file("missing"), out);
    EXPECT_EQ(t.error_text(), "{ERROR_READ_FILE_MSG}");
    EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("missing"));
    EXPECT_EQ(param(t.ctx.get(), 2), "No such file or directory");
  }
}

// The two write functions report the same trouble under different keys: for a directory one says
// it cannot create the file, the other that the target is a directory. The quiet flag silences a
// missing folder but not a directory in the file's place.
TEST(Files, WriteFailuresUseTheirKeys) {
  scratch_folder scratch;
  std::string missing_parent = scratch.file("no-such-folder/file");
  struct {
    const char* name;
    std::function<void(thread_struct*)> write;
    std::string expected_error;
    std::string expected_param1;
  } cases[] = {
      {"text file over a directory", [&](thread_struct* ctx) { write_text_file(ctx, scratch.path, "x"); },
       "{ERROR_CREATE_FILE}", scratch.path},
      {"text file in a missing folder", [&](thread_struct* ctx) { write_text_file(ctx, missing_parent, "x"); },
       "{ERROR_CREATE_FILE}", missing_parent},
      {"string over a directory", [&](thread_struct* ctx) { write_file_text(ctx, "x", scratch.path); },
       "{ERROR_FILE_IS_DIRECTORY}", scratch.path},
      {"quiet string over a directory",
       [&](thread_struct* ctx) { write_string_to_file(ctx, "x", scratch.path, true); }, "{ERROR_FILE_IS_DIRECTORY}",
       scratch.path},
      {"string in a missing folder", [&](thread_struct* ctx) { write_file_text(ctx, "x", missing_parent); },
       "{ERROR_WRITE_FILE}", missing_parent},
      {"quiet string in a missing folder",
       [&](thread_struct* ctx) { write_string_to_file(ctx, "x", missing_parent, true); }, "", ""},
  };
  for (const auto& c : cases) {
    // A fresh run per case, so that an earlier error does not show up in a later one.
    test_run t;
    c.write(t.ctx.get());
    EXPECT_EQ(t.error_text(), c.expected_error) << c.name;
    if (!c.expected_param1.empty()) {
      EXPECT_EQ(param(t.ctx.get(), 1), c.expected_param1) << c.name;
    }
  }
  // The failed writes left no file or folder behind, and the missing parent was not created.
  EXPECT_EQ(every_entry(scratch.path), std::vector<std::string>{});
}

TEST(Files, CreatedFilesGetTheCreationPermissions) {
  test_run t;
  scratch_folder scratch;
  t.config->default_permissions = 0640;
  write_text_file(t.ctx.get(), scratch.file("default"), "x");
  EXPECT_EQ(mode_of(scratch.file("default")), 0640);

  // An explicit creation mode wins over the configured default until -1 takes it away again.
  set_creation_permissions(t.ctx.get(), 0600);
  write_file_text(t.ctx.get(), "x", scratch.file("secret"));
  // The copy gets the creation mode 0600 and not the 0640 of its source.
  copy_file(t.ctx.get(), scratch.file("default"), scratch.file("copy"), false);
  EXPECT_EQ(mode_of(scratch.file("secret")), 0600);
  EXPECT_EQ(mode_of(scratch.file("copy")), 0600);

  // Replacing a file gives it the current mode, not the old one.
  set_creation_permissions(t.ctx.get(), -1);
  // Under the common umask of 022 a plain create would turn 0666 into 0644, so the full 0666 shows
  // that the mode is applied exactly.
  t.config->default_permissions = 0666;
  write_file_text(t.ctx.get(), "y", scratch.file("secret"));
  EXPECT_EQ(mode_of(scratch.file("secret")), 0666);
  EXPECT_FALSE(has_error(t.ctx.get())) << t.error_text();
}

TEST(Files, ExactReadsAndWritesReportShortCounts) {
  scratch_folder scratch;
  spill(scratch.file("five"), "12345");
  {
    test_run t;
    FILE* file = std::fopen(scratch.file("five").c_str(), "rb");
    char buffer[10];
    read_exactly(t.ctx.get(), buffer, 5, file, "five");
    EXPECT_FALSE(has_error(t.ctx.get()));
    // Back to the start, so the next read finds 5 bytes where 8 are asked for. The error then
    // names the file, the wanted count and the count reached.
    std::rewind(file);
    read_exactly(t.ctx.get(), buffer, 8, file, "five");
    std::fclose(file);
    EXPECT_EQ(t.error_text(), "{ERROR_FILE_READ_SHORT}");
    EXPECT_EQ(param(t.ctx.get(), 1), "five");
    EXPECT_EQ(param(t.ctx.get(), 2), "8");
    EXPECT_EQ(param(t.ctx.get(), 3), "5");
  }
  {
    test_run t;
    FILE* file = std::fopen(scratch.file("five").c_str(), "rb");  // not open for writing
    // The stream was opened for reading, so not one byte is written and the reached count is 0.
    write_exactly(t.ctx.get(), "abc", 3, file, "five");
    std::fclose(file);
    EXPECT_EQ(t.error_text(), "{ERROR_FILE_WRITE_SHORT}");
    EXPECT_EQ(param(t.ctx.get(), 2), "3");
    EXPECT_EQ(param(t.ctx.get(), 3), "0");
  }
}

TEST(Files, CopyFile) {
  scratch_folder scratch;
  std::string content(25000, 'c');
  // The explicit length keeps the leading NUL, so a copy that treated the content as text would
  // fall short.
  content += std::string("\0end", 4);
  spill(scratch.file("source"), content);
  // Both functions share a signature and must behave alike, so they run through the same checks.
  for (auto copy : {copy_file, copy_file_via_stream}) {
    test_run t;
    copy(t.ctx.get(), scratch.file("source"), scratch.file("target"), false);
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
    EXPECT_EQ(slurp(scratch.file("target")), content);
    // Removed so that the check below can tell that a missing source creates no target.
    std::remove(scratch.file("target").c_str());

    // Without force a missing source is no error; with force it is.
    copy(t.ctx.get(), scratch.file("missing"), scratch.file("target"), false);
    EXPECT_FALSE(has_error(t.ctx.get()));
    EXPECT_FALSE(file_exists(scratch.file("target")));
    copy(t.ctx.get(), scratch.file("missing"), scratch.file("target"), true);
    EXPECT_EQ(t.error_text(), "{ERROR_READ_FILE}");
    EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("missing"));
  }
  test_run t;
  copy_file(t.ctx.get(), scratch.file("source"), scratch.file("no-folder/target"), false);
  EXPECT_EQ(t.error_text(), "{ERROR_WRITE_FILE_MSG}");
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("no-folder/target"));
  // The reason holds the errno number followed by its text.
  EXPECT_EQ(param(t.ctx.get(), 2), "2 (No such file or directory)");
  EXPECT_EQ(every_entry(scratch.path), std::vector<std::string>{"source"});
}

TEST(Files, CopyDirectoryTree) {
  test_run t;
  scratch_folder scratch;
  std::filesystem::create_directories(scratch.file("from/sub/deeper"));
  spill(scratch.file("from/a"), "A");
  spill(scratch.file("from/sub/b"), "B");
  spill(scratch.file("from/sub/deeper/c"), "C");
  // Hidden entries are left out of the copy.
  spill(scratch.file("from/.hidden"), "H");
  copy_directory_tree(t.ctx.get(), scratch.file("from"), scratch.file("to"), 0750);
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_EQ(slurp(scratch.file("to/a")), "A");
  EXPECT_EQ(slurp(scratch.file("to/sub/b")), "B");
  EXPECT_EQ(slurp(scratch.file("to/sub/deeper/c")), "C");
  EXPECT_FALSE(file_exists(scratch.file("to/.hidden")));
  EXPECT_EQ(mode_of(scratch.file("to")), 0750);
  // The mode applies to nested folders as well as to the top one.
  EXPECT_EQ(mode_of(scratch.file("to/sub/deeper")), 0750);
}

TEST(Files, CopyDirectoryTreeReportsAnUnlistableSource) {
  test_run t;
  scratch_folder scratch;
  copy_directory_tree(t.ctx.get(), scratch.file("missing"), scratch.file("to"), -1);
  EXPECT_EQ(t.error_text(), "{ERROR_READ_DIR_CONTENTS}");
  // The reported path ends in a slash, the form in which the source folder is read.
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("missing/"));
}

// Dots, slashes, backslashes, blanks and control characters each become an underscore. "../../etc"
// gives six underscores and "etc", so an address cannot lead out of its parent folder. Long names
// are cut to 220 characters.
TEST(Files, ClientFolderNameKeepsOnlySafeCharacters) {
  struct {
    std::string address, expected;
  } cases[] = {
      {"192.168.0.1", "192_168_0_1"},
      {"host-1.example.com", "host-1_example_com"},
      {"../../etc", "______etc"},
      {"a/b\\c d\x01", "a_b_c_d_"},
      {std::string(300, 'x'), std::string(220, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(client_folder_name(c.address).str(), c.expected) << c.address;
}

TEST(Files, TemporaryProfilePathIsMadeOncePerRun) {
  test_run t;
  scratch_folder scratch;
  set_info_directory((scratch.path + "/data/").c_str());
  t.run->source_ip = "10.0.0.7";
  t.run->request_path = "/?rfcf+report+cm+vs+asv+1";
  sstring path = temporary_config_file_pathname(t.ctx.get(), "profile.cfg");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  std::smatch parts;
  std::string text = path.str();
  // The layout is a number for the time, then the client folder, then 32 hex digits for the
  // request, then the file name.
  const std::regex layout(scratch.path + "/data/TempConfigs/([0-9]+)/10_0_0_7/([0-9a-f]{32})/profile\\.cfg");
  ASSERT_TRUE(std::regex_match(text, parts, layout)) << text;
  EXPECT_TRUE(is_directory(scratch.path + "/data/TempConfigs/" + parts[1].str() + "/10_0_0_7"));
  EXPECT_EQ(mode_of(scratch.path + "/data/TempConfigs"), 0777);
  // The sticky bit lets any user add entries here but keeps them from removing those of another
  // user.
  EXPECT_EQ(mode_of(scratch.path + "/data/TempConfigs/" + parts[1].str()), 01777);
  EXPECT_EQ(get_language_text(t.ctx.get(), "TEMPORARY_CONFIG_FILE_PATHNAME").str(), text);

  // Later calls return the kept path, whatever they ask for.
  t.run->source_ip = "10.0.0.8";
  EXPECT_EQ(temporary_config_file_pathname(t.ctx.get(), "other.cfg").str(), text);

  // Another run of the same client has a folder of its own when any input
  // differs; the same inputs give the same profile, and so the same folder.
  t.run->source_ip = "10.0.0.7";
  struct case_t {
    const char* what;
    std::function<void(test_run&)> change;
    bool own_folder;
  } cases[] = {
      {"the same request", [](test_run&) {}, false},
      {"another view", [](test_run& r) { r.run->request_path = "/?rfcf+report+cm+vs+asv+2"; }, true},
      {"another form field", [](test_run& r) { r.run->form_variables["asv"] = "3"; }, true},
      {"another login", [](test_run& r) { r.ctx->login_token = "0123456789abcdef0123456789abcdef"; }, true},
  };
  for (const auto& c : cases) {
    test_run other;
    other.run->source_ip = "10.0.0.7";
    other.run->request_path = t.run->request_path;
    c.change(other);
    std::string made = temporary_config_file_pathname(other.ctx.get(), "profile.cfg").str();
    ASSERT_FALSE(has_error(other.ctx.get())) << other.error_text();
    std::smatch other_parts;
    ASSERT_TRUE(std::regex_match(made, other_parts, layout)) << made;
    // Just the request folder is compared; the time folder may differ between two runs of the same
    // request.
    EXPECT_EQ(other_parts[2].str() != parts[2].str(), c.own_folder) << c.what;
  }
}

// Past the limits of the whole folder the oldest profiles of the client
// holding the most go first: a client that fills the folder pushes out its
// own profiles, not the older ones of others (an administrator's interview).
TEST(Files, AFullTemporaryFolderLosesTheOldestProfilesOfTheFullestClient) {
  namespace fs = std::filesystem;
  kept_data_directory kept_directory;
  scratch_folder scratch;
  set_info_directory((scratch.path + "/data/").c_str());
  std::string root = scratch.path + "/data/TempConfigs/";
  // Sparse files: their sizes count, not the disk they take.
  auto profile = [&](uint64_t time, const std::string& client, int number, uintmax_t bytes) {
    std::string folder = root + std::to_string(time) + "/" + client + "/" + std::to_string(number);
    fs::create_directories(folder);
    spill(folder + "/profile", "");
    // Extends the empty file to the wanted size without writing data.
    fs::resize_file(folder + "/profile", bytes);
    return folder;
  };
  uint64_t now = uint64_t(std::time(nullptr));
  std::vector<std::string> others;
  // Three small profiles, older than the whole flood. Eviction by age alone would take them first.
  for (int i = 0; i < 3; ++i) others.push_back(profile(now - 600, "10_0_0_9", i, 20000));
  const int flood = 80;
  std::vector<std::string> flooding;
  // The times are one second apart, so a higher number means a newer profile. Together they take
  // 80 MiB, more than the folder may hold.
  for (int i = 0; i < flood; ++i) flooding.push_back(profile(now - 300 + uint64_t(i), "10_0_0_7", i, 1 << 20));

  test_run t;
  t.run->source_ip = "10.0.0.5";
  t.run->request_path = "/?rfcf+report+cm+vs";
  // Asking for a new profile is what triggers the eviction.
  sstring path = temporary_config_file_pathname(t.ctx.get(), "profile");
  ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  EXPECT_TRUE(is_directory(fs::path(path.str()).parent_path().string()));
  for (const std::string& folder : others) EXPECT_TRUE(fs::exists(folder)) << folder;
  uintmax_t bytes = 0;
  int kept = 0;
  for (int i = 0; i < flood; ++i) {
    bool exists = fs::exists(flooding[size_t(i)]);
    // The newest stay.
    if (kept > 0) {
      EXPECT_TRUE(exists) << i;
    }
    kept += exists;
  }
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  EXPECT_LE(bytes, uintmax_t(temporary_profile_bytes_in_all));
  // The three older profiles take 60000 bytes, so the last whole MiB no longer fits. With a limit
  // of N MiB, N - 1 profiles of the flood remain; a lower count would mean that too much was
  // removed.
  EXPECT_EQ(kept, int(temporary_profile_bytes_in_all >> 20) - 1);
}

namespace {

// The request folders under root, by client folder.
std::map<std::string, int> folders_per_client(const std::string& root) {
  // Adds up a client's request folders over the time folders, since its requests may fall under
  // several of them.
  std::map<std::string, int> counts;
  for (const std::string& time : every_entry(root)) {
    for (const std::string& client : every_entry(root + time)) {
      counts[client] += int(every_entry(root + time + "/" + client).size());
    }
  }
  return counts;
}

}  // namespace

// A flood of anonymous requests from many addresses fills the folder: the
// logged-in administrator, who holds more profiles than any of them, keeps
// every one (the report pages still open), and the anonymous folders stay
// within their limit.
TEST(Files, AnonymousRequestsNeverPushOutALoggedInUsersProfiles) {
  namespace fs = std::filesystem;
  kept_data_directory kept_directory;
  scratch_folder scratch;
  set_info_directory((scratch.path + "/data/").c_str());
  std::string root = scratch.path + "/data/TempConfigs/";
  // What a thousand addresses left ten minutes ago: two folders each.
  uint64_t made = uint64_t(std::time(nullptr)) - 600;
  // Fills the folder exactly to its limit. Client 999, for example, becomes 10_1_3_249.
  for (int i = 0; i < temporary_profiles_in_all; ++i) {
    int client = i % 1000;
    fs::create_directories(root + std::to_string(made) + "/10_1_" + std::to_string(client / 250) + "_" +
                           std::to_string(client % 250) + "/" + std::to_string(i));
  }

  std::vector<std::string> administrators;
  for (int page = 0; page < 3; ++page) {
    test_run t;
    t.ctx->is_administrator = true;
    t.ctx->user_name = "default_admin";
    t.run->source_ip = "10.0.0.5";
    t.run->request_path = "/?rfcf+report+cm+vs+asv+" + std::to_string(page);
    // Keeps the request folder and not the file path, because nothing here writes the profile file
    // itself.
    administrators.push_back(fs::path(temporary_config_file_pathname(t.ctx.get(), "report").str()).parent_path());
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  // Two requests without the administrator flag arrive at a full folder. Their folders count in
  // the anonymous sum below, so older anonymous ones must make room.
  for (int page = 0; page < 2; ++page) {
    test_run t;
    t.ctx->user_name = "default_viewer";
    t.run->source_ip = "10.0.0.99";
    t.run->request_path = "/?rfcf+report+cm+vs+asv+" + std::to_string(page);
    temporary_config_file_pathname(t.ctx.get(), "report");
    ASSERT_FALSE(has_error(t.ctx.get())) << t.error_text();
  }
  for (const std::string& folder : administrators) EXPECT_TRUE(fs::exists(folder)) << folder;
  int anonymous = 0;
  for (const auto& [client, count] : folders_per_client(root)) {
    // The administrator's requests lie in a client folder of their own, the address name with
    // ".login" added.
    if (client != "10_0_0_5.login") anonymous += count;
  }
  // Equality, not an upper bound: eviction stops as soon as the limit is met.
  EXPECT_EQ(anonymous, temporary_profiles_in_all);
}

// Another run's eviction never takes the folder of a run that is still
// working in it, even when that folder is the one to go: the run's profile
// is still written there.
TEST(Files, ARequestFolderInUseIsNeverRemoved) {
  namespace fs = std::filesystem;
  kept_data_directory kept_directory;
  scratch_folder scratch;
  set_info_directory((scratch.path + "/data/").c_str());
  std::string root = scratch.path + "/data/TempConfigs/";
  // This run stays alive to the end of the test, which is what keeps its folder in use while the
  // second run evicts.
  test_run working;
  working.run->source_ip = "10.0.0.7";
  working.run->request_path = "/?rfcf+report+cm+vs+asv+1";
  sstring path = temporary_config_file_pathname(working.ctx.get(), "report");
  ASSERT_FALSE(has_error(working.ctx.get())) << working.error_text();
  // The client's other folders are all newer: the working run's is the
  // oldest, the first to go when the next request passes the limit.
  uint64_t later = uint64_t(std::time(nullptr)) + 3600;
  // As many folders as one client may hold, on top of the working run's, so the next request must
  // evict.
  for (int i = 0; i < temporary_profiles_per_client; ++i) {
    fs::create_directories(root + std::to_string(later) + "/10_0_0_7/" + std::to_string(i));
  }
  test_run next;
  next.run->source_ip = "10.0.0.7";
  next.run->request_path = "/?rfcf+report+cm+vs+asv+2";
  temporary_config_file_pathname(next.ctx.get(), "report");
  ASSERT_FALSE(has_error(next.ctx.get())) << next.error_text();

  write_text_file(working.ctx.get(), path, "config_name report\n");
  EXPECT_FALSE(has_error(working.ctx.get())) << working.error_text();
  EXPECT_EQ(slurp(path.str()), "config_name report\n");
  // With a limit of N, N + 2 folders were made and N remain. The two that went are not the working
  // run's, although it was the oldest.
  EXPECT_EQ(folders_per_client(root)["10_0_0_7"], temporary_profiles_per_client);
}

// Handler processes of one client that make their profiles at once past
// its limit remove each other's folders, the newest among them too; none
// of them fails to make its folder or to write its profile there.
TEST(Files, RacingEvictionsNeverFailARequest) {
  kept_data_directory kept_directory;
  scratch_folder scratch;
  set_info_directory((scratch.path + "/data/").c_str());
  constexpr int processes = 6;
  constexpr int requests = 40;
  std::vector<pid_t> children;
  for (int process = 0; process < processes; ++process) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so the destructors of this test, scratch's among them, run
    // in the parent alone. The failure count is its exit status; it is at most 40, which fits the
    // 8 bits that waitpid reports.
    if (child == 0) {
      int failures = 0;
      for (int request = 0; request < requests; ++request) {
        test_run t;
        t.run->source_ip = "10.0.9.9";
        // Gives each request a number of its own, from 0 to 239, so no two of them share a folder.
        t.run->request_path = "/?rfcf+report+cm+vs+asv+" + std::to_string(process * requests + request);
        sstring path = temporary_config_file_pathname(t.ctx.get(), "report");
        if (!has_error(t.ctx.get())) write_text_file(t.ctx.get(), path, "config_name report\n");
        // Reading the file back also catches a folder that another process removed after the write
        // had succeeded.
        if (has_error(t.ctx.get()) || slurp(path.str()) != "config_name report\n") ++failures;
      }
      ::_exit(failures);
    }
    children.push_back(child);
  }
  // The children are all waited for before the folders are counted, since a running one could
  // still add or remove some.
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed requests of process " << child;
  }
  // An upper bound only, because processes that evict at the same moment may together remove more
  // than needed.
  EXPECT_LE(folders_per_client(scratch.path + "/data/TempConfigs/")["10_0_9_9"], temporary_profiles_per_client);
}

TEST(Files, TemporaryProfilePathFailsWhenItsFolderCannotBeMade) {
  test_run t;
  scratch_folder scratch;
  set_info_directory(scratch.path.c_str());
  // A plain file under the folder's name makes the directory impossible to create.
  spill(scratch.file("TempConfigs"), "a file where the folder belongs");
  EXPECT_EQ(temporary_config_file_pathname(t.ctx.get(), "profile.cfg").str(), "");
  EXPECT_EQ(t.error_text(), "{ERROR_CREATE_DIRECTORY}");
  EXPECT_EQ(param(t.ctx.get(), 1), scratch.file("TempConfigs"));
  // The failed attempt must not be kept as the run's path, or later calls would return it as if it
  // had worked.
  EXPECT_TRUE(t.run->temporary_profile_path.empty());
}

// However it is given (-laid, the search, a handler's argument), the data
// directory is handed on absolute and joined with one "/".
TEST(Files, TheDataDirectoryIsKeptAbsoluteWithOneSlash) {
  // The data directory is process-wide, so the value found here is put back at the end for later
  // tests.
  const sstring saved = info_directory();
  // Relative paths are resolved against the current directory. A leading "./" disappears, while
  // "../" is kept in the result as it stands.
  const std::string here = std::filesystem::current_path().string();
  struct {
    std::string given, expected;
  } cases[] = {{"/srv/stats", "/srv/stats/"},
               {"/srv/stats/", "/srv/stats/"},
               {"data", here + "/data/"},
               {"./data", here + "/data/"},
               {"../data/", here + "/../data/"}};
  for (const auto& c : cases) {
    set_info_directory(c.given);
    EXPECT_EQ(info_directory().str(), c.expected) << c.given;
    EXPECT_EQ(info_directory_file("IPNumberCache").str(), c.expected + "IPNumberCache") << c.given;
  }
  set_info_directory("");
  EXPECT_EQ(info_directory().str(), here + "/VadUderurirInfo/");
  set_info_directory(saved);
}

TEST(Files, StatisticsDirectoryAndUrlEndInOneSlash) {
  test_run t;
  struct {
    const char *given, *expected;
  } cases[] = {{"/srv/stats", "/srv/stats/"}, {"/srv/stats/", "/srv/stats/"}, {"", ""}};
  for (const auto& c : cases) {
    t.config->statistics_server_path = c.given;
    t.config->statistics_server_url_path = c.given;
    t.config->statistics_server_directory = c.given;
    t.config->statistics_server_url = c.given;
    // Handles the two paths and the two URLs alike. An empty value stays empty, since an added
    // slash would turn "not set" into the root.
    ensure_directory_separators(t.ctx.get());
    EXPECT_EQ(t.config->statistics_server_path.str(), c.expected) << c.given;
    EXPECT_EQ(t.config->statistics_server_url_path.str(), c.expected) << c.given;
    EXPECT_EQ(t.config->statistics_server_directory.str(), c.expected) << c.given;
    EXPECT_EQ(t.config->statistics_server_url.str(), c.expected) << c.given;
  }
}
