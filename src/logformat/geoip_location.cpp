#include "logformat/geoip_location.h"

#include <GeoIP.h>
#include <GeoIPCity.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/read_config_file.h"
#include "core/config_struct.h"
#include "core/data_files.h"
#include "core/file_utilities.h"
#include "core/globals_struct.h"
#include "core/language_module.h"
#include "core/platform.h"
#include "core/progress.h"
#include "core/temp_string.h"
#include "core/template_expander.h"
#include "core/text_encoding.h"
#include "core/thread_struct.h"
#include "logformat/derived_log_fields.h"
#include "logformat/derived_value_store.h"
#include "logformat/log_entry.h"
#include "net/get_hostname.h"
#include "net/host_and_port.h"
#include "net/http_session.h"

const char geoip_database_file_name[] = "GeoIPCity-532.dat";
const int64_t geoip_database_file_size = 14155778;
constexpr char geoip_download_path[] = "/geoip/GeoIPCity-532.dat";

sstring geoip_database_path() { return info_directory_file(geoip_database_file_name); }

namespace {

// The file opened as a city database; null when the library cannot open it
// or it is another kind of database.
GeoIP* open_city_database(const sstring& path, int flags) {
  // Silenced: the library would otherwise print its complaints to standard
  // output, which may be the page being sent.
  GeoIP* database = GeoIP_open(path.c_str(), flags | GEOIP_SILENCE);
  // The library opens any file; only a city database answers city look-ups.
  if (database) {
    unsigned char edition = GeoIP_database_edition(database);
    if (edition != GEOIP_CITY_EDITION_REV0 && edition != GEOIP_CITY_EDITION_REV1) {
      GeoIP_delete(database);
      database = nullptr;
    }
  }
  return database;
}

// Without reading the whole file: the library reads its structure from the
// end.
bool opens_as_city_database(const sstring& path) {
  GeoIP* database = open_city_database(path, GEOIP_STANDARD);
  if (database) GeoIP_delete(database);
  return database != nullptr;
}

// This context's database, opened when first needed; null when there is none
// to use.
GeoIP* context_database(thread_struct* ctx) {
  if (ctx->geoip_database) return static_cast<GeoIP*>(ctx->geoip_database.get());
  if (ctx->geoip_unavailable || !ctx->config->look_up_location_with_geoip) return nullptr;
  sstring path = geoip_database_path();
  // A file the build already found unusable was reported once then.
  if (!file_exists(path) || ctx->run_state->geoip_file_unusable.load()) {
    ctx->geoip_unavailable = true;
    return nullptr;
  }
  GeoIP* database = open_city_database(path, GEOIP_MEMORY_CACHE);
  if (!database) {
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_OPEN_GEOIP}");
    return nullptr;
  }
  ctx->geoip_database = std::shared_ptr<void>(database, [](void* opened) { GeoIP_delete(static_cast<GeoIP*>(opened)); });
  return database;
}

}  // namespace

