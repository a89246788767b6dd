// One log line being processed: the line, a lazy value slot per log field,
// the tokenizer's place, the normalised date and time, and what the build
// carries along (filter result, host-name look-up, collection). A value is
// cut, derived or normalised only when asked for and post-processed once.
// The build driver pools entries and reloads them with assign_line. A
// collected entry waits packed between its lines (collected_entries.cpp):
// a member that a later line reads must be packed there too, or keep such
// entries whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/date_convert.h"
#include "core/regular_expression.h"
#include "logformat/log_field_info.h"

struct thread_struct;
struct derived_field_text;
struct derived_field_texts;

// The value of a field that the line left without one.
inline constexpr char empty_value_text[] = "(empty)";
// A value that is none: empty, or the text of a field left without one.
inline bool is_empty_value(const char* value) { return *value == '\0' || std::string_view(value) == empty_value_text; }

// One field's value. While a value is a view into the entry's line (as the
// tokenizer and the parsing expression leave it) nothing is copied; it is
// copied into the slot's own buffer, NUL-terminated, when handed out or
// changed. Buffers are made when a value is first stored, and kept from
// line to line.
struct log_field_slot {
  char* buffer = nullptr;
  uint32_t capacity = 0;
  uint8_t in_buffer = 0;      // text is buffer and NUL-terminated
  const char* text = nullptr;  // the value: buffer, a view into the line, or a static text
  uint32_t length = 0;
  // The flags a load of a line clears, with a spare byte: four bytes in a
  // row, cleared in one store.
  uint8_t set = 0;            // the field has a value for this line
  uint8_t resolved = 0;       // the host-name look-up of the field is done for this line
  // The value has been post-processed for this line: 1, or 2 for a derived
  // value that post-processing would leave as it is, marked when stored and
  // not handed out yet (a value stored over it is post-processed, as it
  // would have been).
  uint8_t postprocessed = 0;
  uint8_t spare = 0;
};
static_assert(sizeof(log_field_slot) == 32, "in_buffer fills the padding after capacity");

class log_entry {
 public:
  // The entry with the first line loaded; an allocation failure leaves the
  // error standing in ctx (the entry must then only be destroyed).
  log_entry(thread_struct* ctx, std::string_view first_line);
  ~log_entry();
  log_entry(const log_entry&) = delete;
  log_entry& operator=(const log_entry&) = delete;

  // Loads a new line; everything of the previous line is forgotten. The line
  // ends at its first NUL byte. source_name is the name of the log file the
  // line comes from (the log filename field); the caller keeps it alive
  // until the entry is loaded again. without_nul: the caller knows the line
  // holds none, and it is not looked for.
  void assign_line(thread_struct* ctx, std::string_view line, const char* source_name = nullptr,
                   bool without_nul = false);

