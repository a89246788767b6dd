#include "logformat/collected_entries.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "config/name_tables.h"
#include "core/config_struct.h"
#include "core/date_convert.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/text_hash.h"
#include "core/thread_struct.h"
#include "logformat/log_entry.h"
#include "logformat/log_field_info.h"
#include "logformat/log_filter.h"
#include "logformat/log_filter_run.h"
#include "logformat/log_filter_statements.h"
#include "logformat/syslog_tags.h"

// A collected entry. Many wait at once, each up to a lifespan, and a pool
// entry is some kilobytes: between the lines that work on it an entry
// waits packed (its set fields' values and flags and the few members that
// outlive a line, in one block) and its pool entry is back in the pool. A
// line that touches it unpacks it into an entry of the pool; the entries so
// taken are packed again a few at a time, when no statement runs.
struct collected_record {
  log_entry* entry = nullptr;  // while unpacked (or whole); null while packed
  std::unique_ptr<char[]> packed;
  uint32_t packed_capacity = 0;
  // Its place in collected_entry_map::unpacked, or -1.
  int32_t unpacked_at = -1;
  // Its entry holds what packing does not keep (a line of its own, derived
  // values of a web log's fields): it keeps the entry while it waits.
  bool whole = false;
  bool aging = false;
  // The key it waits under; its neighbours in the collection's order of
  // last touches.
  std::string key;
  int64_t last_touched = 0;  // the build's processed-lines count when last collected into
  collected_record* older = nullptr;
  collected_record* newer = nullptr;
};

// The open messages by key. Looked up several times on each line, mostly
// for keys not touched for many lines (a message's lines lie far apart), so
// a look-up should cost one cache line: the table is open-addressed
// (linear probing, no tombstones) and a slot holds the key's hash and, for
// a short key such as a queue ID, the key itself; a longer key (a message
// and a recipient) is compared with its record's, which always holds the
// key it is filed under. The slots keep no order: a flush sorts.
class open_message_table {
 public:
  collected_record* find(std::string_view key) const {
    if (slots_.empty()) return nullptr;
    size_t at = place_of(key, text_hash(key));
    return at == npos ? nullptr : slots_[at].record;
  }
  // False (and nothing filed) when the key holds a record already.
  bool insert(std::string_view key, collected_record* record) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    uint64_t hash = text_hash(key);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      slot& each = slots_[at];
      if (!each.record) {
        fill(each, key, hash, record);
        ++count_;
        return true;
      }
      if (holds(each, key, tag_of(hash))) return false;
    }
  }
  // The record filed under key is now record (which has the same key).
  void replace(std::string_view key, collected_record* record) {
    size_t at = slots_.empty() ? npos : place_of(key, text_hash(key));
    if (at != npos) slots_[at].record = record;
  }
  // Takes out the record filed under key and hands it back: null when none
  // is, or when only is given and the record filed there is another.
  collected_record* take(std::string_view key, const collected_record* only = nullptr) {
    if (slots_.empty()) return nullptr;
    size_t at = place_of(key, text_hash(key));
    if (at == npos) return nullptr;
    collected_record* record = slots_[at].record;
    if (only && record != only) return nullptr;
    // The slots after it that would not be found past the hole move back.
    size_t hole = at;
    for (size_t next = (hole + 1) & mask_; slots_[next].record; next = (next + 1) & mask_) {
      size_t home = slots_[next].home & mask_;
      if (((next - home) & mask_) >= ((next - hole) & mask_)) {
        slots_[hole] = slots_[next];
        hole = next;
      }
    }
    slots_[hole].record = nullptr;
    --count_;
    return record;
  }
  template <typename Visit>
  void for_each(Visit visit) const {
    for (const slot& each : slots_) {
      if (each.record) visit(each.record);
    }
  }
  // The room stays for the next ones.
  void clear() {
    for (slot& each : slots_) each.record = nullptr;
    count_ = 0;
  }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }

 private:
  static constexpr size_t npos = size_t(-1);
  static constexpr size_t inline_key = 15;
  struct slot {
    collected_record* record = nullptr;  // null: free
    uint32_t home = 0;                   // the hash's low bits: where probing starts
    uint32_t tag = 0;                    // its high bits
    uint8_t length = 0;                  // of an inline key; inline_key + 1 for a longer one
    char text[inline_key] = {};
  };
  static_assert(sizeof(slot) == 32);

  static uint32_t tag_of(uint64_t hash) { return uint32_t(hash >> 32); }
  static bool holds(const slot& each, std::string_view key, uint32_t tag) {
    if (each.tag != tag) return false;
    if (key.size() <= inline_key) return each.length == key.size() && std::memcmp(each.text, key.data(), key.size()) == 0;
    return each.length == inline_key + 1 && each.record->key == key;
  }
  static void fill(slot& each, std::string_view key, uint64_t hash, collected_record* record) {
    each.record = record;
    each.home = uint32_t(hash);
    each.tag = tag_of(hash);
    if (key.size() <= inline_key) {
      each.length = uint8_t(key.size());
      std::memcpy(each.text, key.data(), key.size());
    } else {
      each.length = inline_key + 1;
    }
  }
  size_t place_of(std::string_view key, uint64_t hash) const {
    uint32_t tag = tag_of(hash);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const slot& each = slots_[at];
      if (!each.record) return npos;
      if (holds(each, key, tag)) return at;
    }
  }
  void grow() {
    std::vector<slot> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 64 : old.size() * 2);
    mask_ = slots_.size() - 1;
    for (const slot& each : old) {
      if (!each.record) continue;
      size_t at = each.home & mask_;
      while (slots_[at].record) at = (at + 1) & mask_;
      slots_[at] = each;
    }
  }

  std::vector<slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

struct collected_entry_map {
  ~collected_entry_map();
  // Looked up for every line; only a flush walks them, in the keys' byte
  // order (strcmp's), which it sorts them into.
  open_message_table entries;
  // Copies that a carryover made while its entry's date and time could not
  // be read (the message's first line damaged), by that entry: they wait
  // for a later line of the message to date it.
  std::map<collected_record*, std::vector<log_entry*>> undated_copies;
  // Entries accepted while the entry of another key lacked a field that
  // they take from it (refusals that wait for their transaction's sender),
  // by that key.
  struct waiting_entry {
    int32_t field;
    collected_record* record;
  };
  std::map<std::string, std::vector<waiting_entry>, std::less<>> waiting;
  // The entries of waiting and of undated_copies, counted as they come and go.
  size_t waiting_count = 0;
  size_t undated_count = 0;
  // The records of entries and waiting in the order of their last touch,
  // oldest first, so that an entry is flushed as soon as it has waited its
  // lifespan without a look at the others. A record leaves the list when it
  // leaves the collection.
  collected_record* oldest = nullptr;
  collected_record* newest = nullptr;
  // The records unpacked since the last packing, and the whole ones: the
  // pool entries the collection holds beside the undated copies.
  std::vector<collected_record*> unpacked;
  size_t whole_count = 0;
  // Calls into the collection under way (collection_use): records are
  // packed only when none is, as every entry pointer of a statement is
  // then gone.
  int32_t depth = 0;
  // The patterns matched ahead (plan_line_matches), in list order: set up
  // before a build's threads start and only read while they run.
  struct pattern_ahead {
    const filter_regexp* pattern;
    size_t first_span;
    int32_t spans;      // the whole match and the groups
    bool ends_filters;  // a match ends the list: the patterns after it wait
  };
  std::vector<pattern_ahead> patterns_ahead;
  size_t spans_ahead = 0;
  // Per position of the parsing filters: the slot of a statement that does
  // nothing on a line its pattern does not match, or -1 (run it).
  std::vector<int32_t> passable_slots;
  // The lines are syslog lines, each read as its header and its message
  // (filter_regexp::search_syslog_line).
  bool syslog_lines = false;
  // Records that left, kept for the next ones with their keys' room: a mail
  // line makes and forgets a few.
  std::vector<collected_record*> spare_records;
  static constexpr size_t most_spare_records = 64;
};

// The entries went with the pool of their build (discard_collected_entries).
collected_entry_map::~collected_entry_map() {
  for (collected_record* record : spare_records) delete record;
  entries.for_each([](collected_record* record) { delete record; });
  for (auto& [key, list] : waiting) {
    for (const waiting_entry& waiting : list) delete waiting.record;
  }
}

void collected_entry_map_deleter::operator()(collected_entry_map* map) const { delete map; }

