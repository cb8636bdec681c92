// Directories for the server and the watch: the names in one, a node
// directory made for a call and removed after it, and the one new file the
// server writes in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvanix {

// The names in a directory, in no order; none when it cannot be read.
std::vector<std::string> DirectoryNames(const std::string& path);

enum class DirectoryMade { Made, AlreadyThere, Failed };
// A directory of this user's alone (mode 0700); why holds the reason of a
// failure.
DirectoryMade DirectoryMakePrivate(const std::string& path, std::string& why);
// The directory and everything in it removed; what cannot be is left.
void DirectoryRemoveTree(const std::string& path);
// A file that was not there, of this user's alone (mode 0600), written
// whole; false, with the reason in why, when it was there already or could
// not be written.
bool DirectoryWriteNewFile(const std::string& path, std::string_view text, std::string& why);

}  // namespace torvanix
