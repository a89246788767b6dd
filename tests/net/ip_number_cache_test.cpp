// The IP-number cache: its table and pool, its file (written in one step,
// read only when whole), and the web's limits on where the file may be.
#include "net/ip_number_cache.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "config/config_types.h"
#include "config/profile_test_support.h"
#include "core/globals_struct.h"
#include "core/temp_string.h"
#include "test_support.h"

namespace {

std::string address_of(uint32_t number) {
  return std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 255) + "." +
         std::to_string((number >> 8) & 255) + "." + std::to_string(number & 255);
}

// A run whose data directory is a scratch folder, with warnings captured.
struct cache_run {
  cache_run() {
    t.config->ip_numbers_cache_file = "IPNumberCache";
    // Each expansion doubles the table, which the slot counts expected below depend on: 1000,
    // 2000, 4000, 8000.
    t.config->hash_table_expansion_factor = 2;
    t.config->verbose |= console_warnings;
    t.ctx->console_stream = std::make_unique<std::ostringstream>();
  }
  // Runs before the members are destroyed, so the run that holds the cache still exists here.
  ~cache_run() { free_ip_number_cache(t.run.get()); }
  // Needs a cache to exist already: call init_ip_number_cache or add a name first.
  ip_number_cache& cache() { return *t.run->ip_cache; }
  // A missing name comes back as the text (none), so tests can compare strings without a null
  // check.
  std::string name(const std::string& address) {
    const char* found = lookup_cached_host_name(t.ctx.get(), address.c_str());
    return found ? found : "(none)";
  }
  void add(const std::string& address, const std::string& name) {
    add_to_ip_number_cache(t.ctx.get(), address.c_str(), name.c_str());
  }
  std::string warnings() const { return static_cast<std::ostringstream&>(*t.ctx->console_stream).str(); }
  std::string file() const { return data.file("IPNumberCache"); }

  data_directory data;
  test_run t;
};

}  // namespace

TEST(IpNumberCache, SlotsFollowTheHashAndTheTableDoublesWhenFull) {
  cache_run r;
  init_ip_number_cache(r.t.ctx.get());
  EXPECT_EQ(r.cache().slot_count, 1000u);
  r.add("0.0.0.1", "one.example.org");
  r.add("0.0.0.2", "two.example.org");
  r.add("0.0.3.233", "collides.example.org");  // 1001 hashes to 5 as well
  // Address 1 takes slot 5. Address 1001 finds that slot occupied and moves on to the next one, 6.
  EXPECT_EQ(r.cache().slots[5].address, 1u);
  EXPECT_EQ(r.cache().slots[18].address, 2u);
  EXPECT_EQ(r.cache().slots[6].address, 1001u);

  uint32_t number = 5000;
  // Adds until the table grows. With the three names above, 997 more fill all 1000 slots, and the
  // 998th is the one that needs the larger table.
  while (r.cache().slot_count == 1000) {
    r.add(address_of(number), "host" + std::to_string(number));
    ++number;
  }
  EXPECT_EQ(number - 5000 + 3, 1001u) << "the 1001st address expands the table";
  EXPECT_EQ(r.cache().slot_count, 2000u);
  EXPECT_EQ(r.name("0.0.3.233"), "collides.example.org");
  // Slots depend on the table's size, so growing has to place the entries anew. Looking up each
  // earlier address shows that none was lost on the way, the collided one included.
  for (uint32_t earlier = 5000; earlier < number; ++earlier) {
    ASSERT_EQ(r.name(address_of(earlier)), "host" + std::to_string(earlier));
  }
  EXPECT_EQ(r.name("10.9.9.9"), "(none)");
  EXPECT_FALSE(has_error(r.t.ctx.get()));
}

TEST(IpNumberCache, ThePoolMoreThanDoublesForALongName) {
  cache_run r;
  r.add("10.0.0.1", std::string(20000, 'a'));
  // The name needs 20001 bytes with its terminating zero, and the new capacity is a little over
  // twice that.
  EXPECT_EQ(r.cache().pool_capacity, 40003u);
  EXPECT_EQ(r.name("10.0.0.1").size(), 20000u);
  // A second name for the same address replaces the first.
  r.add("10.0.0.1", "short.example.org");
  EXPECT_EQ(r.name("10.0.0.1"), "short.example.org");
}

// The DNS stage adds while entry threads look up: growth of the table and the
// pool must not pull a name away from a reader.
TEST(IpNumberCache, LookUpsRunBesideAdditionsThatGrowTheCache) {
  cache_run r;
  r.add("10.0.0.1", "first.example.org");
  std::atomic<bool> adding{true};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int reader = 0; reader < 4; ++reader) {
    readers.emplace_back([&] {
      // Each reader has a context of its own on the shared run, so the threads share the cache but
      // not their temporary strings.
      thread_struct ctx(r.t.run.get(), r.t.config.get());
      while (adding.load()) {
        const char* first = lookup_cached_host_name(&ctx, "10.0.0.1");
        if (!first || std::string(first) != "first.example.org") ++wrong;
        const char* later = lookup_cached_host_name(&ctx, "172.16.0.200");
        if (later && std::string(later) != "host-200.example.org") ++wrong;
        // Releases the temporary strings of this pass; without it they would pile up for as long
        // as the loop runs.
        reset_temp_strings(&ctx);
      }
    });
  }
  for (uint32_t number = 1; number <= 5000; ++number) {
    r.add(address_of(0xAC100000 + number), "host-" + std::to_string(number) + ".example.org");
  }
  // Must come before the joins: the readers loop until it is false.
  adding = false;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(r.cache().slot_count, 8000u);
}