namespace {

enum collected_statement : int32_t {
  collect_field_regexp = 25,
  collect_field_regexp2,
  collect_multiple_fields_regexp,
  collect_multiple_fields_regexp_listed,
  rekey_collected_entry,
  reverse_rekey_collected_entry,
  accept_collected_entry,
  accept_collected_entry_regexp,
  accept_collected_entry_regexp_carryover,
  accept_multiple_fields_regexp,
};
constexpr int32_t goto_filter_statement = 24;
constexpr int32_t command_statement = 35;
constexpr int32_t filter_server_statement = 36;

// The listed statement's value2: dividers and renames apart.
constexpr std::string_view quad_slash = "////";

collected_entry_hooks& registered_hooks() {
  static collected_entry_hooks hooks;
  return hooks;
}

bool hooks_ready(thread_struct* ctx) {
  const collected_entry_hooks& hooks = registered_hooks();
  if (hooks.acquire_entry && hooks.release_entry && hooks.process_entry) return true;
  // The program registers them at start-up; only a run without a build
  // could miss them.
  RAISE_INTERNAL_ERROR(ctx);
  return false;
}

collected_record* collected_record_of(thread_struct* ctx, std::string_view key);
collected_record* touched_record(thread_struct* ctx, std::string_view key);
void set_entry_field(thread_struct* ctx, log_entry* entry, int32_t field, std::string_view value);
void set_record_field(thread_struct* ctx, collected_record* record, int32_t field, std::string_view value);
void hand_on_waiting(thread_struct* ctx, std::string_view key, int32_t field, std::string_view value);
int32_t make_tries(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, const std::string& key,
                   bool waits);

[[gnu::noinline]] collected_entry_map& new_collection(thread_struct* ctx) {
  ctx->run_state->collected_entries.reset(new collected_entry_map());
  return *ctx->run_state->collected_entries;
}

// Asked for several times by every statement: the first call alone makes it.
inline collected_entry_map& collection(thread_struct* ctx) {
  if (collected_entry_map* map = ctx->run_state->collected_entries.get()) [[likely]] return *map;
  return new_collection(ctx);
}

int64_t processed_lines(thread_struct* ctx) {
  if (auto count = registered_hooks().processed_lines) return count(ctx);
  return ctx->run_state->lines_read;
}

void stop_aging(collected_entry_map& map, collected_record* record) {
  if (!record->aging) return;
  (record->older ? record->older->newer : map.oldest) = record->newer;
  (record->newer ? record->newer->older : map.newest) = record->older;
  record->older = record->newer = nullptr;
  record->aging = false;
}

// The entry was collected into now: its lifespan starts again.
void touch(thread_struct* ctx, collected_record* record) {
  record->last_touched = processed_lines(ctx);
  // Without a lifespan nothing is flushed before the end.
  if (ctx->config->collected_entry_lifespan <= 0) return;
  collected_entry_map& map = collection(ctx);
  if (map.newest == record) return;
  stop_aging(map, record);
  record->older = map.newest;
  (map.newest ? map.newest->newer : map.oldest) = record;
  map.newest = record;
  record->aging = true;
}

// ---- Packing

// The unpacked records packed again once this many are out: the lines of
// one message come close together, and a record packed at every statement
// would be unpacked again by the next.
constexpr size_t most_unpacked = 16;

enum packed_slot_flag : uint8_t { packed_set = 1, packed_resolved = 2, packed_postprocessed = 4 };
enum packed_state : uint8_t { packed_complete = 1, packed_finished = 2, packed_corrupt = 4 };

// The packed block: this header, then per slot with a flag its field (2
// bytes), flags (1) and value's length (4, 0 when unset) and the value,
// then the normalised date texts computed.
struct packed_header {
  epoch_seconds seconds;
  uint16_t slots;
  uint8_t states;
  // Each normalised text's length + 1; 0 when not computed.
  uint8_t date_length;
  uint8_t time_length;
  uint8_t date_time_length;
};
constexpr size_t packed_header_size = sizeof(epoch_seconds) + 2 + 4;
constexpr size_t packed_slot_size = 2 + 1 + 4;

uint8_t slot_flags(const log_field_slot& slot) {
  return uint8_t((slot.set ? packed_set : 0) | (slot.resolved ? packed_resolved : 0) |
                 (slot.postprocessed ? packed_postprocessed : 0));
}

// True when all the entry holds for later lines is what packing keeps: the
// rest is as loading an empty line leaves it.
bool packable(const log_entry& entry) {
  return entry.line_length == 0 && !entry.source_name && !entry.line_position && !entry.end_of_line &&
         !entry.regexp_parsed && !entry.regexp_no_match && !entry.spider_found && !entry.worm_found &&
         !entry.browser_version && !entry.browser_name && !entry.operating_system && !entry.screen_width[0] &&
         !entry.screen_height[0] && !entry.screen_depth[0] && !entry.screen_info[0] && !entry.original_address[0] &&
         entry.resolving_field == -1 && entry.feed_sequence == 0 && !entry.repeat_copy &&
         entry.field_slots <= 0xFFFF &&
         (!entry.normalized_date_cache || entry.normalized_date_cache == entry.normalized_date_text) &&
         (!entry.normalized_time_cache || entry.normalized_time_cache == entry.normalized_time_text) &&
         (!entry.normalized_date_time_cache || entry.normalized_date_time_cache == entry.normalized_date_time_text);
}

uint8_t cached_length(const char* cache) { return cache ? uint8_t(std::strlen(cache) + 1) : 0; }

// Packs the record's entry into its block.
void pack_values(collected_record* record) {
  const log_entry& entry = *record->entry;
  packed_header header{};
  header.seconds = entry.seconds;
  header.states = uint8_t((entry.collection_complete ? packed_complete : 0) | (entry.finished ? packed_finished : 0) |
                          (entry.date_time_corrupt ? packed_corrupt : 0));
  header.date_length = cached_length(entry.normalized_date_cache);
  header.time_length = cached_length(entry.normalized_time_cache);
  header.date_time_length = cached_length(entry.normalized_date_time_cache);
  size_t size = packed_header_size;
  for (int32_t i = 0; i < entry.field_slots; ++i) {
    const log_field_slot& slot = entry.slots[i];
    uint8_t flags = slot_flags(slot);
    if (!flags) continue;
    ++header.slots;
    size += packed_slot_size + (slot.set ? slot.length : 0);
  }
  size += size_t(header.date_length) + header.time_length + header.date_time_length;
  if (size > record->packed_capacity) {
    record->packed.reset(new char[size]);
    record->packed_capacity = uint32_t(size);
  }
  char* out = record->packed.get();
  auto put = [&out](const void* data, size_t length) {
    if (length) std::memcpy(out, data, length);
    out += length;
  };
  put(&header.seconds, sizeof header.seconds);
  put(&header.slots, 2);
  put(&header.states, 1);
  put(&header.date_length, 1);
  put(&header.time_length, 1);
  put(&header.date_time_length, 1);
  for (int32_t i = 0; i < entry.field_slots; ++i) {
    const log_field_slot& slot = entry.slots[i];
    uint8_t flags = slot_flags(slot);
    if (!flags) continue;
    uint16_t field = uint16_t(i);
    uint32_t length = slot.set ? slot.length : 0;
    put(&field, 2);
    put(&flags, 1);
    put(&length, 4);
    put(slot.text, length);
  }
  put(entry.normalized_date_cache, header.date_length);
  put(entry.normalized_time_cache, header.time_length);
  put(entry.normalized_date_time_cache, header.date_time_length);
}

// Reads a packed block: the header, then slot by slot.
class packed_reader {
 public:
  explicit packed_reader(char* block) : at_(block) {
    take(&header.seconds, sizeof header.seconds);
    take(&header.slots, 2);
    states_at_ = at_;
    take(&header.states, 1);
    lengths_at_ = at_;
    take(&header.date_length, 1);
    take(&header.time_length, 1);
    take(&header.date_time_length, 1);
  }
  // The next slot: its field, flags and value; false after the last.
  bool next_slot(int32_t& field, char*& flags, std::string_view& value) {
    if (read_ == header.slots) return false;
    ++read_;
    uint16_t packed_field;
    uint32_t length;
    take(&packed_field, 2);
    flags = at_;
    at_ += 1;
    take(&length, 4);
    field = packed_field;
    value = std::string_view(at_, length);
    at_ += length;
    return true;
  }
  // After the last slot: the normalised texts, each null when not computed.
  void date_texts(const char*& date, const char*& time, const char*& date_time) const {
    const char* at = at_;
    date = header.date_length ? at : nullptr;
    at += header.date_length;
    time = header.time_length ? at : nullptr;
    at += header.time_length;
    date_time = header.date_time_length ? at : nullptr;
  }
  // Forgets the normalised date and time, as invalidate_date_time does.
  void forget_date_time() {
    header.states &= uint8_t(~packed_corrupt);
    header.date_length = header.time_length = header.date_time_length = 0;
    header.seconds = 0;
    std::memcpy(states_at_, &header.states, 1);
    std::memset(lengths_at_, 0, 3);
    std::memset(states_at_ - 2 - sizeof header.seconds, 0, sizeof header.seconds);
  }

  packed_header header{};