  // Field values. field_value gives "unknown" for field -1 and "(empty)" for
  // a field without a value; the text stays valid until the field is set
  // again or the next line is loaded. An error gives "".
  const char* field_value(thread_struct* ctx, int32_t field) { return field_value_inline(ctx, field); }
  // field_value, inlined wherever it is called (the derivations read their
  // sources through it).
  [[gnu::always_inline]] const char* field_value_inline(thread_struct* ctx, int32_t field) {
    // Most reads are of a value already handed out for this line, and the
    // others mostly of a value set and not yet post-processed.
    if (field >= 0 && field < field_slots && field < log_field_count(ctx)) {
      log_field_slot& slot = slots[field];
      if (slot.set) {
        if (!slot.postprocessed) return postprocessed_value(ctx, field);
        if (slot.in_buffer) {
          slot.postprocessed = 1;  // handed out: a value stored over it stays as stored
          return slot.text;
        }
      }
    }
    return field_value_slow(ctx, field);
  }
  // field_value with its length: the slot's where the value is the slot's
  // buffer (past a decoded NUL it reaches further than the C text, never
  // shorter), else the C text's.
  std::string_view field_text(thread_struct* ctx, int32_t field) {
    // A value already handed out is answered here, without a call (the
    // counting reads each field this way).
    if (field >= 0 && field < field_slots && field < log_field_count(ctx)) {
      log_field_slot& slot = slots[field];
      if (slot.set && slot.postprocessed && slot.in_buffer) {
        slot.postprocessed = 1;
        if (slot.text[slot.length] == '\0') return {slot.text, slot.length};
        return slot.text;
      }
    }
    const char* value = field_value(ctx, field);
    if (field >= 0 && field < field_slots) {
      const log_field_slot& slot = slots[field];
      if (slot.text == value && slot.in_buffer && value[slot.length] == '\0') return {value, slot.length};
    }
    return value;
  }
  // Stores a copy of text and marks the field set (text may be the field's own value).
  void set_field_value(thread_struct* ctx, int32_t field, std::string_view text);
  // For filters, the host-name stage and the collection: the field must be a
  // log field ("{ERROR_INTERNAL_MISC}" otherwise); the fields derived from it
  // are derived again on their next read.
  void set_field_checked(thread_struct* ctx, int32_t field, std::string_view text);
  bool is_field_set(int32_t field) const { return field >= 0 && field < field_slots && slots[field].set; }
  // Grows the slots to hold field and derives it when unset.
  void ensure_field(thread_struct* ctx, int32_t field) {
    if (field >= 0 && field < field_slots) {
      if (slots[field].set) return;
      if (!has_error(ctx)) return derive_field(ctx, field);
    }
    ensure_field_slow(ctx, field);
  }
  // The value of a database field's log field.
  const char* database_field_value(thread_struct* ctx, int32_t database_field);
  // Before the entry's database values are counted: drops one final '.' of
  // the host, and appends "{default}" to each of the given log fields (those
  // behind the database fields) whose hierarchical value ends in a divider.
  void prepare_database_values(thread_struct* ctx, const int32_t* log_fields, int32_t count);

  // The date/time field's text as epoch seconds, cached in seconds.
  epoch_seconds date_time_seconds(thread_struct* ctx);
  // Takes the screen information of a "/log_analysis_screen_info.gif"
  // request out of the page field.
  void extract_screen_info(thread_struct* ctx);
  // Forgets the normalised date/time so that it is computed again.
  void invalidate_date_time(thread_struct* ctx);
  // Makes this entry a copy of other's line and field values, with their
  // flags, for a collected entry handed on while it stays collected.
  void copy_values_from(thread_struct* ctx, const log_entry& other);
  void prepare_for_filters(thread_struct* ctx) {}
  void derive_field(thread_struct* ctx, int32_t field);
  void postprocess_field(thread_struct* ctx, int32_t field);

  // The derived fields (derived_log_fields.cpp, geoip_location.cpp). Each
  // reads its source fields through field_value, deriving them first, and
  // stores its result in the fields of its role that the profile has.
  [[gnu::noinline]] void derive_hour_of_day(thread_struct* ctx);
  [[gnu::noinline]] void derive_day_of_week(thread_struct* ctx);
  // The week of year when field is that field, else the day of year.
  [[gnu::noinline]] void derive_day_or_week_of_year(thread_struct* ctx, int32_t field);
  [[gnu::noinline]] void derive_domain_description(thread_struct* ctx);
  [[gnu::noinline]] void derive_referrer_description(thread_struct* ctx);
  [[gnu::noinline]] void derive_search_fields(thread_struct* ctx);
  [[gnu::noinline]] void derive_file_type(thread_struct* ctx);
  // From screen_info; also run when the page is post-processed.
  [[gnu::noinline]] void derive_screen_fields(thread_struct* ctx);
  [[gnu::noinline]] void derive_spider(thread_struct* ctx);
  [[gnu::noinline]] void derive_worm(thread_struct* ctx);
  // Both fields in one run; the spider field is derived first.
  [[gnu::noinline]] void derive_browser_and_os(thread_struct* ctx);
  [[gnu::noinline]] void derive_size_range(thread_struct* ctx);
  // Country, region, city and location in one run.
  [[gnu::noinline]] void derive_location(thread_struct* ctx);
  // derive_location's stores where no part was found.
  void store_unknown_location(thread_struct* ctx, const derived_field_texts& texts);
  // Fills browser_name, browser_version and operating_system (texts in the
  // temporary pool or static) from the agent text, whose "+" become blanks
  // in place.
  void analyze_user_agent(thread_struct* ctx, char* agent);

