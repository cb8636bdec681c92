// Files of fixed-length records that several nodes of the board use at once:
// read and written by record number, with an advisory lock held on a lock
// file beside the data file for as long as the file is open, and rebuilt
// whole through a temporary file renamed over the old one, so that a node
// killed in the middle leaves the old file or the new one, never a mix.
// Failures raise run-time errors.
#pragma once

#include <string>
#include <string_view>

namespace torvanix {

enum class RecordLock { Shared, Exclusive };

struct RecordFileSettings {
  // How long a lock held by another node is waited for before the open fails
  // with error 70 (permission denied).
  double LockWaitSeconds = 10;
};

extern RecordFileSettings RecordFiles;

// An open record file. The lock is taken before the data file is opened, so
// a rebuild renamed into place by another node is always the file seen.
struct RecordFile {
  std::string Path;  // the data file on disk
  int RecordLength = 0;
  int Data = -1;  // -1 for a missing file opened for reading
  int Lock = -1;
  bool Exclusive = false;  // the lock held keeps every other node out

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  // Closes without raising: only reached when an error left the file open.
  ~RecordFile();
};

// Opens for reading and writing, creating a missing file empty. The data
// file and its lock file are opened as drivers/files.h allows: a link the
// door may not follow is refused before anything is created beside it.
void RecordFileOpen(RecordFile& file, std::string_view name, int recordLength, RecordLock lock);
// Opens for reading only; a missing file reads as empty and is not created.
void RecordFileOpenForReading(RecordFile& file, std::string_view name, int recordLength,
                              RecordLock lock);
// Closes the data file and releases the lock.
void RecordFileClose(RecordFile& file);

long long RecordFileSize(const RecordFile& file);
// The number of whole records.
long RecordFileCount(const RecordFile& file);
// Records first to first + count - 1 (numbered from 1), as far as the file
// goes: the bytes of the whole records found.
std::string RecordFileRead(const RecordFile& file, long first, long count);
// Every byte of the file, a part-record at its end included.
std::string RecordFileReadAll(const RecordFile& file);
// A write that stops part-way (disk full) puts back the bytes it covered and
// the old length, and raises error 61: the file is old or new.
void RecordFileWrite(RecordFile& file, long number, std::string_view record);
// Replaces the whole file with bytes: written to a temporary file in the same
// directory, given the old file's owner, group and mode (as far as the
// door's user may give them), flushed to the disk and renamed over the old
// one. The file stays open, on its new contents. Under the exclusive lock
// the temporary files of killed nodes are removed first.
void RecordFileReplace(RecordFile& file, std::string_view bytes);

}  // namespace torvanix