bool geoip_database_available(thread_struct* ctx) {
  GeoIP* database = context_database(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  return database != nullptr;
}

namespace {

// Country code and region code ("DE02") to the region's name, from the
// compiled-in table; read once, then only looked up.
const std::unordered_map<std::string_view, const char*>& region_names() {
  static const std::unordered_map<std::string_view, const char*> table = [] {
    std::unordered_map<std::string_view, const char*> names;
    const data_file* file = find_data_file("lists/RegionNames.txt");
    if (!file) return names;
    for (unsigned long i = 0; i < file->line_count; ++i) {
      const char* line = file->lines[i];
      if (line[0] == '#') continue;
      const char* arrow = std::strstr(line, "->");
      if (!arrow || !arrow[2]) continue;
      names.emplace(std::string_view(line, static_cast<size_t>(arrow - line)), arrow + 2);
    }
    return names;
  }();
  return table;
}

}  // namespace

const char* geoip_region_name(const char* country_code, const char* region_code) {
  if (std::strlen(country_code) != 2 || std::strlen(region_code) != 2) return nullptr;
  char key[4] = {country_code[0], country_code[1], region_code[0], region_code[1]};
  const auto& names = region_names();
  auto found = names.find(std::string_view(key, sizeof key));
  return found == names.end() ? nullptr : found->second;
}

bool look_up_geoip_location(thread_struct* ctx, const char* address, geoip_location& location) {
  location = geoip_location();
  GeoIP* database = context_database(ctx);
  CHECK_ERROR_RETURN(ctx, false);
  if (!database) return false;
  GeoIPRecord* record = GeoIP_record_by_addr(database, address);
  if (!record) return false;
  if (record->country_name) location.country = temp_copy(ctx, record->country_name);
  if (record->region) {
    const char* name = nullptr;
    if (record->country_code && std::strlen(record->region) == 2) {
      name = geoip_region_name(record->country_code, record->region);
    }
    location.region = temp_copy(ctx, name && *name ? name : record->region);
  }
  if (record->city) location.city = temp_copy(ctx, record->city);
  GeoIPRecord_delete(record);
  CHECK_ERROR_RETURN(ctx, false);
  return true;
}

uint32_t geoip_resolve_retry_pause_ms = 1000;
uint32_t geoip_download_limit_milliseconds = 600000;

namespace {

// The file's size in bytes; -1 when there is no file.
int64_t database_file_size(const sstring& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return -1;
  return static_cast<int64_t>(status.st_size);
}

// Downloads are written beside the database under this name followed by
// "<process id>-<number>", so that one a killed process left is known.
std::string download_name_prefix() { return std::string(".") + geoip_database_file_name + ".download-"; }

std::atomic<uint32_t> download_counter{0};

// Removes the downloads of processes that are gone: they were killed before
// they could finish or remove their file.
void remove_abandoned_downloads() {
  std::vector<std::string> names;
  if (!list_directory(info_directory().str(), names, true)) return;
  const std::string prefix = download_name_prefix();
  for (const std::string& name : names) {
    if (!name.starts_with(prefix)) continue;
    int64_t process = std::strtoll(name.c_str() + prefix.size(), nullptr, 10);
    if (process == current_process_id() || process_is_alive(process)) continue;
    std::remove(info_directory_file(sstring(name)).c_str());
  }
}

// A setting of the Messages module; empty when the module has none (or the
// language could not be had, which the run reports elsewhere).
sstring language_setting(thread_struct* ctx, const char* name) {
  bool defined = language_variable_defined(ctx, name);
  if (has_error(ctx)) clear_error_state(ctx);
  if (!defined) return sstring();
  return sstring(without_line_ends(get_language_text(ctx, name).view()));
}

// The dotted address of the download server's host name: the name resolved,
// once more after a pause when that failed, and else the fallback address
// when one is set. An error is left when there is none.
sstring download_server_address(thread_struct* ctx, const sstring& host, const sstring& fallback) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) sleep_milliseconds(geoip_resolve_retry_pause_ms);
    if (has_error(ctx)) clear_error_state(ctx);
    sstring address = resolve_to_ip_address(ctx, host.c_str());
    if (!has_error(ctx) && is_dotted_quad(address.c_str())) return address;
  }
  if (fallback.empty()) {
    if (!has_error(ctx)) {
      set_literal_language_variable(ctx, "PARAM1", host);
      RAISE_ERROR(ctx, "{ERROR_INVALID_HOSTNAME}");
    }
    return sstring();
  }
  clear_error_state(ctx);
  return fallback;
}