  // Parsing (parse_log_entry.cpp).
  void take_field_from_line(thread_struct* ctx, int32_t field);
  void parse_line_with_regexp(thread_struct* ctx);
  void start_tokenizer(thread_struct* ctx);
  void next_token(thread_struct* ctx);

  // The canonical date ("05/Jan/2004"), time ("09:30:00") and date/time
  // ("05/Jan/2004 09:30:00", or "{corrupt}"), cached for the line
  // (date_normalize.cpp).
  const char* normalized_date(thread_struct* ctx);
  const char* normalized_time(thread_struct* ctx);
  const char* normalized_date_time(thread_struct* ctx);

  // The raw value of a set field, without post-processing.
  std::string_view raw_field_text(int32_t field) const {
    return is_field_set(field) ? std::string_view(slots[field].text, slots[field].length) : std::string_view();
  }
  void grow_field_slots(thread_struct* ctx, int32_t field) {
    if (field >= field_slots) add_field_slots(ctx, field);
  }

  // The line. Its buffer holds at least line_padding bytes from its NUL on.
  static constexpr size_t line_padding = 16;
  char* line = nullptr;
  int32_t line_length = 0;
  int32_t line_capacity = 0;
  const char* source_name = nullptr;
  // Raised by every load of a line: tells the matches made ahead of a line
  // (collected_entries.h) from those of the text a statement put in its place.
  uint32_t line_version = 0;
  // What the line is known to hold of the texts that the statements'
  // expressions require; forgotten with each load of a line.
  required_text_memo required_texts;
  // Where the message begins behind the line's syslog header, when the
  // profile's format is read behind one (log data type syslog_required);
  // -1 otherwise. Found once per line.
  int32_t syslog_message_start(thread_struct* ctx);

  // The value slots; field_slots of them.
  log_field_slot* slots = nullptr;
  int32_t field_slots = 0;

  // The tokenizer. The token is a view into the line, a text in
  // token_buffer, or the static "(empty)".
  char* token_buffer = nullptr;
  uint32_t token_capacity = 0;
  char quote_state = 0;  // 0, '"', '\'', '[' or 'C' (the user field of the Common Log Format)
  const char* token = nullptr;
  int32_t token_length = 0;
  bool token_in_buffer = false;
  const char* line_position = nullptr;  // null until the tokenizer starts on this line
  bool end_of_line = false;
  int32_t token_index = 0;
  bool index_has_subindexes = false;
  int32_t token_subindex = 0;
  // The whole line's tokens, cut in one pass when a line of blank-separated
  // fields takes no turn that only next_token follows; handed out in order
  // by take_field_from_line as next_token would have found them, each to the
  // log field its index and subindex map to. Only fields below the count
  // are kept; an empty quoted token ("(empty)", stored as a copy) holds
  // ~field.
  struct cut_token {
    const char* text;
    uint32_t length;
    int32_t field;
  };
  static constexpr int max_cut_tokens = 32;
  cut_token cut_tokens[max_cut_tokens];
  int32_t cut_count = 0;
  int32_t cut_next = 0;
  bool tokens_cut = false;
  bool regexp_parsed = false;
  bool regexp_no_match = false;
  // syslog_message_start's answer, and the line_version it was found for.
  int32_t cached_message_start = -1;
  uint32_t cached_message_start_version = 0;

  // Dates: the normalised texts (null until computed) and their storage.
  const char* normalized_date_cache = nullptr;
  const char* normalized_time_cache = nullptr;
  const char* normalized_date_time_cache = nullptr;
  char normalized_date_text[30] = {};
  char normalized_time_text[9] = {};
  char normalized_date_time_text[40] = {};
  epoch_seconds seconds = 0;  // of the date/time field; 0 = not computed
  bool date_time_corrupt = false;

  // Derived values.
  char screen_width[6] = {};
  char screen_height[6] = {};
  char screen_depth[6] = {};
  char screen_info[100] = {};
  bool spider_found = false;
  bool worm_found = false;
  const char* browser_version = nullptr;
  const char* browser_name = nullptr;
  const char* operating_system = nullptr;