TEST(IpNumberCache, TheFileKeepsNamesButNotFailedLookUps) {
  cache_run r;
  r.add("10.0.0.1", "host1.example.org");
  r.add("10.0.0.2", "10.0.0.2");  // timed out: stored as itself
  r.add("0.0.0.1", "one.example.org");
  r.add("0.0.3.233", "collides.example.org");  // behind a dropped entry's slot?
  r.add("0.0.0.1", "1.0.0.0");                  // the first of the chain fails now
  EXPECT_EQ(r.name("10.0.0.2"), "10.0.0.2");
  write_ip_number_cache(r.t.ctx.get());
  ASSERT_FALSE(has_error(r.t.ctx.get())) << r.t.error_text();
  std::vector<uint8_t> bytes = file_bytes(r.file());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 1);

  // A second run with a folder of its own, so the names can come from nowhere but the copied file.
  cache_run next;
  std::filesystem::copy_file(r.file(), next.file());
  read_ip_number_cache(next.t.ctx.get());
  ASSERT_FALSE(has_error(next.t.ctx.get())) << next.t.error_text();
  EXPECT_EQ(next.name("10.0.0.1"), "host1.example.org");
  EXPECT_EQ(next.name("10.0.0.2"), "(none)");
  EXPECT_EQ(next.name("0.0.0.1"), "(none)");
  EXPECT_EQ(next.name("0.0.3.233"), "collides.example.org");
  EXPECT_EQ(next.warnings(), "");
  // Unchanged since it was read: not written again.
  std::filesystem::remove(next.file());
  write_ip_number_cache(next.t.ctx.get());
  EXPECT_FALSE(std::filesystem::exists(next.file()));
}

