// Files as the door sees them: names matched without regard to case (a
// backslash also separates), text files read line by line with CR LF, LF or
// CR ends up to a Ctrl-Z, written with CR LF. Failures raise run-time errors.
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

// Opens for appending and closes: creates a missing file with length 0.
void FileTouch(std::string_view name);
std::vector<std::string> TextFileRead(std::string_view name);
void TextFileAppendLine(std::string_view name, std::string_view line);
void TextFileWriteLines(std::string_view name, const std::vector<std::string>& lines);

// Splits text into lines at CR LF, LF or CR, stopping at a Ctrl-Z.
std::vector<std::string> SplitTextLines(std::string_view text);

}  // namespace torvanix