 private:
  void take(void* data, size_t length) {
    std::memcpy(data, at_, length);
    at_ += length;
  }
  char* at_;
  char* states_at_ = nullptr;
  char* lengths_at_ = nullptr;
  uint16_t read_ = 0;
};

// The raw value of a set field of a record, packed or not; valid until the
// record is packed, unpacked or leaves.
std::string_view record_field_text(collected_record* record, int32_t field) {
  if (record->entry) return record->entry->raw_field_text(field);
  packed_reader reader(record->packed.get());
  int32_t at;
  char* flags;
  std::string_view value;
  while (reader.next_slot(at, flags, value)) {
    if (at == field) return (*flags & packed_set) ? value : std::string_view();
  }
  return std::string_view();
}

void unpack_values(thread_struct* ctx, collected_record* record, log_entry* entry) {
  entry->assign_line(ctx, "");
  CHECK_ERROR(ctx);
  packed_reader reader(record->packed.get());
  int32_t field;
  char* flags;
  std::string_view value;
  while (reader.next_slot(field, flags, value)) {
    if (*flags & packed_set) {
      entry->set_field_value(ctx, field, value);
    } else {
      entry->grow_field_slots(ctx, field);
    }
    CHECK_ERROR(ctx);
    log_field_slot& slot = entry->slots[field];
    slot.set = (*flags & packed_set) ? 1 : 0;
    slot.resolved = (*flags & packed_resolved) ? 1 : 0;
    slot.postprocessed = (*flags & packed_postprocessed) ? 1 : 0;
  }
  const packed_header& header = reader.header;
  entry->seconds = header.seconds;
  entry->collection_complete = header.states & packed_complete;
  entry->finished = header.states & packed_finished;
  entry->date_time_corrupt = header.states & packed_corrupt;
  const char* date;
  const char* time;
  const char* date_time;
  reader.date_texts(date, time, date_time);
  // The texts were kept with their NUL.
  if (date) {
    std::memcpy(entry->normalized_date_text, date, header.date_length);
    entry->normalized_date_cache = entry->normalized_date_text;
  }
  if (time) {
    std::memcpy(entry->normalized_time_text, time, header.time_length);
    entry->normalized_time_cache = entry->normalized_time_text;
  }
  if (date_time) {
    std::memcpy(entry->normalized_date_time_text, date_time, header.date_time_length);
    entry->normalized_date_time_cache = entry->normalized_date_time_text;
  }
}

void leave_unpacked(collected_entry_map& map, collected_record* record) {
  if (record->unpacked_at < 0) return;
  collected_record* last = map.unpacked.back();
  map.unpacked[size_t(record->unpacked_at)] = last;
  last->unpacked_at = record->unpacked_at;
  map.unpacked.pop_back();
  record->unpacked_at = -1;
}

// The record's entry, unpacked into an entry of the pool when packed; null
// when the build stops (or with the error standing).
log_entry* entry_of(thread_struct* ctx, collected_record* record) {
  if (record->entry) return record->entry;
  log_entry* entry = registered_hooks().acquire_entry(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (!entry) return nullptr;
  unpack_values(ctx, record, entry);
  if (has_error(ctx)) {
    registered_hooks().release_entry(ctx, entry);
    return nullptr;
  }
  entry->collected = true;
  record->entry = entry;
  collected_entry_map& map = collection(ctx);
  record->unpacked_at = int32_t(map.unpacked.size());
  map.unpacked.push_back(record);
  return entry;
}

// Packs the unpacked records, their entries going back to the pool; one
// whose entry holds more than packing keeps stays whole.
void pack_unpacked(thread_struct* ctx, collected_entry_map& map) {
  std::vector<collected_record*> records;
  records.swap(map.unpacked);
  for (collected_record* record : records) record->unpacked_at = -1;
  for (collected_record* record : records) {
    log_entry* entry = record->entry;
    if (!packable(*entry)) {
      record->whole = true;
      ++map.whole_count;
      continue;
    }
    pack_values(record);
    record->entry = nullptr;
    entry->collected = false;
    registered_hooks().release_entry(ctx, entry);
  }
  // The room stays for the next ones.
  records.clear();
  if (map.unpacked.empty()) records.swap(map.unpacked);
}

// A record for an entry of the pool that joins the collection under key.
collected_record* new_record(collected_entry_map& map, log_entry* entry, std::string_view key) {
  collected_record* record;
  if (map.spare_records.empty()) {
    record = new collected_record();
  } else {
    record = map.spare_records.back();
    map.spare_records.pop_back();
  }
  record->entry = entry;
  record->key.assign(key);
  entry->collected = true;
  record->unpacked_at = int32_t(map.unpacked.size());
  map.unpacked.push_back(record);
  return record;
}

// The record leaves the collection (its containers let it go already, and
// its undated copies went on unless the build failed).
void forget_record(thread_struct* ctx, collected_entry_map& map, collected_record* record) {
  auto undated = map.undated_copies.find(record);
  if (undated != map.undated_copies.end()) {
    map.undated_count -= undated->second.size();
    for (log_entry* copy : undated->second) registered_hooks().release_entry(ctx, copy);
    map.undated_copies.erase(undated);
  }
  stop_aging(map, record);
  leave_unpacked(map, record);
  if (record->whole) map.whole_count--;
  if (map.spare_records.size() >= collected_entry_map::most_spare_records) {
    delete record;
    return;
  }
  // As a new one, but for the room of its key: a block kept would stay with
  // every record made from it, most of which never wait packed.
  record->packed.reset();
  record->packed_capacity = 0;
  record->entry = nullptr;
  record->unpacked_at = -1;
  record->whole = record->aging = false;
  record->last_touched = 0;
  record->older = record->newer = nullptr;
  map.spare_records.push_back(record);
}

// The record leaves the collection with its entry, unpacked; null when the
// build stops (or with the error standing).
log_entry* take_record(thread_struct* ctx, collected_record* record) {
  log_entry* entry = entry_of(ctx, record);
  if (entry) entry->collected = false;
  forget_record(ctx, collection(ctx), record);
  return entry;
}

// The record leaves the collection, its entry back to the pool.
void drop_record(thread_struct* ctx, collected_record* record) {
  log_entry* entry = record->entry;
  forget_record(ctx, collection(ctx), record);
  if (!entry) return;
  entry->collected = false;
  registered_hooks().release_entry(ctx, entry);
}

// A call into the collection begins: the outermost packs the records
// unpacked by earlier ones, once enough are out. Inlined by force: a line's
// statements each enter the collection.
[[gnu::always_inline]] inline collected_entry_map& enter_collection(thread_struct* ctx) {
  collected_entry_map& map = collection(ctx);
  if (map.depth++ == 0 && map.unpacked.size() >= most_unpacked) pack_unpacked(ctx, map);
  return map;
}

// Marks a call into the collection.
class collection_use {
 public:
  [[gnu::always_inline]] explicit collection_use(thread_struct* ctx) : map_(enter_collection(ctx)) {}
  ~collection_use() { --map_.depth; }
  collection_use(const collection_use&) = delete;
  collection_use& operator=(const collection_use&) = delete;

 private:
  collected_entry_map& map_;
};

// The same, entered and left at will: held while statements do nothing.
class held_collection_use {
 public:
  explicit held_collection_use(thread_struct* ctx) : ctx_(ctx) {}
  ~held_collection_use() { leave(); }
  held_collection_use(const held_collection_use&) = delete;
  held_collection_use& operator=(const held_collection_use&) = delete;
  void enter() {
    if (!map_) map_ = &enter_collection(ctx_);
  }
  void leave() {
    if (map_) --map_->depth;
    map_ = nullptr;
  }

 private:
  thread_struct* ctx_;
  collected_entry_map* map_ = nullptr;
};

// A complete entry goes to the build as one the parsing filters accepted
// with result.
void hand_on(thread_struct* ctx, log_entry* entry, int32_t result) {
  entry->collected = false;
  entry->collection_complete = true;
  entry->filter_result = result;
  registered_hooks().process_entry(ctx, entry);
}

std::string_view match_group_text(const log_filter::scratch& held, const char* subject, int32_t group) {
  if (group >= held.match_capacity()) return std::string_view();
  const match_span& span = held.matches[size_t(group)];
  if (span.start < 0 || span.end < span.start) return std::string_view();
  return std::string_view(subject + span.start, static_cast<size_t>(span.end - span.start));
}

std::string_view match_group_text(const char* subject, int32_t group) {
  return match_group_text(log_filter::thread_scratch(), subject, group);
}

// The rekey statements read two groups whatever the field count.
constexpr int32_t rekey_matches = 3;

// The statements that do nothing on a line their pattern does not match.
bool passes_unmatched_lines(int32_t code) {
  switch (code) {
    case collect_multiple_fields_regexp:
    case accept_multiple_fields_regexp:
    case collect_multiple_fields_regexp_listed:
    case rekey_collected_entry:
    case reverse_rekey_collected_entry:
    case accept_collected_entry_regexp:
    case accept_collected_entry_regexp_carryover:
      return true;
    default:
      return false;
  }
}

// The matches made ahead of the line whose entry the filters run on
// (use_matches_ahead), in the calling thread.
struct matches_ahead_view {
  const log_entry* entry = nullptr;
  uint32_t line_version = 0;
  const uint8_t* outcomes = nullptr;  // per pattern: 0 not matched ahead, 1 matched, 2 no match
  const regex_span* spans = nullptr;
};
thread_local matches_ahead_view matches_ahead;

// The match made ahead of the entry's line for the part, into held as the
// pattern's own search fills it: 1 matched, 0 no match, -1 when none was made.
int32_t match_made_ahead(thread_struct* ctx, log_filter* filter, const log_entry* entry, bool then_part,
                         log_filter::scratch& held) {
  int32_t slot = then_part ? filter->thenAheadSlot : filter->elseAheadSlot;
  const matches_ahead_view& ahead = matches_ahead;
  if (slot < 0 || ahead.entry != entry || ahead.line_version != entry->line_version) return -1;
  uint8_t outcome = ahead.outcomes[size_t(slot)];
  if (outcome != 1) return outcome == 2 ? 0 : -1;
  const collected_entry_map::pattern_ahead& planned = ctx->run_state->collected_entries->patterns_ahead[size_t(slot)];
  const match_span* spans = ahead.spans + planned.first_span;
  // The pattern's spans, then none past its groups: copied and filled in
  // two runs, as the room is often far more than the groups.
  match_span* into = held.matches.data();
  int32_t room = held.match_capacity();
  int32_t copied = std::clamp(planned.spans, 0, room);
  std::copy(spans, spans + copied, into);
  // An empty span is all one bits: the rest is set bytewise, many spans a
  // step, instead of one field at a time.
  static_assert(std::is_trivially_copyable_v<match_span> && sizeof(match_span) == 2 * sizeof(int32_t));
  if (room > copied) std::memset(static_cast<void*>(into + copied), 0xff, size_t(room - copied) * sizeof(match_span));
  return 1;
}

// Matches the part's pattern against the entry's line, with room for every
// group of the pattern (and at least minimum sub-matches). memo_asked: the
// caller found that the line's memo does not rule the pattern out.
bool match_line(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, int32_t minimum,
                bool memo_asked = false) {
  filter_regexp* pattern = then_part ? filter->compiled_then_regexp(ctx) : filter->compiled_else_regexp(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  // Most of a line's statements are for other lines: one that the line's
  // memo already rules out takes no scratch and no search.
  if (!memo_asked && pattern->known_to_fail(entry->required_texts)) return false;
  int32_t wanted = std::max({log_field_count(ctx) + 1, pattern->group_count() + 1, minimum});
  log_filter::scratch& held = log_filter::reserve_matches(wanted);
  int32_t ahead = match_made_ahead(ctx, filter, entry, then_part, held);
  if (ahead >= 0) return ahead == 1;
  int32_t message_start = entry->syslog_message_start(ctx);
  // The length is known: each of a line's many expressions would count it.
  std::string_view line(entry->line, static_cast<size_t>(entry->line_length));
  return pattern->search_syslog_line(ctx, line, message_start, held.matches.data(), held.match_capacity(),
                                     &entry->required_texts);
}

// The common start of the matching statements: false (after the failed
// match's debug line) without a match.
bool matched_line(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, int32_t minimum,
                  const char* no_match_key, const char* match_key) {
  bool matched = match_line(ctx, filter, entry, then_part, minimum);
  CHECK_ERROR_RETURN(ctx, false);
  filter_debug_message(ctx, matched ? match_key : no_match_key, true);
  CHECK_ERROR_RETURN(ctx, false);
  if (matched) filter->used = true;
  return matched;
}

void collected_field_message(thread_struct* ctx, const sstring& field, std::string_view value, std::string_view key) {
  if (!filter_debug_enabled(ctx)) return;
  set_literal_language_variable(ctx, "PARAM1", field);
  set_literal_language_variable(ctx, "PARAM2", sstring(value));
  set_literal_language_variable(ctx, "PARAM3", sstring(key));
  filter_debug_message(ctx, "{MSG_SETTING_COLLECTED_FIELD}", true);
}

// The text is made only when filter debugging is on: these lines come per
// log line and field.
template <typename Make_text>
void debug_text(thread_struct* ctx, Make_text make_text) {
  if (filter_debug_enabled(ctx)) filter_debug_text(ctx, make_text().c_str());
}
// The same for a statement's many lines, the category asked once by it.
template <typename Make_text>
void debug_text(thread_struct* ctx, bool debugging, Make_text make_text) {
  if (debugging) filter_debug_text(ctx, make_text().c_str());
}

void no_collected_entry_message(thread_struct* ctx) { filter_debug_message(ctx, "{MSG_NO_COLLECTED_ENTRY}", true); }

// A field name of a statement's text: its language text, then the log field.
int32_t named_log_field(thread_struct* ctx, const sstring& name) {
  sstring translated = field_name_text(ctx, name);
  return find_log_field(ctx, translated.c_str());
}

int32_t do_collect_field(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, int32_t code) {
  int32_t field = statement_field1_index(ctx, filter, then_part);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  bool matched = matched_line(ctx, filter, entry, then_part, 0, "{MSG_FILTER_REGEXP_DID_NOT_MATCH}",
                              "{MSG_FILTER_REGEXP_MATCHED}");
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (!matched) return filter_goto_next;
  std::string_view first = match_group_text(entry->line, 1);
  std::string_view second = match_group_text(entry->line, 2);
  std::string key(code == collect_field_regexp ? first : second);
  std::string value(code == collect_field_regexp ? second : first);
  collected_field_message(ctx, sstring(std::to_string(field)), value, key);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  set_collected_entry_field(ctx, key, field, value);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return filter_goto_next;
}

void parse_field_list(thread_struct* ctx, log_filter* filter, const sstring& list) {
  filter->collectFields.clear();
  filter->collectKeyPosition = 0;
  std::string_view text = list.view();
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item == "*KEY*") {
      filter->collectKeyPosition = static_cast<int32_t>(filter->collectFields.size());
      filter->collectFields.push_back(-1);
    } else {
      filter->collectFields.push_back(named_log_field(ctx, sstring(item)));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  filter->collectFieldCount = static_cast<int32_t>(filter->collectFields.size());
  filter->collectFieldsParsed = true;
}

// matched: the caller matched the line already (with the debug line
// asked for and the filter marked used).
int32_t do_collect_multiple(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, int32_t code,
                            bool matched) {
  if (!matched) {
    matched = matched_line(ctx, filter, entry, then_part, 0, "{MSG_LOG_REGEXP_DID_NOT_MATCH}",
                           "{MSG_LOG_REGEXP_MATCHED}");
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!matched) return filter_goto_next;
  }
  if (!filter->collectFieldsParsed) {
    parse_field_list(ctx, filter, then_part ? filter->thenStatementParam2 : filter->elseStatementParam2);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  // The thread's own scratch, asked for once; its groups are read afresh.
  const log_filter::scratch& held = log_filter::thread_scratch();
  // A view into the line, which stays as it is while the statement runs:
  // handing entries on runs the build on other entries.
  std::string_view key = match_group_text(held, entry->line, filter->collectKeyPosition + 1);
  const bool debugging = filter_debug_enabled(ctx);
  debug_text(ctx, debugging, [&] { return "Got key: " + std::string(key); });
  collected_record* collected = nullptr;
  for (int32_t p = 0; p < filter->collectFieldCount; ++p) {
    int32_t field = filter->collectFields[static_cast<size_t>(p)];
    if (field < 0) continue;
    // A view into the line, which the collected entry's field copies.
    std::string_view value = match_group_text(held, entry->line, p + 1);
    debug_text(ctx, debugging, [&] {
      return "Setting collected log field: " + log_field_name(ctx, field).str() + "=" + std::string(value);
    });
    if (!collected) {
      collected = collected_record_of(ctx, key);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      if (!collected) break;
    }
    set_entry_field(ctx, collected->entry, field, value);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  // Once for all its fields: a touch again in the same line changes nothing.
  if (collected) touch(ctx, collected);
  // After the line's groups are read: handing an entry on runs the build,
  // which reuses the match buffer. Asked once for the key: while none of
  // its entries waits, nothing is handed on and the fields' looks would
  // find nothing.
  const auto& waiting = collection(ctx).waiting;
  if (collected && !waiting.empty() && waiting.find(key) != waiting.end()) {
    for (int32_t field : filter->collectFields) {
      if (field < 0) continue;
      collected_record* holder = touched_record(ctx, key);
      if (holder) hand_on_waiting(ctx, key, field, record_field_text(holder, field));
      CHECK_ERROR_RETURN(ctx, filter_reject);
    }
  }
  if (code == collect_multiple_fields_regexp) return filter_goto_next;
  log_entry* complete = find_collected_entry(ctx, key, true);
  if (complete) {
    hand_on(ctx, complete, filter_accept_hit);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  } else {
    no_collected_entry_message(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  // The line itself is done with: its values live on in the collected entry.
  return filter_reject;
}

// value2 of the listed statement: the pair divider, the name/value divider
// and the renames. Both dividers must hold text, or the walk could not
// advance.
void parse_listed_dividers(thread_struct* ctx, log_filter* filter, const sstring& value2) {
  std::string_view text = value2.view();
  size_t first = text.find(quad_slash);
  if (first == std::string_view::npos) {
    RAISE_ERROR(ctx, "{ERROR_MISSING_QUAD_SLASH}");
    return;
  }
  std::string_view rest = text.substr(first + quad_slash.size());
  size_t second = rest.find(quad_slash);
  std::string_view pair_divider = text.substr(0, first);
  std::string_view name_value_divider = rest.substr(0, second);
  if (pair_divider.empty() || name_value_divider.empty()) {
    set_literal_language_variable(ctx, "PARAM1", value2);
    RAISE_ERROR(ctx, "{ERROR_EMPTY_LISTED_DIVIDER}");
    return;
  }
  filter->pairDivider = sstring(pair_divider);
  filter->nameValueDivider = sstring(name_value_divider);
  if (!filter->conversionMap) filter->conversionMap = std::make_unique<std::map<sstring, sstring>>();
  if (second == std::string_view::npos) return;
  std::string_view renames = rest.substr(second + quad_slash.size());
  size_t position = 0;
  for (;;) {
    size_t equals = renames.find('=', position);
    if (equals == std::string_view::npos) break;
    size_t bar = renames.find('|', equals + 1);
    std::string_view old_name = renames.substr(position, equals - position);
    std::string_view new_name =
        renames.substr(equals + 1, bar == std::string_view::npos ? std::string_view::npos : bar - equals - 1);
    (*filter->conversionMap)[sstring(old_name)] = sstring(new_name);
    if (bar == std::string_view::npos) break;
    position = bar + 1;
  }
}

// matched as do_collect_multiple's.
int32_t do_collect_listed(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, bool matched) {
  if (!matched) {
    matched = matched_line(ctx, filter, entry, then_part, 0, "{MSG_FILTER_REGEXP_DID_NOT_MATCH}",
                           "{MSG_FILTER_REGEXP_MATCHED}");
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!matched) return filter_goto_next;
  }
  std::string key(match_group_text(entry->line, 1));
  // The pair text is copied: setting fields may run derivations that reuse the line.
  std::string pairs(match_group_text(entry->line, 2));
  if (filter->pairDivider.empty()) {
    parse_listed_dividers(ctx, filter, then_part ? filter->thenStatementParam2 : filter->elseStatementParam2);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  std::string_view text = pairs;
  std::string_view pair_divider = filter->pairDivider.view();
  std::string_view name_value_divider = filter->nameValueDivider.view();
  bool spaces_allowed = ctx->config->allow_spaces_in_listed_field_values;
  size_t position = 0;
  while (position <= text.size()) {
    size_t divider = text.find(name_value_divider, position);
    if (divider == std::string_view::npos) break;
    std::string_view name_text = text.substr(position, divider - position);
    while (!name_text.empty() && name_text.front() == ' ') name_text.remove_prefix(1);
    size_t value_start = divider + name_value_divider.size();
    size_t value_end = text.size();
    if (spaces_allowed) {
      size_t next_divider = text.find(name_value_divider, value_start);
      if (next_divider != std::string_view::npos) {
        size_t last_pair = text.substr(value_start, next_divider - value_start).rfind(pair_divider);
        if (last_pair != std::string_view::npos) value_end = value_start + last_pair;
      }
    } else {
      size_t next_pair = text.find(pair_divider, value_start);
      if (next_pair != std::string_view::npos) value_end = next_pair;
    }
    std::string name(name_text);
    std::string_view value = text.substr(value_start, value_end - value_start);
    if (name == "5000") {
      size_t equals = value.find('=');
      if (equals != std::string_view::npos) {
        name = std::string(value.substr(0, equals));
        value = value.substr(equals + 1);
      }
    }
    auto renamed = filter->conversionMap->find(sstring(name));
    if (renamed != filter->conversionMap->end() && !renamed->second.empty()) name = renamed->second.str();
    name = field_name_text(ctx, sstring(name)).str();
    if (value_start < text.size() && text[value_start] == '"') {
      size_t closing = text.find('"', value_start + 1);
      size_t end = closing == std::string_view::npos ? text.size() : closing;
      value = text.substr(value_start + 1, end - value_start - 1);
      value_end = closing == std::string_view::npos ? text.size() : closing + 1;
    }
    collected_field_message(ctx, sstring(name), value, key);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    int32_t field = find_log_field(ctx, name.c_str());
    if (field < 0) {
      debug_text(ctx, [&] { return "No " + name + " field exists; doing nothing"; });
    } else {
      set_collected_entry_field(ctx, key, field, value);
      CHECK_ERROR_RETURN(ctx, filter_reject);
    }
    if (value_end >= text.size()) break;
    position = value_end + pair_divider.size();
  }
  return filter_goto_next;
}

// matched as do_collect_multiple's.
int32_t do_rekey(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, int32_t code,
                 bool matched) {
  if (!matched) {
    matched = matched_line(ctx, filter, entry, then_part, rekey_matches, "{MSG_LOG_REGEXP_DID_NOT_MATCH}",
                           "{MSG_LOG_REGEXP_MATCHED}");
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!matched) return filter_goto_next;
  }
  // Views of the line, which nothing here changes; only a key read from a
  // record is copied, as the rename moves records.
  std::string_view first = match_group_text(entry->line, 1);
  std::string_view second = match_group_text(entry->line, 2);
  const bool debugging = filter_debug_enabled(ctx);
  debug_text(ctx, debugging, [&] { return "Got first key: " + std::string(first); });
  debug_text(ctx, debugging, [&] { return "Got second key: " + std::string(second); });
  const sstring& field1 = then_part ? filter->thenStatementParam3 : filter->elseStatementParam3;
  const sstring& field2 = then_part ? filter->thenStatementParam4 : filter->elseStatementParam4;
  if (code == rekey_collected_entry && !field2.empty()) {
    return make_tries(ctx, filter, entry, then_part, std::string(first), true);
  }
  std::string_view old_key = code == rekey_collected_entry ? first : second;
  std::string_view new_key = code == rekey_collected_entry ? second : first;
  std::string key_of_record;
  if (code == reverse_rekey_collected_entry && !field1.empty()) {
    // With field1: the entry of group 1 goes back to the key that its
    // field1 holds (a try sent back to wait under its item's key).
    int32_t field = statement_field1_index(ctx, filter, then_part);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    collected_record* moved = touched_record(ctx, first);
    if (!moved || record_field_text(moved, field).empty()) return filter_goto_next;
    old_key = first;
    key_of_record = std::string(record_field_text(moved, field));
    new_key = key_of_record;
  }
  rename_collected_entry(ctx, old_key, new_key);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  debug_text(ctx, debugging, [&] { return "Rekeyed log entry from " + std::string(old_key) + " to " + std::string(new_key); });
  return filter_goto_next;
}

int32_t do_accept_by_field(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part) {
  int32_t field = statement_field1_index(ctx, filter, then_part);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  std::string key = entry->field_value(ctx, field);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  log_entry* complete = find_collected_entry(ctx, key, true);
  if (!complete) {
    no_collected_entry_message(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    return filter_goto_next;
  }
  filter->used = true;
  hand_on(ctx, complete, filter_accept_hit);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return filter_goto_next;
}

void set_entry_field(thread_struct* ctx, log_entry* entry, int32_t field, std::string_view value) {
  const int32_t* special = ctx->run_state->log_field_indices;
  if (field == special[special_date] || field == special[special_time] || field == special[special_date_time]) {
    entry->invalidate_date_time(ctx);
    entry->seconds = 0;
  }
  if (field == special[special_date]) {
    for (int32_t role : {special_hour_of_day, special_day_of_week, special_day_of_year, special_week_of_year}) {
      int32_t derived = special[role];
      if (derived < 0 || derived >= entry->field_slots) continue;
      log_field_slot& slot = entry->slots[derived];
      slot.set = slot.resolved = slot.postprocessed = 0;
    }
  }
  entry->set_field_checked(ctx, field, value);
}

// Sets a field of an unpacked record, which was collected into now.
void set_record_field(thread_struct* ctx, collected_record* record, int32_t field, std::string_view value) {
  set_entry_field(ctx, record->entry, field, value);
  CHECK_ERROR(ctx);
  touch(ctx, record);
}

// A time that reads but cannot be one ("23:59:98", a month "Jcn") is as
// unreadable as a damaged one: the build rejects both.
bool readable_date_time(thread_struct* ctx, log_entry* entry) {
  const char* date_time = entry->normalized_date_time(ctx);
  return !has_error(ctx) && !entry->date_time_corrupt && is_storable_date_time(date_time);
}

// The date and time of from, field by field as they were set, given to to.
void copy_date_time(thread_struct* ctx, log_entry* to, log_entry* from) {
  const int32_t* special = ctx->run_state->log_field_indices;
  for (int32_t role : {special_date, special_time, special_date_time}) {
    int32_t field = special[role];
    if (!from->is_field_set(field)) continue;
    std::string value(from->raw_field_text(field));
    set_entry_field(ctx, to, field, value);
    CHECK_ERROR(ctx);
  }
}

// An entry that comes back over another under its key (a message's entry
// over the one that its line's header started) keeps its own date and time,
// unless they cannot be read: when the message's first line was damaged, it
// takes the time of this intact line, instead of every later line of the
// message being rejected for the damaged one.
void take_readable_date_time(thread_struct* ctx, log_entry* entry, collected_record* displaced) {
  if (readable_date_time(ctx, entry) || has_error(ctx)) return;
  log_entry* other = entry_of(ctx, displaced);
  if (!other || !readable_date_time(ctx, other)) return;
  copy_date_time(ctx, entry, other);
}

// Hands on the copies that wait for entry's date, dated by it once it reads;
// with only_when_dated they wait on while it does not. Undated ones go as
// they are, for the build to reject and count.
void settle_undated_copies(thread_struct* ctx, collected_record* record, bool only_when_dated) {
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return;
  auto waiting = map->undated_copies.find(record);
  if (waiting == map->undated_copies.end()) return;
  log_entry* entry = entry_of(ctx, record);
  CHECK_ERROR(ctx);
  // Without it (the build stops) they go undated.
  bool dated = entry && readable_date_time(ctx, entry);
  CHECK_ERROR(ctx);
  if (!dated && only_when_dated) return;
  // Taken out first: handing a copy on runs the build, which may collect again.
  std::vector<log_entry*> copies = std::move(waiting->second);
  map->undated_copies.erase(waiting);
  map->undated_count -= copies.size();
  for (log_entry* copy : copies) {
    // After an error the rest only go back to the pool.
    if (!has_error(ctx) && dated) copy_date_time(ctx, copy, entry);
    if (has_error(ctx)) {
      registered_hooks().release_entry(ctx, copy);
      continue;
    }
    hand_on(ctx, copy, filter_accept_hit);
  }
}

// A carried-over entry stays for later lines to build on, so the build gets
// a copy of it: one entry may not be both queued and collected. The
// original's date was never read, so later lines' dates still apply to it.
int32_t hand_on_copy(thread_struct* ctx, collected_record* record) {
  log_entry* found = entry_of(ctx, record);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (!found) return filter_reject;
  log_entry* copy = registered_hooks().acquire_entry(ctx);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (!copy) return filter_reject;
  copy->copy_values_from(ctx, *found);
  if (has_error(ctx)) {
    registered_hooks().release_entry(ctx, copy);
    return filter_reject;
  }
  found->collection_complete = true;
  // Counted once: a flush only returns it to the pool.
  found->finished = true;
  // A copy whose time cannot be read (the message's first line was
  // damaged) waits for the message's next intact line to date it.
  bool dated = readable_date_time(ctx, found);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  if (!dated) {
    collection(ctx).undated_copies[record].push_back(copy);
    collection(ctx).undated_count++;
    return filter_goto_next;
  }
  hand_on(ctx, copy, filter_accept_hit);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return filter_goto_next;
}

// The carryover with field1: group 2 is a list that value2 divides (one
// delivery to several recipients, "to=a,b"), and a copy goes on for each
// item, with field1 set to it.
int32_t hand_on_copy_per_item(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                              const std::string& key) {
  int32_t field = statement_field1_index(ctx, filter, then_part);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // Copied: the build's processing of each copy reuses the match buffer.
  std::string list(match_group_text(entry->line, 2));
  std::string_view items = list;
  std::string_view divider = (then_part ? filter->thenStatementParam2 : filter->elseStatementParam2).view();
  for (;;) {
    size_t end = divider.empty() ? std::string_view::npos : items.find(divider);
    set_collected_entry_field(ctx, key, field, items.substr(0, end));
    CHECK_ERROR_RETURN(ctx, filter_reject);
    // Found again each time: handing on a copy runs the build, which may
    // touch the collection.
    collected_record* found = touched_record(ctx, key);
    if (!found) return filter_goto_next;
    int32_t result = hand_on_copy(ctx, found);
    if (result != filter_goto_next || end == std::string_view::npos) return result;
    items.remove_prefix(end + divider.size());
  }
}

// A statement's field1 or field2, or statement_field_none when the
// parameter is empty.
int32_t optional_statement_field(thread_struct* ctx, log_filter* filter, bool then_part, bool field2) {
  const sstring& text = field2 ? (then_part ? filter->thenStatementParam4 : filter->elseStatementParam4)
                               : (then_part ? filter->thenStatementParam3 : filter->elseStatementParam3);
  if (text.empty()) return statement_field_none;
  return field2 ? statement_field2_index(ctx, filter, then_part) : statement_field1_index(ctx, filter, then_part);
}

// A quote that some later quote closes opens a quoted part; one that none
// closes is an ordinary character, as an address with a stray quote has it.
bool closing_quote_follows(std::string_view text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return true;
    }
  }
  return false;
}

// The items of a try's list: divided where the divider stands outside a
// quoted part, unescaped and not before a blank (a mail server divides the
// recipients of one delivery by "," alone and its own pairs by ", "), so
// that an address's quoted or escaped commas stay its own.
std::vector<std::string_view> try_items(std::string_view list, std::string_view divider) {
  std::vector<std::string_view> items;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; !divider.empty() && i < list.size();) {
    char c = list[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c == '"') {
      quoted = quoted ? false : closing_quote_follows(list, i + 1);
      ++i;
      continue;
    }
    size_t after = i + divider.size();
    // The divider's first byte is asked first: most bytes are none of it.
    if (!quoted && c == divider[0] && list.compare(i, divider.size(), divider) == 0 && after < list.size() &&
        list[after] != ' ') {
      items.push_back(list.substr(start, i - start));
      start = i = after;
      continue;
    }
    ++i;
  }
  items.push_back(list.substr(std::min(start, list.size())));
  return items;
}

// The tries of a message's items (its recipients): with field2, the
// carryover and the rekey make a copy of the entry of key for each item of
// group 2 (divided by value2, field1 set to the item when given), the
// item's latest try. A try that waits (the rekey's) stays in the collection
// under the key, a blank and the item until a later try of the item takes
// its place, or a flush hands it on; one that goes on (the carryover's)
// takes the place of the item's waiting try at once. Either way the later
// try keeps field2 as the item's first try had it, and the entry has
// field2 set once it has a try: only a message's first try is without it
// (the one that counts the message's size), whatever its outcome.
int32_t make_tries(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, const std::string& key,
                   bool waits) {
  int32_t item_field = optional_statement_field(ctx, filter, then_part, false);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  int32_t kept_field = statement_field2_index(ctx, filter, then_part);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  // A view into the line, which stays as it is while the statement runs:
  // handing a try on runs the build, which reuses the match buffer alone.
  std::string_view list = match_group_text(entry->line, 2);
  std::string_view divider = (then_part ? filter->thenStatementParam2 : filter->elseStatementParam2).view();
  std::string slot;
  for (std::string_view item : try_items(list, divider)) {
    if (item_field != statement_field_none) {
      set_collected_entry_field(ctx, key, item_field, item);
      CHECK_ERROR_RETURN(ctx, filter_reject);
    }
    // Found again each time: handing on a try runs the build, which may
    // touch the collection.
    collected_record* found_record = touched_record(ctx, key);
    if (!found_record) {
      no_collected_entry_message(ctx);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      return filter_goto_next;
    }
    log_entry* found = entry_of(ctx, found_record);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!found) return filter_reject;
    log_entry* copy = registered_hooks().acquire_entry(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!copy) return filter_reject;
    copy->copy_values_from(ctx, *found);
    collected_entry_map& map = collection(ctx);
    slot.assign(key).append(1, ' ').append(item);
    collected_record* previous = has_error(ctx) ? nullptr : map.entries.take(slot);
    if (previous) {
      set_entry_field(ctx, copy, kept_field, std::string(record_field_text(previous, kept_field)));
      settle_undated_copies(ctx, previous, false);
      drop_record(ctx, previous);
    }
    if (!has_error(ctx) && found->raw_field_text(kept_field).empty()) {
      set_entry_field(ctx, found, kept_field, key);
      if (!has_error(ctx)) touch(ctx, found_record);
    }
    if (has_error(ctx)) {
      registered_hooks().release_entry(ctx, copy);
      return filter_reject;
    }
    // Its items count for it: a flush only returns it to the pool.
    found->collection_complete = true;
    found->finished = true;
    debug_text(ctx, [&] { return std::string(waits ? "Waiting try: " : "Try: ") + slot; });
    if (waits) {
      // It ages only once touched again.
      collected_record* waiting = new_record(map, copy, slot);
      waiting->last_touched = processed_lines(ctx);
      if (!map.entries.insert(waiting->key, waiting)) drop_record(ctx, waiting);
      continue;
    }
    bool dated = readable_date_time(ctx, found);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!dated) {
      map.undated_copies[found_record].push_back(copy);
      map.undated_count++;
      continue;
    }
    hand_on(ctx, copy, filter_accept_hit);
    CHECK_ERROR_RETURN(ctx, filter_reject);
  }
  return filter_goto_next;
}

// The accept with field1: the entry taken goes on with the value that the
// entry of group 2's key has in field1. While that entry has none, it waits
// for a later line to give it one (a refusal logged before its transaction's
// sender), and goes on then (set_collected_entry_field), or at a flush.
int32_t hand_on_with_field_of(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                              log_entry* taken) {
  int32_t field = statement_field1_index(ctx, filter, then_part);
  if (has_error(ctx)) {
    registered_hooks().release_entry(ctx, taken);
    return filter_reject;
  }
  std::string awaited(match_group_text(entry->line, 2));
  collected_entry_map& map = collection(ctx);
  collected_record* holder = map.entries.find(awaited);
  std::string_view value = holder ? record_field_text(holder, field) : std::string_view();
  if (value.empty()) {
    debug_text(ctx,
               [&] { return "Waiting for the entry of " + awaited + " to get " + log_field_name(ctx, field).str(); });
    collected_record* record = new_record(map, taken, awaited);
    map.waiting[awaited].push_back({field, record});
    map.waiting_count++;
    touch(ctx, record);
    return filter_goto_next;
  }
  set_entry_field(ctx, taken, field, std::string(value));
  if (has_error(ctx)) {
    registered_hooks().release_entry(ctx, taken);
    return filter_reject;
  }
  hand_on(ctx, taken, filter_accept_hit);
  CHECK_ERROR_RETURN(ctx, filter_reject);
  return filter_goto_next;
}

// The entries that wait for the entry of key to get field go on with its
// value.
void hand_on_waiting(thread_struct* ctx, std::string_view key, int32_t field, std::string_view value) {
  collected_entry_map& map = collection(ctx);
  auto waiting = map.waiting.find(key);
  if (waiting == map.waiting.end() || value.empty()) return;
  // Taken out first: handing one on runs the build, which may collect again.
  std::vector<collected_record*> due;
  std::vector<collected_entry_map::waiting_entry>& list = waiting->second;
  for (auto it = list.begin(); it != list.end();) {
    if (it->field != field) {
      ++it;
      continue;
    }
    due.push_back(it->record);
    it = list.erase(it);
    map.waiting_count--;
  }
  if (list.empty()) map.waiting.erase(waiting);
  // The value may lie in an entry that handing on changes.
  std::string text(value);
  for (collected_record* record : due) {
    // After an error the rest only go back to the pool.
    if (has_error(ctx)) {
      drop_record(ctx, record);
      continue;
    }
    log_entry* entry = take_record(ctx, record);
    if (!entry) continue;
    set_entry_field(ctx, entry, field, text);
    if (has_error(ctx)) {
      registered_hooks().release_entry(ctx, entry);
      continue;
    }
    hand_on(ctx, entry, filter_accept_hit);
  }
}

// matched as do_collect_multiple's.
int32_t do_accept_by_pattern(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part, int32_t code,
                             bool matched) {
  if (!matched) {
    matched = matched_line(ctx, filter, entry, then_part, 0, "{MSG_FILTER_REGEXP_DID_NOT_MATCH}",
                           "{MSG_FILTER_REGEXP_MATCHED_COLLECTING}");
    CHECK_ERROR_RETURN(ctx, filter_reject);
    if (!matched) return filter_goto_next;
  }
  std::string key(match_group_text(entry->line, 1));
  debug_text(ctx, [&] { return "key: " + key; });
  bool carryover = code == accept_collected_entry_regexp_carryover;
  bool with_field = !(then_part ? filter->thenStatementParam3 : filter->elseStatementParam3).empty();
  bool with_tries = !(then_part ? filter->thenStatementParam4 : filter->elseStatementParam4).empty();
  if (!carryover) {
    log_entry* found = find_collected_entry(ctx, key, true);
    if (!found) {
      no_collected_entry_message(ctx);
      CHECK_ERROR_RETURN(ctx, filter_reject);
      return filter_goto_next;
    }
    if (with_field) return hand_on_with_field_of(ctx, filter, entry, then_part, found);
    hand_on(ctx, found, filter_accept_hit);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    return filter_goto_next;
  }
  collected_record* found = touched_record(ctx, key);
  if (!found) {
    no_collected_entry_message(ctx);
    CHECK_ERROR_RETURN(ctx, filter_reject);
    return filter_goto_next;
  }
  if (with_tries) return make_tries(ctx, filter, entry, then_part, key, false);
  return with_field ? hand_on_copy_per_item(ctx, filter, entry, then_part, key) : hand_on_copy(ctx, found);
}

// The statements that match their part's pattern against the line.
bool matches_line_pattern(int32_t code) {
  return code >= collect_field_regexp && code <= accept_multiple_fields_regexp && code != accept_collected_entry;
}

// The record of key, unpacked, with a fresh entry from the pool when the
// key has none; null when the build stops (or with the error standing).
collected_record* collected_record_of(thread_struct* ctx, std::string_view key) {
  if (!hooks_ready(ctx)) return nullptr;
  collected_entry_map& map = collection(ctx);
  if (collected_record* found = map.entries.find(key)) return entry_of(ctx, found) ? found : nullptr;
  log_entry* entry = registered_hooks().acquire_entry(ctx);
  CHECK_ERROR_RETURN(ctx, nullptr);
  if (!entry) return nullptr;
  entry->assign_line(ctx, "");
  if (has_error(ctx)) {
    registered_hooks().release_entry(ctx, entry);
    return nullptr;
  }
  collected_record* record = new_record(map, entry, key);
  map.entries.insert(record->key, record);
  touch(ctx, record);
  return record;
}

// The record of key, which was looked at now (touched), packed or not; null without one.
collected_record* touched_record(thread_struct* ctx, std::string_view key) {
  collected_entry_map& map = collection(ctx);
  collected_record* found = map.entries.find(key);
  if (!found) return nullptr;
  touch(ctx, found);
  return found;
}

bool statement_needs_order(const sstring& type) {
  for (int32_t code = collect_field_regexp; code <= accept_multiple_fields_regexp; ++code) {
    if (type == filter_statement_names[code - 1]) return true;
  }
  return type == filter_statement_names[command_statement - 1] ||
         type == filter_statement_names[filter_server_statement - 1];
}

}  // namespace

