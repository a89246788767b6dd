// The location of a host address (country, region, city) from the GeoIP
// city database "GeoIPCity-532.dat" in the data directory, read with
// libGeoIP; the country, region, city and location derived log fields use
// it (log_entry::derive_location). The file is not shipped: without it, or
// with look_up_location_with_geoip off, locations are unknown. Before a
// build reads, prepare_geoip_database fetches a missing file (or one of
// another size, or one the library cannot open) from the download server
// that the Messages module names.
#pragma once

#include <cstdint>

#include "core/sstring.h"

struct thread_struct;

extern const char geoip_database_file_name[];  // "GeoIPCity-532.dat"
extern const int64_t geoip_database_file_size;  // of that edition: 14155778
sstring geoip_database_path();

// What a look-up found; each part null when the database does not say.
struct geoip_location {
  const char* country = nullptr;  // the country's name
  const char* region = nullptr;   // the region's name, else its code
  const char* city = nullptr;
};

// Looks a dotted-quad address up in this context's database, which is
// opened on the first call (the file read into memory). False, with nothing
// raised, when the option is off or the file is missing (the context then
// never tries again) or the address is unknown; parts lie in the temporary
// pool or are static. A file that is not a readable GeoIP city database
// raises "{ERROR_OPEN_GEOIP}" (PARAM1 = the path), and the next call tries
// again; one that prepare_geoip_database already found so and reported
// counts as missing.
bool look_up_geoip_location(thread_struct* ctx, const char* address, geoip_location& location);

// Whether a look-up would use a database: the option is on and the file could
// be opened. Opens it like look_up_geoip_location.
bool geoip_database_available(thread_struct* ctx);

// The name of a two-character GeoIP region code of a country ("DE", "02"
// gives "Bayern"; United States states also by their FIPS numbers), from the
// table generated into data/lists/RegionNames.txt; null when it has none.
const char* geoip_region_name(const char* country_code, const char* region_code);

// Before a build reads (never in a log scan): when the run has the location
// log field, look_up_location_with_geoip is on and the database file is
// missing, not geoip_database_file_size bytes, or not one the GeoIP library
// can open as a city database, fetches "/geoip/GeoIPCity-532.dat" over HTTP
// from the download server, the language text GEOIP_DOWNLOAD_SERVER ("name"
// or "name:port"), reached at GEOIP_DOWNLOAD_SERVER_ADDRESS when the name
// does not resolve. The file is written beside the old one and renamed into
// place only when whole, of that size and one the library opens; otherwise
// it is removed and what was there stays. The download gives up on a server
// silent for the connections' read timeout, or slower in all than
// geoip_download_limit_milliseconds. Without a server, or when the download
// fails, one console line says why and the build goes on: a file there that
// the library cannot open gives "Unknown" locations, as no file does.
// Downloads that killed processes left behind are removed first. Nothing is
// left standing but a cancel of the task.
void prepare_geoip_database(thread_struct* ctx);
// The pause before the download server's name is resolved a second time;
// tests shorten it.
extern uint32_t geoip_resolve_retry_pause_ms;
// The time a whole download may take (10 minutes); tests shorten it.
extern uint32_t geoip_download_limit_milliseconds;