  // What the database build carries along.
  int32_t dns_query = 0;
  uint32_t dns_address = 0;
  int32_t resolving_field = -1;
  std::vector<log_entry*> waiting_entries;
  char original_address[20] = {};
  uint32_t dns_started = 0;
  int32_t filter_result = 0;
  bool collection_complete = false;
  bool finished = false;
  bool collected = false;
  // A further message of a line that stands for several (a repeat line):
  // counted as an entry, not as a line read. Cleared when the pool hands
  // the entry out.
  bool repeat_copy = false;
  // In a threaded build: the entry's place in the order in which one thread
  // would count it (from 1), until its items are numbered; 0 = none.
  uint64_t feed_sequence = 0;
  // In a threaded build: the free-entry stack it goes back to (that of the
  // thread that loaded it; 0 = the shared one).
  uint16_t home_pool = 0;
  // What a threaded build's filtering or feeding thread read of the entry
  // for the numbering, as one thread reads it while it counts the entry (a
  // read may change another value): the texts, each followed by a NUL, and
  // where each starts; and the size to count.
  std::string read_values;
  std::vector<uint32_t> read_value_starts;
  uint64_t read_size = 0;
  // The item numbers the entry is counted on: its visitor item, then per
  // database field the count of its levels' numbers and those numbers (-1
  // for a level never counted). Left by the numbering, or by the thread
  // that read the entry when it found every item the entry needs
  // (items_known): the numbering then only queues the entry's session hit
  // (in the file session_key, 0 for none, on the page item). Without
  // items_known it holds what that thread found, -1 standing for the
  // visitor item and for a field's count where an item was not found.
  std::vector<int32_t> numbered_levels;
  // Handed on by the numbering: the feeding thread that takes it counts it
  // (until then a feeding thread that takes it reads and looks up what the
  // numbering needs).
  bool numbered = false;
  bool items_known = false;
  uint32_t session_key = 0;
  uint32_t session_page_item = 0;

 private:
  // What derive_field does for each log field, from the special roles it
  // was made of (derivation_roles); checked against the run once a line.
  std::vector<uint8_t> field_derivations;
  static constexpr size_t derivation_role_count = 34;  // special_log_field_count
  int32_t derivation_roles[derivation_role_count] = {};
  bool derivation_roles_known = false;
  bool derivations_checked = false;

  const char* field_value_slow(thread_struct* ctx, int32_t field);
  // Post-processes a set field that is not post-processed yet, and hands
  // out its value as field_value does.
  const char* postprocessed_value(thread_struct* ctx, int32_t field);
  // The rest of postprocessed_value past its short road, told what the road
  // found of a '%' in the value it left in its buffer.
  enum percent_look : uint8_t { percent_not_looked_for, percent_not_found, percent_found };
  [[gnu::noinline]] const char* postprocessed_value_rest(thread_struct* ctx, int32_t field, percent_look percent);
  // postprocessed_value of the date/time and the page, and of an empty value.
  [[gnu::noinline]] const char* postprocessed_value_in_full(thread_struct* ctx, int32_t field);
  [[gnu::noinline]] const char* postprocessed_empty_value(thread_struct* ctx, int32_t field);
  void ensure_field_slow(thread_struct* ctx, int32_t field);
  void add_field_slots(thread_struct* ctx, int32_t field);
  // Makes field_derivations fit the run's special roles (checked once a line).
  [[gnu::noinline]] void check_field_derivations(const int32_t* special);
  // derive_field's road the first time a line asks, for the source name, a
  // field below 0 or a run without its field map yet.
  [[gnu::noinline]] void derive_field_first(thread_struct* ctx, int32_t field);
  // Stores a view into the line (no copy) as the field's value.
  void set_field_view(thread_struct* ctx, int32_t field, const char* text, int32_t length) {
    // Only a growth can fail here: the callers stop at an error before.
    if (field >= field_slots) {
      add_field_slots(ctx, field);
      CHECK_ERROR(ctx);
    }
    log_field_slot& slot = slots[field];
    slot.text = text;
    slot.length = static_cast<uint32_t>(length);
    slot.in_buffer = 0;
    slot.set = 1;
    if (slot.postprocessed == 2) slot.postprocessed = 0;
  }
  // Copies a view value into the slot's buffer; false with the error on failure.
  bool materialize(thread_struct* ctx, log_field_slot& slot);
  bool store_in_slot(thread_struct* ctx, log_field_slot& slot, std::string_view text);
  // set_field_value of a field that is not negative.
  void assign_field_value(thread_struct* ctx, int32_t field, std::string_view text);
  // assign_field_value's common road, inlined where values are set one
  // after another: a slot the entry has, no error standing, and a text
  // that fits its buffer from outside it. False (nothing done) otherwise.
  bool store_fitting_value(thread_struct* ctx, int32_t field, std::string_view text);
  // Widens the slot's buffer for text, moving text along when it lies inside.
  bool grow_slot_buffer(thread_struct* ctx, log_field_slot& slot, std::string_view& text);