void download_geoip_database(thread_struct* ctx, const sstring& server) {
  sstring host;
  uint16_t port = 80;
  split_host_and_port(server, 80, host, port);
  sstring fallback = language_setting(ctx, "GEOIP_DOWNLOAD_SERVER_ADDRESS");
  sstring address = download_server_address(ctx, host, fallback);
  CHECK_ERROR(ctx);
  // Connected by address; the Host header names the server as configured.
  http_session session(ctx, address + ":" + sstring(std::to_string(port)), server);
  CHECK_ERROR(ctx);
  start_shown_progress_phase(ctx, "{DOWNLOADING_GEOIP_DATABASE}", static_cast<double>(geoip_database_file_size));
  CHECK_ERROR(ctx);
  sstring path = geoip_database_path();
  sstring partial = info_directory_file(sstring(download_name_prefix() + std::to_string(current_process_id()) + "-" +
                                                std::to_string(download_counter.fetch_add(1))));
  // Only a whole file of the expected size is kept, and it replaces what is
  // there only when the library can open it.
  session.download_file(sstring(geoip_download_path), partial, geoip_database_file_size,
                        geoip_download_limit_milliseconds);
  session.close();
  CHECK_ERROR(ctx);
  if (!opens_as_city_database(partial)) {
    std::remove(partial.c_str());
    set_language_variable(ctx, "PARAM1", sstring(std::to_string(geoip_database_file_size)));
    RAISE_ERROR(ctx, "{ERROR_GEOIP_DOWNLOAD_UNUSABLE}");
    return;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    set_literal_language_variable(ctx, "PARAM1", path);
    RAISE_ERROR(ctx, "{ERROR_WRITE_FILE}");
    return;
  }
}

// The one line a build without a usable downloaded file writes: the reason,
// then what the location fields read.
void print_without_download(thread_struct* ctx, const char* reason_key, const sstring& path) {
  std::string text = expand_and_decode_text(ctx, reason_key);
  text += ' ';
  int64_t size = database_file_size(path);
  if (size < 0) {
    text += expand_and_decode_text(ctx, "{MSG_GEOIP_LOCATIONS_UNKNOWN}");
  } else if (!opens_as_city_database(path)) {
    ctx->run_state->geoip_file_unusable = true;
    text += expand_and_decode_text(ctx, "{MSG_GEOIP_FILE_UNUSABLE}");
  } else {
    set_language_variable(ctx, "PARAM1", sstring(std::to_string(size)));
    set_language_variable(ctx, "PARAM2", sstring(std::to_string(geoip_database_file_size)));
    text += expand_and_decode_text(ctx, "{MSG_GEOIP_OTHER_EDITION_KEPT}");
  }
  // A broken language text must not stop the build over a notice.
  if (has_error(ctx)) {
    clear_error_state(ctx);
    return;
  }
  console_print(ctx, console_errors, text + "\n");
}

}  // namespace

void prepare_geoip_database(thread_struct* ctx) {
  ctx->run_state->geoip_file_unusable = false;
  if (ctx->run_state->log_field_indices[special_location] == -1) return;
  if (!ctx->config->look_up_location_with_geoip) return;
  remove_abandoned_downloads();
  sstring path = geoip_database_path();
  // A file that cannot be opened is as good as none: it is fetched again.
  if (database_file_size(path) == geoip_database_file_size && opens_as_city_database(path)) return;

  sstring server = language_setting(ctx, "GEOIP_DOWNLOAD_SERVER");
  if (server.empty()) {
    set_literal_language_variable(ctx, "PARAM1", path);
    print_without_download(ctx, "{MSG_GEOIP_NO_DOWNLOAD_SERVER}", path);
    return;
  }
  download_geoip_database(ctx, server);
  if (!has_error(ctx)) return;
  // A cancelled task ends here as anywhere else.
  if (ctx->run_state->cancel_acted_on.load()) return;
  compose_error_message(ctx);
  std::string why = ctx->error_message.str();
  clear_error_state(ctx);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  if (!why.empty() && why.back() != '.') why += '.';
  set_literal_language_variable(ctx, "PARAM1", path);
  set_literal_language_variable(ctx, "PARAM2", "http://" + server + geoip_download_path);
  set_literal_language_variable(ctx, "PARAM3", sstring(why));
  print_without_download(ctx, "{MSG_GEOIP_DOWNLOAD_FAILED}", path);
}