void register_collected_entry_hooks(const collected_entry_hooks& hooks) { registered_hooks() = hooks; }

void set_collected_entry_field(thread_struct* ctx, std::string_view key, int32_t field, std::string_view value) {
  collection_use use(ctx);
  collected_record* record = collected_record_of(ctx, key);
  CHECK_ERROR(ctx);
  if (!record) return;
  set_record_field(ctx, record, field, value);
  CHECK_ERROR(ctx);
  if (!collection(ctx).waiting.empty()) hand_on_waiting(ctx, key, field, value);
}

log_entry* find_collected_entry(thread_struct* ctx, std::string_view key, bool take) {
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return nullptr;
  collection_use use(ctx);
  collected_record* record = take ? map->entries.take(key) : map->entries.find(key);
  if (!record) return nullptr;
  touch(ctx, record);
  if (!take) return entry_of(ctx, record);
  log_entry* entry = entry_of(ctx, record);
  if (entry) entry->collection_complete = true;
  settle_undated_copies(ctx, record, false);
  forget_record(ctx, *map, record);
  if (entry) entry->collected = false;
  return entry;
}

void rename_collected_entry(thread_struct* ctx, std::string_view old_key, std::string_view new_key) {
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map || old_key == new_key) return;
  collection_use use(ctx);
  collected_record* record = map->entries.take(old_key);
  if (!record) return;
  if (collected_record* displaced = map->entries.find(new_key)) {
    // The move completes after an error too, so that neither entry is lost
    // to the pool; the caller sees the error.
    if (log_entry* entry = entry_of(ctx, record)) take_readable_date_time(ctx, entry, displaced);
    settle_undated_copies(ctx, displaced, false);
    // Filed in its place before it goes: a long key is compared with the
    // key of the record its slot holds.
    map->entries.replace(new_key, record);
    record->key.assign(new_key);
    drop_record(ctx, displaced);
  } else {
    record->key.assign(new_key);
    map->entries.insert(record->key, record);
  }
  touch(ctx, record);
  settle_undated_copies(ctx, record, true);
}

