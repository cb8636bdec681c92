// Directories for the server and the watch: the names in one, a node
// directory made for a call and removed after it, the one new file the
// server writes in it, and the lock that tells a node directory's door still
// runs.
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

// A lock file made at path and locked (an exclusive advisory lock) before
// it gets its name, so nobody sees it there unlocked: its descriptor, which
// whoever inherits it holds the lock with, or -1 with the reason in why.
int DirectoryLockNew(const std::string& path, std::string& why);
// The lock file at path exists and nobody holds its lock: whoever made it
// is gone. A file that is not there is not free.
bool DirectoryLockFree(const std::string& path);
void DirectoryUnlock(int fd);

}  // namespace torvanix
