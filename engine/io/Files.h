#pragma once

#include <string>

namespace sk {

// Small-file access for the program's own files. Paths are UTF-8 and are handed to the operating
// system as they are. All functions may be called from any thread and report failure only by
// their result.

// Reads a regular file into out (at most about 16 MiB of it). False when it cannot be opened or a
// read fails; out is then empty.
bool readWholeFile(const std::string& pathUtf8, std::string& out);

// Creates the folder and any missing parents; true when the folder exists afterwards.
bool createFolders(const std::string& pathUtf8);

// Replaces the target with data in one step: a reader sees either the old file or all of data.
bool atomicReplaceFile(const std::string& targetUtf8, const std::string& data);

// The per-user data folder, without a trailing separator; worked out on every call, never created.
// ORVA_DATA_DIR when set, else XDG_DATA_HOME/ORVA, else $HOME/.local/share/ORVA.
std::string dataFolder();

} // namespace sk