void invalidate_collected_entry_dates(thread_struct* ctx) {
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return;
  int32_t date = ctx->run_state->log_field_indices[special_date];
  int32_t date_time = ctx->run_state->log_field_indices[special_date_time];
  auto invalidate = [&](collected_record* record) {
    if (log_entry* entry = record->entry) {
      if (date >= 0 && date < entry->field_slots) {
        entry->slots[date].set = 0;
        entry->slots[date].postprocessed = 0;
      }
      entry->invalidate_date_time(ctx);
      entry->seconds = 0;
      return;
    }
    // As above, in the packed block.
    packed_reader reader(record->packed.get());
    int32_t field;
    char* flags;
    std::string_view value;
    while (reader.next_slot(field, flags, value)) {
      if (field == date || field == date_time) *flags = char(*flags & ~(packed_set | packed_postprocessed));
    }
    reader.forget_date_time();
  };
  map->entries.for_each(invalidate);
  for (auto& [key, list] : map->waiting) {
    for (const collected_entry_map::waiting_entry& waiting : list) invalidate(waiting.record);
  }
}

bool has_collected_entries(thread_struct* ctx) {
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  return map && (!map->entries.empty() || !map->waiting.empty());
}

namespace {

void forget_ages(collected_entry_map& map) {
  while (map.oldest) stop_aging(map, map.oldest);
}

// Takes out the entries due for a flush: all of them, or those untouched
// for more than the lifespan, in key order (the collected ones, then those
// waiting for a field).
void take_due_entries(thread_struct* ctx, collected_entry_map& map, bool all, std::vector<collected_record*>& due,
                      std::vector<collected_record*>& accepted) {
  if (all) {
    // The collection keeps no order: they go on in their keys' byte order,
    // so that the figures a tie decides are the same in every build.
    std::vector<std::pair<std::string_view, collected_record*>> collected;
    collected.reserve(map.entries.size());
    map.entries.for_each([&collected](collected_record* record) { collected.emplace_back(record->key, record); });
    std::sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, record] : collected) due.push_back(record);
    map.entries.clear();
    for (auto& [key, list] : map.waiting) {
      for (const collected_entry_map::waiting_entry& waiting : list) accepted.push_back(waiting.record);
    }
    map.waiting.clear();
    map.waiting_count = 0;
    forget_ages(map);
    return;
  }
  int64_t now = processed_lines(ctx);
  int64_t lifespan = ctx->config->collected_entry_lifespan;
  std::vector<std::pair<std::string, collected_record*>> collected;
  std::vector<std::pair<std::string, collected_record*>> waiting;
  while (map.oldest && now - map.oldest->last_touched > lifespan) {
    collected_record* record = map.oldest;
    stop_aging(map, record);
    if (map.entries.take(record->key, record)) {
      collected.emplace_back(record->key, record);
      continue;
    }
    auto list = map.waiting.find(record->key);
    if (list == map.waiting.end()) continue;
    std::vector<collected_entry_map::waiting_entry>& entries = list->second;
    auto place = std::find_if(entries.begin(), entries.end(), [record](const collected_entry_map::waiting_entry& each) {
      return each.record == record;
    });
    if (place == entries.end()) continue;
    entries.erase(place);
    map.waiting_count--;
    waiting.emplace_back(list->first, record);
    if (entries.empty()) map.waiting.erase(list);
  }
  // Ties keep the order of their touches: a key's waiting entries go in
  // the order they came.
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::stable_sort(collected.begin(), collected.end(), by_key);
  std::stable_sort(waiting.begin(), waiting.end(), by_key);
  for (auto& [key, record] : collected) due.push_back(record);
  for (auto& [key, record] : waiting) accepted.push_back(record);
}

