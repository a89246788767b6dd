// The hit counts on disk: names and layout of the segment files ("db" + the
// segment number in a group's hits directory), the checked writes every
// database file goes through, and the little-endian column helpers shared by
// the segment, file and consolidation code. The members of database_segment
// that read and write a segment file are defined in hits.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/sstring.h"

struct thread_struct;

// hits_directory + "/db" + segment.
sstring segment_file_path(const sstring& hits_directory, int32_t segment);

// Little-endian integers of 0 to 8 bytes, and column values as numbers (a
// width-8 column is a double; integer widths are truncated toward zero).
uint64_t read_le(const uint8_t* bytes, uint32_t width);
void write_le(uint8_t* bytes, uint32_t width, uint64_t value);
double read_column_number(const uint8_t* bytes, uint32_t width);
void write_column_number(uint8_t* bytes, uint32_t width, double value);

// fwrite of all count bytes; false on a short write. Tests can make a write
// fail as a full disk would.
bool database_file_write(FILE* file, const void* bytes, size_t count);
// After successful_writes more successful writes the next one fails with
// ENOSPC (and the failure is disarmed); -1 disarms it.
void set_database_write_failure(int64_t successful_writes);
// "{ERROR_WRITE_SHORT}" with the path, the byte count and the stream's error
// indicator (32 when set, else 0).
void raise_write_short(thread_struct* ctx, const sstring& path, uint64_t bytes, FILE* file);

// The size of an open file, or -1 when it is not a regular file.
int64_t open_file_size(FILE* file);
// Flushes, syncs and closes; false (the file closed all the same) on failure.
bool sync_and_close(FILE* file);
// Syncs the folder holding path, so that a rename in it survives a crash.
void sync_parent_directory(const sstring& path);

// The consolidation generation in the header of a version 6 segment file;
// false when the file is missing or not such a file.
bool read_segment_file_generation(const sstring& path, uint16_t& generation);
