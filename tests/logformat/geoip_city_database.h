// GeoIP city databases written by the tests: the library's binary tree
// format, edition City Rev1, knowing exactly the given addresses.
#pragma once

#include <GeoIP.h>
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the database says of one address.
struct city_record {
  const char* address;
  const char* country_code;
  const char* region;  // "" for none
  const char* city;    // "" for none
};

// The database file's bytes. size: the file's size in bytes, reached with zeros before the trailer
// that the library reads from the end; 0 for no more than is needed.
inline std::string city_database(const std::vector<city_record>& records, size_t size = 0) {
  struct node {
    int64_t child[2] = {-1, -1};
  };
  std::vector<node> nodes(1);
  std::string data(1, '\0');  // offset 0 would read as "not found"
  struct leaf {
    size_t node;
    int bit;
    int64_t offset;
  };
  std::vector<leaf> leaves;
  for (const city_record& record : records) {
    int64_t offset = static_cast<int64_t>(data.size());
    data += static_cast<char>(GeoIP_id_by_code(record.country_code));
    data += record.region + std::string(1, '\0') + record.city + std::string(1, '\0');
    data += std::string(1, '\0') + std::string(6, '\0');  // no postal code; latitude, longitude
    if (std::string(record.country_code) == "US") data += std::string(3, '\0');
    uint32_t address = ntohl(inet_addr(record.address));
    size_t at = 0;
    for (int depth = 31; depth > 0; --depth) {
      int bit = (address >> depth) & 1;
      if (nodes[at].child[bit] < 0) {
        nodes.push_back(node());
        nodes[at].child[bit] = static_cast<int64_t>(nodes.size() - 1);
      }
      at = static_cast<size_t>(nodes[at].child[bit]);
    }
    leaves.push_back({at, static_cast<int>(address & 1), offset});
  }
  int64_t segments = static_cast<int64_t>(nodes.size());
  std::vector<int64_t> values(nodes.size() * 2, segments);
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (int bit = 0; bit < 2; ++bit) {
      if (nodes[i].child[bit] >= 0) values[i * 2 + bit] = nodes[i].child[bit];
    }
  }
  for (const leaf& l : leaves) values[l.node * 2 + l.bit] = segments + l.offset;
  std::string file;
  auto put3 = [&file](int64_t value) {
    for (int i = 0; i < 3; ++i) file += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  for (int64_t value : values) put3(value);
  file += data + std::string(64, '\0');
  constexpr size_t trailer_size = 7;
  if (file.size() + trailer_size < size) file.append(size - trailer_size - file.size(), '\0');
  file += "\xff\xff\xff";
  file += static_cast<char>(GEOIP_CITY_EDITION_REV1);
  put3(segments);
  return file;
}

inline const std::vector<city_record> sample_cities = {
    {"10.1.2.3", "DE", "02", "Munich"},    {"10.1.2.4", "DE", "99", "Nowhere"},
    {"10.1.2.5", "FR", "", "Paris"},       {"10.1.2.6", "GB", "00", "London"},
    {"192.0.2.7", "US", "CA", "San Jose"}, {"192.0.2.8", "US", "06", "Fresno"},
};