bool record_finished(const collected_record* record) {
  if (record->entry) return record->entry->finished;
  return packed_reader(record->packed.get()).header.states & packed_finished;
}

}  // namespace

void flush_collected_entries(thread_struct* ctx, bool all) {
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!has_collected_entries(ctx)) return;
  collection_use use(ctx);
  // Taken out first: processing an entry runs filters that may collect again.
  std::vector<collected_record*> due;
  // Accepted already, they go on without the value they waited for.
  std::vector<collected_record*> accepted;
  take_due_entries(ctx, *map, all, due, accepted);
  for (collected_record* record : due) {
    settle_undated_copies(ctx, record, false);
    // After an error the rest only go back to the pool.
    if (record_finished(record) || has_error(ctx)) {
      drop_record(ctx, record);
      continue;
    }
    log_entry* entry = take_record(ctx, record);
    if (entry) hand_on(ctx, entry, filter_accept_page_view);
  }
  for (collected_record* record : accepted) {
    if (has_error(ctx)) {
      drop_record(ctx, record);
      continue;
    }
    log_entry* entry = take_record(ctx, record);
    if (entry) hand_on(ctx, entry, filter_accept_hit);
  }
}

void flush_aged_collected_entries(thread_struct* ctx) {
  int32_t lifespan = ctx->config->collected_entry_lifespan;
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return;
  // Between lines: the records the last lines unpacked may be packed.
  collection_use use(ctx);
  if (lifespan <= 0 || !map->oldest) return;
  // An entry waits no longer than its lifespan: it goes at the first line
  // after, not at the next multiple of the lifespan.
  if (processed_lines(ctx) - map->oldest->last_touched <= lifespan) return;
  flush_collected_entries(ctx, false);
}

