#include "net/pisocket.h"

#include <cstring>

#include "core/thread_struct.h"

void pisocket::write_cstring(thread_struct* ctx, const char* text) { write_all(ctx, text, std::strlen(text)); }

void pisocket::write_string(thread_struct* ctx, const sstring& text) {
  write_all(ctx, text.c_str(), static_cast<size_t>(text.length()));
}

pisocket* open_socket_connection(thread_struct* ctx, const sstring& host, int32_t port, int32_t kind,
                                 bool report_errors) {
  RAISE_ERROR(ctx, "Network connections are not available in this build");
  return nullptr;
}

sstring read_server_response(thread_struct* ctx, pisocket* connection, const char* protocol, bool fail,
                             const char* prefix1, const char* prefix2, const char* prefix3) {
  RAISE_ERROR(ctx, "Reading server replies is not available in this build");
  return sstring();
}