  // Appends to a set field's value (copied into its buffer first).
  void append_to_field(thread_struct* ctx, int32_t field, std::string_view text);
  void append_token_char(thread_struct* ctx, const char* position);
  // Fills cut_tokens for the line when it can; false leaves it to next_token.
  bool cut_line_tokens(thread_struct* ctx, int32_t user_field_index);
  // take_field_from_line for a line that is cut.
  void take_cut_tokens(thread_struct* ctx, int32_t field);
  // Sets target to the quoted empty token, then goes on as take_cut_tokens.
  [[gnu::noinline]] void take_empty_cut_token(thread_struct* ctx, int32_t field, int32_t target);
  // Grows the slots for every token's field, then goes on as take_cut_tokens.
  [[gnu::noinline]] void grow_for_cut_tokens(thread_struct* ctx, int32_t field);
  // take_field_from_line for a line not cut yet, or read token by token.
  [[gnu::noinline]] void read_field_from_line(thread_struct* ctx, int32_t field);
  void free_field_slots();
  void apply_date_offset(thread_struct* ctx, int32_t field);
  // A source field's value for a derivation ("" for field -1). Defined
  // inline in derived_value_store.h, for the derivations alone.
  const char* derivation_source(thread_struct* ctx, int32_t field);
  // derivation_source's value with the slot's length where the value is
  // its buffer (as field_text gives it): past a decoded NUL it reaches
  // further than the C text, so it only keys answers found from the C text.
  std::string_view derivation_source_key(thread_struct* ctx, int32_t field);
  // Stores a derived value (nothing for field -1) with its debug line.
  // holds_percent says whether the text holds a '%' (post-processing
  // decodes one), where the text's source knows it already. Defined inline
  // in derived_value_store.h, for the derivations alone.
  void store_derived_value(thread_struct* ctx, int32_t field, std::string_view text, bool holds_percent);
  // The same where the text's '%' is not known: a short text that fits is
  // looked at as it is copied. Defined in derived_value_store.h.
  void store_derived_value(thread_struct* ctx, int32_t field, std::string_view text);
  // A text known not to be empty, to hold no '%' and not to be quoted
  // (post-processing leaves it as it is): only the field is looked at.
  struct plain_text {
    std::string_view text;
  };
  void store_derived_value(thread_struct* ctx, int32_t field, plain_text plain);
  // A language text of the derivations, as a plain_text where it is one.
  void store_derived_text(thread_struct* ctx, int32_t field, const derived_field_text& text);
  // store_derived_value of a text that does not fit the slot's buffer as it
  // is, or with progress debugging possibly on.
  [[gnu::noinline]] void store_derived_value_slow(thread_struct* ctx, int32_t field, std::string_view text,
                                                  bool holds_percent);
  // The text can be copied into the slot's buffer as it is (it fits, and
  // does not lie in the buffer).
  static bool stores_in_place(const log_field_slot& slot, std::string_view text) {
    size_t length = text.size();
    const char* data = text.data();
    return length < slot.capacity && (data + length <= slot.buffer || data >= slot.buffer + slot.capacity);
  }
  // Copies a derived value that stores_in_place into its slot.
  void store_in_place(thread_struct* ctx, log_field_slot& slot, int32_t field, std::string_view text,
                      bool holds_percent);
  // store_in_place past the copy of the text's bytes; known_plain: the text
  // is a plain_text.
  void finish_in_place(thread_struct* ctx, log_field_slot& slot, int32_t field, std::string_view text,
                       bool holds_percent, bool known_plain = false);
};

// The log field of a special role (special_log_field), or -1.
int32_t special_log_field_index(thread_struct* ctx, int32_t role);