void finish_collected_entries(thread_struct* ctx) {
  if (ctx->config->collected_entry_lifespan != 0) {
    flush_collected_entries(ctx, true);
    CHECK_ERROR(ctx);
  }
  // Without a lifespan the entries left are never complete; they go back to
  // the pool uncounted.
  collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return;
  collection_use use(ctx);
  // Taken out first: a copy handed on runs filters that may collect again.
  std::vector<std::pair<std::string_view, collected_record*>> keyed;
  map->entries.for_each([&keyed](collected_record* record) { keyed.emplace_back(record->key, record); });
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<collected_record*> left;
  for (const auto& [key, record] : keyed) left.push_back(record);
  map->entries.clear();
  for (auto& [key, list] : map->waiting) {
    for (const collected_entry_map::waiting_entry& waiting : list) left.push_back(waiting.record);
  }
  map->waiting.clear();
  map->waiting_count = 0;
  forget_ages(*map);
  for (collected_record* record : left) {
    settle_undated_copies(ctx, record, false);
    drop_record(ctx, record);
  }
}

void discard_collected_entries(thread_struct* ctx) { ctx->run_state->collected_entries.reset(); }

size_t collected_entry_count(thread_struct* ctx) {
  const collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return 0;
  return map->unpacked.size() + map->whole_count + map->undated_count;
}

bool filters_need_log_order(thread_struct* ctx, bool parsing) {
  for (log_filter* filter : log_filter_list(ctx, parsing)) {
    if (filter &&
        (statement_needs_order(filter->thenStatementType) || statement_needs_order(filter->elseStatementType))) {
      return true;
    }
  }
  return false;
}

