// Where the profiles of the data directory keep their databases, read from
// their files apart from the run's own options. The builds, updates and
// deletions of one profile ask it before they touch a folder beside their
// database, which may be another profile's whatever its file is named.
#pragma once

#include <vector>

#include "core/sstring.h"

// A folder that a profile file of "Configs" or "Bookmarks" has its database
// in, or may have: the one its options give (database_directory, else
// "Databases/<config_name>"), and for a profile of "Configs"
// "Databases/<its file name>", where a profile that names none gets it and
// where its deletion looks.
struct profile_database_folder {
  sstring profile;  // the file's name
  sstring folder;   // as comparable_database_folder gives it
  bool bookmark;    // the file is in "Bookmarks"
};
std::vector<profile_database_folder> profile_database_folders();

// The profile, other than the one named except, whose database folder is
// the one given (any form of its path); empty when there is none. Without
// bookmarks, those of "Bookmarks" do not count: they share the database of
// the profile they were made from.
sstring database_folder_owner(const std::vector<profile_database_folder>& profiles, const sstring& folder,
                              const sstring& except = sstring(), bool bookmarks = true);

// A database folder's path in one form: absolute (from the current folder),
// normalised, without a final "/".
sstring comparable_database_folder(const sstring& path);
