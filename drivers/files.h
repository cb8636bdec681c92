// Files as the door sees them: names matched without regard to case (a
// backslash also separates), text files read line by line with CR LF, LF or
// CR ends up to a Ctrl-Z, written with CR LF. Failures raise run-time errors.
//
// The door reads and writes only regular files. A symbolic link is followed
// only when the link belongs to the door's user or root and its target is a
// regular file of the door's user; anything else (a FIFO, a device, a
// directory, a socket, a link to another user's file) is refused at once,
// without waiting on it and without writing through it. A refusal raises
// error 75 (path/file access) for the wrong kind of file and 70 (permission
// denied) for the wrong owner, and its reason goes to the system log, beside
// the error trap's line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace torvanix {

// The path on disk for a name: each component resolved against its
// directory, an exact match first, else the entry that matches without regard
// to case; components that do not exist keep the name as written.
std::string FileResolve(std::string_view name);
bool FileExists(std::string_view name);
// Why the door may not write a file or make one in a directory (the
// directory itself when name is "."): "" when it may, else the cause with
// the path, as a run-time error gives it (permission denied, a read-only
// file system). A missing file is judged by its directory.
std::string FileWriteRefusal(std::string_view name);

// Creates a missing file with length 0; a file that is there is only checked
// (never opened for writing, so a read-only one is fine).
void FileTouch(std::string_view name);
std::vector<std::string> TextFileRead(std::string_view name);
// An append that stops part-way (disk full) is taken back: the file keeps
// its old length and error 61 is raised.
void TextFileAppendLine(std::string_view name, std::string_view line);
void TextFileWriteLines(std::string_view name, const std::vector<std::string>& lines);

// Splits text into lines at CR LF, LF or CR, stopping at a Ctrl-Z.
std::vector<std::string> SplitTextLines(std::string_view text);

// For the other file drivers: opens a resolved path under the rules above
// with open(2) flags (O_CREAT creates only a missing file; O_TRUNC is never
// taken). A missing file opened without O_CREAT gives -1 with errno ENOENT.
int FileOpenRegular(const std::string& path, int flags);
// The regular file a resolved path stands for: the path itself, or the
// target of a link the door may follow; a missing path is itself.
std::string FileOnDisk(const std::string& path);
// Whether path is a socket itself (a link to one is not).
bool FileIsSocket(const std::string& path);

// A lock file held with an exclusive advisory lock for as long as its holder
// keeps it: taken without waiting, opened under the rules above, and gone
// with the process that holds it, so a killed holder frees it. The
// descriptor, or -1 when another holder has it now.
int FileLockTakeNow(const std::string& path);
// Removes the lock file and lets the lock go; a file another holder took
// since is left to it.
void FileLockRelease(int fd, const std::string& path);

// The run-time error of a failed write: a full disk or a file grown past the
// size the process may write (EFBIG) is error 61.
int FileWriteError(int err);
// Raises the error of a write to path that failed with err, errno and path
// with it; err 0 is a write that took nothing, a full disk with no errno.
[[noreturn]] void RaiseWriteError(int err, const std::string& path);

}  // namespace torvanix
