// The browser test's end of tests/browser/drive.js: node runs the driver on
// two pipes, each command a line of JSON sent and its answer a line of JSON
// read back into a small tree. What the driver needs and this machine lacks
// is named, with the package that brings it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace torvanix::test {

// A JSON value; a member or item that is not there reads as null.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind Type = Kind::Null;
  bool Bool = false;
  double Number = 0;
  std::string String;
  std::vector<Json> Items;
  std::vector<std::pair<std::string, Json>> Members;

  const Json& operator[](const std::string& name) const;
  const Json& operator[](size_t index) const;
  int Int() const { return static_cast<int>(Number); }
};

// The whole text as one value; false when it is not JSON.
bool JsonParse(const std::string& text, Json& value);
// The text as a JSON string, quotes included.
std::string JsonQuoted(const std::string& text);

struct Browser {
  Browser() = default;
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser();

  pid_t Pid = -1;
  int ToDriver = -1;    // its standard input
  int FromDriver = -1;  // its standard output
  std::string Unread;   // what came after the last answer's line end
};

// What is missing to drive a browser here, as what to install; empty when
// nothing is.
std::string BrowserMissing();
// The driver started, its standard error going to the log file; false with
// the reason in error.
bool BrowserStart(Browser& browser, const std::string& log, std::string& error);
// One command and its answer; false with the reason in error when the
// driver did not answer in time, or answered {"ok":false,...}.
bool BrowserAsk(Browser& browser, const std::string& command, Json& answer, std::string& error,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The browser closed and the driver ended (killed when it does not end).
void BrowserStop(Browser& browser);

}  // namespace torvanix::test