namespace {

// "country/region/city" (or "country/city"), in a buffer of the thread's:
// this runs for every line.
thread_local std::string whole_location;
// The texts whose unknown text whole_location holds twice, when it does:
// held, so that their address cannot come back as another run's.
thread_local std::shared_ptr<const derived_field_texts> location_of_unknown;

}  // namespace

// A location not found (every line without a database): each part is the
// unknown text, whose '%' and plainness are known, and the location is it
// twice, made again only for other texts.
void log_entry::store_unknown_location(thread_struct* ctx, const derived_field_texts& texts) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const derived_field_text& unknown = texts.unknown_country;
  store_derived_text(ctx, special[special_country], unknown);
  CHECK_ERROR(ctx);
  store_derived_text(ctx, special[special_region], unknown);
  CHECK_ERROR(ctx);
  store_derived_text(ctx, special[special_city], unknown);
  CHECK_ERROR(ctx);
  if (special[special_location] == -1) return;
  std::string& whole = whole_location;
  if (location_of_unknown.get() != &texts) {
    whole.assign(unknown.view());
    whole += '/';
    whole += unknown.view();
    location_of_unknown.reset();
    if (ctx->run_state->derived_texts_holder.get() == &texts) location_of_unknown = ctx->run_state->derived_texts_holder;
  }
  // Begun and ended by the unknown text, the whole is plain where it is.
  if (unknown.plain) {
    store_derived_value(ctx, special[special_location], plain_text{whole});
  } else {
    store_derived_value(ctx, special[special_location], whole, unknown.holds_percent);
  }
  CHECK_ERROR(ctx);
}

void log_entry::derive_location(thread_struct* ctx) {
  const int32_t* special = ctx->run_state->log_field_indices;
  const char* host = derivation_source(ctx, special[special_host]);
  CHECK_ERROR(ctx);
  const derived_field_texts* texts = load_derived_field_texts(ctx);
  CHECK_ERROR(ctx);

  geoip_location location;
  bool database = geoip_database_available(ctx);
  CHECK_ERROR(ctx);
  if (database) {
    // After a DNS look-up the host is a name; the address was kept.
    const char* address = original_address[0] ? original_address : host;
    if (is_dotted_quad(address)) {
      look_up_geoip_location(ctx, address, location);
      CHECK_ERROR(ctx);
    } else {
      location.country = location.region = location.city = texts->no_ip.c_str();
    }
  }

  if (!location.country && !location.region && !location.city) return store_unknown_location(ctx, *texts);

  std::string_view unknown = texts->unknown_country.view();
  bool no_region = !location.region || std::strcmp(location.region, "00") == 0;
  // Without a database every part is the same language text, whose '%' is known.
  auto part = [&](const char* found, bool& holds_percent) {
    if (!found) {
      holds_percent = texts->unknown_country.holds_percent;
      return unknown;
    }
    std::string_view text(found);
    holds_percent = text.find('%') != std::string_view::npos;
    return text;
  };
  bool country_percent = false;
  bool region_percent = false;
  bool city_percent = false;
  std::string_view country = part(location.country, country_percent);
  std::string_view region = part(location.region, region_percent);
  std::string_view city = part(location.city, city_percent);
  store_derived_value(ctx, special[special_country], country, country_percent);
  CHECK_ERROR(ctx);
  store_derived_value(ctx, special[special_region], region, region_percent);
  CHECK_ERROR(ctx);
  store_derived_value(ctx, special[special_city], city, city_percent);
  CHECK_ERROR(ctx);
  if (special[special_location] == -1) return;
  std::string& whole = whole_location;
  whole.assign(country);
  whole += '/';
  if (!no_region) {
    whole += region;
    whole += '/';
  }
  whole += city;
  location_of_unknown.reset();
  bool whole_percent = country_percent || city_percent || (!no_region && region_percent);
  store_derived_value(ctx, special[special_location], whole, whole_percent);
  CHECK_ERROR(ctx);
}