TEST(IpNumberCache, AnotherVersionIsRefused) {
  configured_run run;
  data_directory data;
  run.config->ip_numbers_cache_file = "IPNumberCache";
  // Apart from its version 2 this is a well-formed file: a pool size of 0, a slot count of 1 and
  // one empty slot of 8 bytes. The refusal can therefore only be due to the version.
  write_bytes(data.file("IPNumberCache"), {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  read_ip_number_cache(run.ctx.get());
  EXPECT_EQ(run.error_text(), "{ERROR_IP_CACHE_VERSION}");
  EXPECT_EQ(run.param(1), data.file("IPNumberCache"));
  // The parameters give the version this program reads, then the one found in the file.
  EXPECT_EQ(run.param(2), "1");
  EXPECT_EQ(run.param(3), "2");
  free_ip_number_cache(run.run.get());
}

TEST(IpNumberCache, ADamagedFileIsNotUsed) {
  cache_run writer;
  writer.add("10.0.0.1", "host1.example.org");
  writer.add("10.0.0.3", "host3.example.org");
  write_ip_number_cache(writer.t.ctx.get());
  std::vector<uint8_t> good = file_bytes(writer.file());
  ASSERT_GT(good.size(), 9u);
  // The file holds one version byte, a pool size of four bytes with the lowest first, the pool, a
  // slot count of four bytes and then the slots. Two size bytes are enough here because the pool
  // holds just two short names.
  uint32_t pool_size = good[1] | (good[2] << 8);
  size_t slots_at = 5 + pool_size + 4;

  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  // Cut at and beside every boundary: version, pool size, pool, slot count, slots.
  for (size_t length : {size_t(0), size_t(1), size_t(3), size_t(5), size_t(6), size_t(5 + pool_size - 1),
                        size_t(5 + pool_size), size_t(slots_at - 1), slots_at, slots_at + 5, good.size() - 1}) {
    cases.push_back({"cut to " + std::to_string(length), std::vector<uint8_t>(good.begin(), good.begin() + length)});
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"a byte too many", longer});
  std::vector<uint8_t> huge_pool = good;
  // Sets the highest byte of the pool size, which then claims about 4 GB. The reader has to
  // compare it with the file's length before it relies on it.
  huge_pool[4] = 0xFF;
  cases.push_back({"a pool larger than the file", huge_pool});
  std::vector<uint8_t> open_name = good;
  // The pool starts at byte 5, so this is its last byte, the one that ends the last name.
  open_name[4 + pool_size] = 'x';
  cases.push_back({"a name without its end", open_name});
  std::vector<uint8_t> no_slots(good.begin(), good.begin() + 5 + pool_size);
  no_slots.insert(no_slots.end(), {0, 0, 0, 0});
  cases.push_back({"no slots", no_slots});
  std::vector<uint8_t> outside = good;
  // A slot is four bytes of address and four of name offset. Slots with address 0 are empty and
  // left alone; in the others the offset becomes at least 255, beyond this small pool.
  for (size_t at = slots_at; at + 8 <= outside.size(); at += 8) {
    if (outside[at] | outside[at + 1] | outside[at + 2] | outside[at + 3]) outside[at + 4] = 0xFF;
  }
  cases.push_back({"a name offset outside the pool", outside});

  // Damage is a warning and not an error: the run goes on with an empty cache. Each case has its
  // own run, so a warning cannot carry over to the next.
  for (const auto& [description, bytes] : cases) {
    cache_run r;
    write_bytes(r.file(), bytes);
    read_ip_number_cache(r.t.ctx.get());
    EXPECT_FALSE(has_error(r.t.ctx.get())) << description << ": " << r.t.error_text();
    EXPECT_EQ(r.name("10.0.0.1"), "(none)") << description;
    EXPECT_NE(r.warnings().find("is damaged"), std::string::npos) << description;
  }
  // A folder where the file should be is damaged too; a missing file is not.
  cache_run folder;
  std::filesystem::create_directory(folder.file());
  read_ip_number_cache(folder.t.ctx.get());
  EXPECT_FALSE(has_error(folder.t.ctx.get()));
  EXPECT_NE(folder.warnings().find("is damaged"), std::string::npos);
  cache_run missing;
  read_ip_number_cache(missing.t.ctx.get());
  EXPECT_FALSE(has_error(missing.t.ctx.get()));
  EXPECT_EQ(missing.warnings(), "");
}

TEST(IpNumberCache, ABuildKilledWhileWritingLeavesAWholeFile) {
  cache_run r;
  for (uint32_t number = 1; number <= 5000; ++number) r.add(address_of(0x0A000000 + number), "host.example.org");
  write_ip_number_cache(r.t.ctx.get());
  ASSERT_FALSE(has_error(r.t.ctx.get()));
  std::vector<uint8_t> before = file_bytes(r.file());
  // A build that adds a name and is killed half-way through writing the file,
  // then one that gets to the end.
  for (bool killed : {true, false}) {
    // Empties the output buffers before the fork; otherwise parent and child would each print what
    // was pending.
    std::fflush(nullptr);
    // The child works on its own copy of the cache, so the name it adds never reaches the parent,
    // and the second round starts from the same 5000 names.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (killed) set_ip_cache_write_stop_hook([] { kill(getpid(), SIGKILL); });
      r.add("192.168.0.1", "new.example.org");
      write_ip_number_cache(r.t.ctx.get());
      // Leaves without running destructors or exit handlers, so the child does not clean up what
      // the parent still uses.
      _exit(has_error(r.t.ctx.get()) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, killed) << status;
    if (killed) {
      // The interrupted write must leave the earlier file untouched, byte for byte.
      EXPECT_EQ(file_bytes(r.file()), before);
    }
    cache_run reader;
    std::filesystem::copy_file(r.file(), reader.file());
    read_ip_number_cache(reader.t.ctx.get());
    ASSERT_FALSE(has_error(reader.t.ctx.get())) << reader.t.error_text();
    EXPECT_EQ(reader.warnings(), "");
    EXPECT_EQ(reader.name("10.0.19.136"), "host.example.org");  // the last of the 5000
    EXPECT_EQ(reader.name("192.168.0.1"), killed ? "(none)" : "new.example.org");
  }
}

TEST(IpNumberCache, AWebQueryNamesOnlyAFileInTheDataDirectory) {
  struct name_case {
    const char* value;
    bool accepted;
  };
  const name_case cases[] = {
      {"OtherCache", true},       {"/etc/passwd", false}, {"../IPNumberCache", false},
      {"..", false},              {"Logs/Cache", false},
  };
  for (const name_case& c : cases) {
    configured_run r;
    // Administrator rights get past the general protection of the setting, so the name alone
    // decides. The visitor below lacks them and is refused even with a plain file name.
    r.ctx->is_administrator = true;
    bool accepted = r.execute(std::string("ip_numbers_cache_file \"") + c.value + "\"", source_cgi);
    EXPECT_EQ(accepted, c.accepted) << c.value << ": " << r.error_text();
    if (!c.accepted) {
      EXPECT_EQ(r.error_text(), "{ERROR_IP_CACHE_FILE_NAME}") << c.value;
    }
    // The profile itself and the command line may name any path.
    configured_run trusted;
    // The same values pass from the command line. A new run is used because the refused one still
    // holds its error.
    EXPECT_TRUE(trusted.execute(std::string("ip_numbers_cache_file \"") + c.value + "\"", source_command_line))
        << c.value;
  }
  configured_run visitor;
  EXPECT_FALSE(visitor.execute("ip_numbers_cache_file OtherCache", source_cgi));
  EXPECT_EQ(visitor.error_text(), "{ERROR_CGI_PROTECTED}");
}