void plan_line_matches(thread_struct* ctx) {
  collected_entry_map& map = collection(ctx);
  map.patterns_ahead.clear();
  map.spans_ahead = 0;
  map.syslog_lines = ctx->config->log_data_type == "syslog_required";
  const std::vector<log_filter*>& list = log_filter_list(ctx, true);
  map.passable_slots.assign(list.size(), -1);
  bool planning = true;
  for (size_t position = 0; position < list.size(); ++position) {
    log_filter* filter = list[position];
    if (!filter) continue;
    filter->thenAheadSlot = filter->elseAheadSlot = -1;
    // Only a filter that runs its statements whatever the entry holds
    // (do_b_then_c, do_b): an if-filter's parts may never run.
    if (!planning || !filter->compiled || (filter->typeCode != 3 && filter->typeCode != 4)) continue;
    for (bool then_part : {true, false}) {
      if (!then_part && filter->typeCode == 4) break;
      int32_t code = then_part ? filter->thenStatementCode : filter->elseStatementCode;
      if (!matches_line_pattern(code)) continue;
      // A pattern that does not compile is left to its statement, which
      // reports it when a line reaches it, as in one thread.
      saved_error_state standing(ctx);
      filter_regexp* pattern = then_part ? filter->compiled_then_regexp(ctx) : filter->compiled_else_regexp(ctx);
      bool compiled = !has_error(ctx) && pattern;
      standing.restore(ctx);
      if (!compiled) continue;
      (then_part ? filter->thenAheadSlot : filter->elseAheadSlot) = int32_t(map.patterns_ahead.size());
      int32_t spans = pattern->group_count() + 1;
      map.patterns_ahead.push_back({pattern, map.spans_ahead, spans, code == accept_multiple_fields_regexp});
      map.spans_ahead += size_t(spans);
    }
    if (filter->typeCode == 4 && passes_unmatched_lines(filter->thenStatementCode)) {
      map.passable_slots[position] = filter->thenAheadSlot;
    }
    // A jump elsewhere: the filters after it may not run in list order.
    if (filter->thenStatementCode == goto_filter_statement || filter->elseStatementCode == goto_filter_statement) {
      planning = false;
    }
  }
}

size_t patterns_matched_ahead(thread_struct* ctx) {
  const collected_entry_map* map = ctx->run_state->collected_entries.get();
  return map ? map->patterns_ahead.size() : 0;
}

size_t spans_matched_ahead(thread_struct* ctx) {
  const collected_entry_map* map = ctx->run_state->collected_entries.get();
  return map ? map->spans_ahead : 0;
}

void match_line_ahead(thread_struct* ctx, const char* text, uint8_t* outcomes, regex_span* spans) {
  const collected_entry_map* map = ctx->run_state->collected_entries.get();
  if (!map) return;
  std::string_view line(text);
  int32_t message_start = -1;
  if (map->syslog_lines && !map->patterns_ahead.empty()) {
    const char* message = syslog_message(text, line.size());
    if (message) message_start = int32_t(message - text);
  }
  thread_local required_text_memo required_texts;
  required_texts.forget();
  for (size_t slot = 0; slot < map->patterns_ahead.size(); ++slot) {
    const collected_entry_map::pattern_ahead& planned = map->patterns_ahead[slot];
    // Most patterns are for other lines, and a text that an earlier one
    // found missing rules them out without a search, as in one thread.
    if (planned.pattern->known_to_fail(required_texts)) {
      outcomes[slot] = 2;
      continue;
    }
    bool matched = planned.pattern->search_syslog_line(ctx, line, message_start, spans + planned.first_span,
                                                       planned.spans, &required_texts);
    if (has_error(ctx)) {
      // Left to the statement, which raises the error in its place.
      clear_error_state(ctx);
      return;
    }
    outcomes[slot] = matched ? 1 : 2;
    if (matched && planned.ends_filters) return;
  }
}

void use_matches_ahead(const log_entry* entry, const uint8_t* outcomes, const regex_span* spans) {
  matches_ahead = {entry, entry ? entry->line_version : 0, outcomes, spans};
}

namespace {

// One past the run of passable statements from position on whose matches
// made ahead of the entry's line (as it stands) failed: position when none.
size_t end_of_failed_ahead_run(thread_struct* ctx, const log_entry* entry, size_t position) {
  const matches_ahead_view& ahead = matches_ahead;
  if (ahead.entry != entry || ahead.line_version != entry->line_version) return position;
  const std::vector<int32_t>& slots = ctx->run_state->collected_entries->passable_slots;
  size_t end = position;
  while (end < slots.size() && slots[end] >= 0 && ahead.outcomes[size_t(slots[end])] == 2) ++end;
  return end;
}

}  // namespace

size_t pass_failed_ahead(thread_struct* ctx, const log_entry* entry, size_t position, int8_t& debugging) {
  size_t end = end_of_failed_ahead_run(ctx, entry, position);
  if (end == position) return 0;
  if (debugging < 0) debugging = filter_debug_enabled(ctx) ? 1 : 0;
  if (debugging) return 0;
  // Entered and left once for the run: a use after the first packs nothing.
  collection_use use(ctx);
  return end - position;
}

namespace {

// A statement's run once the collection is entered; matched: one of the
// statements that do nothing on a line their pattern does not match, whose
// line the caller matched already.
int32_t run_collected_entry_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                      int32_t statement, bool matched = false) {
  switch (statement) {
    case collect_field_regexp:
    case collect_field_regexp2:
      return do_collect_field(ctx, filter, entry, then_part, statement);
    case collect_multiple_fields_regexp:
    case accept_multiple_fields_regexp:
      return do_collect_multiple(ctx, filter, entry, then_part, statement, matched);
    case collect_multiple_fields_regexp_listed:
      return do_collect_listed(ctx, filter, entry, then_part, matched);
    case rekey_collected_entry:
    case reverse_rekey_collected_entry:
      return do_rekey(ctx, filter, entry, then_part, statement, matched);
    case accept_collected_entry:
      return do_accept_by_field(ctx, filter, entry, then_part);
    case accept_collected_entry_regexp:
    case accept_collected_entry_regexp_carryover:
      return do_accept_by_pattern(ctx, filter, entry, then_part, statement, matched);
    default:
      RAISE_INTERNAL_ERROR(ctx);
      return filter_reject;
  }
}

}  // namespace

int32_t do_collected_entry_statement(thread_struct* ctx, log_filter* filter, log_entry* entry, bool then_part,
                                     int32_t statement) {
  collection_use use(ctx);
  return run_collected_entry_statement(ctx, filter, entry, then_part, statement);
}

namespace {

// matched_ahead: an ordered build's ordered stage, which passes a run of
// statements that failed ahead in one step, as pass_failed_ahead does.
// Apart, so that the one-thread road keeps its loop as it was.
template <bool matched_ahead>
size_t run_quiet_statements(thread_struct* ctx, log_entry* entry, const std::vector<log_filter*>& list,
                            size_t position, bool parsing_pass, int32_t& result) {
  result = filter_goto_next;
  // Open while the statements do nothing: entering the collection again
  // after one that did nothing would pack nothing.
  held_collection_use use(ctx);
  // Whether the line's matches were made ahead, asked once for the run: in
  // an ordered build most statements failed there, and the entry's own
  // memo knows nothing of the line. Elsewhere none were.
  const matches_ahead_view& ahead = matches_ahead;
  const uint8_t* outcomes = matched_ahead && ahead.entry == entry ? ahead.outcomes : nullptr;
  const uint32_t ahead_version = ahead.line_version;
  size_t at = position;
  while (at < list.size() && quiet_collected_statement(list[at])) {
    if constexpr (matched_ahead) {
      size_t end = end_of_failed_ahead_run(ctx, entry, at);
      if (end > at) {
        use.enter();
        entry->filter_result = filter_goto_next;
        at = end;
        continue;
      }
    }
    log_filter* filter = list[at++];
    if (at - 1 > position) {
      // As the list's runner has it for every filter it runs.
      std::atomic_ref<bool> in_parsing_list(filter->inParsingList);
      if (in_parsing_list.load(std::memory_order_relaxed) != parsing_pass) {
        in_parsing_list.store(parsing_pass, std::memory_order_relaxed);
      }
    }
    use.enter();
    int32_t statement = filter->thenStatementCode;
    bool matched = false;
    if (passes_unmatched_lines(statement)) {
      // In a threaded build the line's memo stays with the thread that
      // matched ahead, which says "no match" by the outcome, and a pattern
      // that matched there cannot be ruled out; one not matched ahead is
      // asked of the memo (an expression not yet compiled knows nothing).
      uint8_t outcome = 0;
      if constexpr (matched_ahead) {
        int32_t slot = filter->thenAheadSlot;
        if (outcomes && slot >= 0 && entry->line_version == ahead_version) outcome = outcomes[size_t(slot)];
      }
      if (outcome == 2 || (outcome == 0 && filter->thenRegexp.known_to_fail(entry->required_texts))) {
        entry->filter_result = filter_goto_next;
        continue;
      }
      // Most of the rest do not match either: they are answered here,
      // without entering the statement. No debug line is wanted.
      bool rekey = statement == rekey_collected_entry || statement == reverse_rekey_collected_entry;
      matched = match_line(ctx, filter, entry, true, rekey ? rekey_matches : 0, true);
      if (has_error(ctx)) {
        result = entry->filter_result = filter_reject;
        break;
      }
      if (!matched) {
        entry->filter_result = filter_goto_next;
        continue;
      }
      filter->used = true;
    }
    result = run_collected_entry_statement(ctx, filter, entry, true, statement, matched);
    if (has_error(ctx)) result = filter_reject;
    entry->filter_result = result;
    // Left as the statement would leave it, before the next one enters.
    use.leave();
    if (has_error(ctx) || result != filter_goto_next) break;
  }
  return at - position;
}

}  // namespace

// Not inlined: a list without such statements (most web logs) would save and
// restore its registers on every line.
[[gnu::noinline]] size_t run_quiet_collected_statements(thread_struct* ctx, log_entry* entry,
                                                        const std::vector<log_filter*>& list, size_t position,
                                                        bool parsing_pass, int32_t& result) {
  return run_quiet_statements<false>(ctx, entry, list, position, parsing_pass, result);
}

[[gnu::noinline]] size_t run_ordered_quiet_collected_statements(thread_struct* ctx, log_entry* entry,
                                                                const std::vector<log_filter*>& list,
                                                                size_t position, int32_t& result) {
  return run_quiet_statements<true>(ctx, entry, list, position, true, result);
}
