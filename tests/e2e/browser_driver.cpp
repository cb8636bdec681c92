// The browser driver's process and its line protocol: a socket pair is the
// driver's standard input and output (a send to a driver that died fails
// instead of raising SIGPIPE), and each answer line is read as JSON.
#include "tests/e2e/browser_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "tests/e2e/door_calls.h"
#include "tests/e2e/pty_terminal.h"

namespace torvanix::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int MaxDepth = 64;  // nesting past this is refused, not recursed into

// Returned by reference for every absent member or item, so a chained lookup on an answer without
// the name yields null, false, 0 or an empty string.
const Json Missing;

// Text is only referred to and must outlive the reader. At never passes Text.size(), which
// compare() in TakeWord relies on, as it throws beyond the end.
struct Reader {
  const std::string& Text;
  size_t At = 0;
};

void SkipBlanks(Reader& in) {
  while (in.At < in.Text.size() &&
         std::string_view(" \t\r\n").find(in.Text[in.At]) != std::string_view::npos)
    ++in.At;
}

// Blanks before c are consumed even when c is not there.
bool Take(Reader& in, char c) {
  SkipBlanks(in);
  if (in.At >= in.Text.size() || in.Text[in.At] != c) return false;
  ++in.At;
  return true;
}

// Unlike Take it skips no blanks. A text shorter than the word simply compares unequal.
bool TakeWord(Reader& in, std::string_view word) {
  if (in.Text.compare(in.At, word.size(), word) != 0) return false;
  in.At += word.size();
  return true;
}

bool ReadHex4(Reader& in, uint32_t& value) {
  if (in.At + 4 > in.Text.size()) return false;
  const std::string digits = in.Text.substr(in.At, 4);
  char* end = nullptr;
  value = static_cast<uint32_t>(std::strtoul(digits.c_str(), &end, 16));
  in.At += 4;
  // strtoul stops at the first character that is no hex digit, so "12g4" ends after two and is
  // refused.
  return end == digits.c_str() + 4;
}

// \uXXXX, a surrogate pair joined.
bool ReadCodePoint(Reader& in, std::string& text) {
  uint32_t c = 0, low = 0;
  if (!ReadHex4(in, c)) return false;
  if (c >= 0xD800 && c < 0xDC00) {
    if (!TakeWord(in, "\\u") || !ReadHex4(in, low) || low < 0xDC00 || low >= 0xE000) return false;
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  AppendUtf8(text, c);
  return true;
}

// What each one-letter escape stands for.
constexpr std::string_view EscapeLetters = "\"\\/bfnrt";
// Paired with EscapeLetters by index, so both must keep the same order and length: 'n' and the
// line feed are both at 5. ReadEscape goes from letter to meaning, JsonQuoted the other way.
constexpr std::string_view EscapeMeanings = "\"\\/\b\f\n\r\t";

bool ReadEscape(Reader& in, std::string& text) {
  if (in.At >= in.Text.size()) return false;
  const char letter = in.Text[in.At++];
  if (letter == 'u') return ReadCodePoint(in, text);
  const size_t at = EscapeLetters.find(letter);
  if (at == std::string_view::npos) return false;
  text += EscapeMeanings[at];
  return true;
}

bool ReadString(Reader& in, std::string& text) {
  if (!Take(in, '"')) return false;
  while (in.At < in.Text.size()) {
    const char c = in.Text[in.At++];
    if (c == '"') return true;
    if (c != '\\') {
      text += c;
    } else if (!ReadEscape(in, text)) {
      return false;
    }
  }
  return false;
}

bool ReadNumber(Reader& in, double& number) {
  const char* start = in.Text.c_str() + in.At;
  char* end = nullptr;
  number = std::strtod(start, &end);
  in.At += static_cast<size_t>(end - start);
  return end != start;
}

bool ReadValue(Reader& in, Json& value, int depth);

bool ReadArray(Reader& in, Json& value, int depth) {
  value.Type = Json::Kind::Array;
  // An empty array has to be caught here, since ReadValue would fail on the bracket.
  if (Take(in, ']')) return true;
  do {
    if (!ReadValue(in, value.Items.emplace_back(), depth + 1)) return false;
  } while (Take(in, ','));
  return Take(in, ']');
}

// A repeated name is kept as a further member; a lookup finds the first.
bool ReadObject(Reader& in, Json& value, int depth) {
  value.Type = Json::Kind::Object;
  if (Take(in, '}')) return true;
  do {
    auto& member = value.Members.emplace_back();
    if (!ReadString(in, member.first) || !Take(in, ':') || !ReadValue(in, member.second, depth + 1))
      return false;
  } while (Take(in, ','));
  return Take(in, '}');
}

bool ReadWordValue(Reader& in, Json& value) {
  // Type is left alone because value arrives freshly made, and so is already Null.
  if (TakeWord(in, "null")) return true;
  value.Type = Json::Kind::Bool;
  value.Bool = TakeWord(in, "true");
  if (value.Bool || TakeWord(in, "false")) return true;
  value.Type = Json::Kind::Number;
  return ReadNumber(in, value.Number);
}

bool ReadValue(Reader& in, Json& value, int depth) {
  // The outermost value has depth 0 and each enclosing array or object adds one: a value inside 64
  // of them is read, one inside 65 is refused.
  if (depth > MaxDepth) return false;
  SkipBlanks(in);
  if (in.At >= in.Text.size()) return false;
  const char c = in.Text[in.At];
  if (c == '"') {
    value.Type = Json::Kind::String;
    return ReadString(in, value.String);
  }
  // The opening bracket is consumed here, so ReadArray and ReadObject start behind it; ReadString
  // takes its own quote.
  if (c == '[' || c == '{') ++in.At;
  if (c == '[') return ReadArray(in, value, depth);
  if (c == '{') return ReadObject(in, value, depth);
  return ReadWordValue(in, value);
}

// The driver's end of the pair as its standard input and output, its
// standard error the log; in a process group of its own, with the browser
// it starts.
[[noreturn]] void RunDriver(int end, const std::string& log) {
  // BrowserStop signals this group by the negative pid, which reaches the browser too.
  setpgid(0, 0);
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The pair is close-on-exec, but the copies dup2 makes are not, so just these stay open in node.
  dup2(end, STDIN_FILENO);
  dup2(end, STDOUT_FILENO);
  if (err >= 0) dup2(err, STDERR_FILENO);
  std::vector<std::string> argv = {OnPath("node"), TORVANIX_BROWSER_DRIVER};
  std::vector<char*> args = PointersTo(argv);
  execv(args[0], args.data());
  // Reached only when execv fails. _exit skips the exit handlers and stdio buffers the child
  // inherited from the test.
  _exit(127);
}

// The deadline covers the whole line, however many reads it takes. Bytes behind the line end stay
// in Unread for the next call.
bool ReadLine(Browser& browser, std::string& line, Clock::time_point deadline) {
  for (size_t end; (end = browser.Unread.find('\n')) == std::string::npos;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd in{browser.FromDriver, POLLIN, 0};
    // The time left is checked before poll, for which a negative timeout means waiting without
    // end.
    if (left.count() <= 0 || poll(&in, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = read(browser.FromDriver, chunk, sizeof chunk);
    // 0 means the driver's end is closed; an interrupted read is tried again.
    if (n <= 0 && !(n < 0 && errno == EINTR)) return false;
    if (n > 0) browser.Unread.append(chunk, static_cast<size_t>(n));
  }
  const size_t end = browser.Unread.find('\n');
  line = browser.Unread.substr(0, end);
  browser.Unread.erase(0, end + 1);
  return true;
}

// A partly sent line counts as a failure too.
bool SendLine(const Browser& browser, const std::string& line) {
  const std::string bytes = line + "\n";
  return send(browser.ToDriver, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// Reaped within the time; false when it still runs.
bool Reaped(pid_t pid, std::chrono::milliseconds time) {
  const auto end = Clock::now() + time;
  // 0 means the child still runs; its pid or an error ends the wait.
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

const Json& Json::operator[](const std::string& name) const {
  for (const auto& member : Members) {
    if (member.first == name) return member.second;
  }
  return Missing;
}

const Json& Json::operator[](size_t index) const {
  return index < Items.size() ? Items[index] : Missing;
}

bool JsonParse(const std::string& text, Json& value) {
  Reader in{text};
  // Clears what an earlier parse left, as items and members are only appended.
  value = Json();
  if (!ReadValue(in, value, 0)) return false;
  SkipBlanks(in);
  // Anything but blanks after the value makes the text invalid, as in "{} x".
  return in.At == text.size();
}

std::string JsonQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const size_t at = EscapeMeanings.find(c);
    // The slash is in the table for reading, but needs no escape when written.
    if (c != '/' && at != std::string_view::npos) {
      quoted += '\\';
      quoted += EscapeLetters[at];
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      quoted += code;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

Browser::~Browser() {
  BrowserStop(*this);
}

std::string BrowserMissing() {
  std::string missing;
  if (OnPath("node").empty())
    missing += "node (Debian's nodejs and npm; tools/deps.sh installs them)\n";
  // When set, CHROMIUM replaces the search on the path, and must name an executable.
  const char* chromium = getenv("CHROMIUM");
  if (chromium != nullptr ? access(chromium, X_OK) != 0 : OnPath("chromium").empty())
    missing += "chromium (Debian's chromium; tools/deps.sh installs it)\n";
  const std::filesystem::path driver = TORVANIX_BROWSER_DRIVER;
  if (!std::filesystem::exists(driver.parent_path() / "node_modules" / "puppeteer-core"))
    missing += "puppeteer-core in " + driver.parent_path().string() +
               " (the build runs npm ci there: build the target torvanix_browser_driver)\n";
  return missing;
}

bool BrowserStart(Browser& browser, const std::string& log, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = "socketpair failed";
    return false;
  }
  browser.Pid = fork();
  if (browser.Pid == 0) RunDriver(pair[1], log);
  // Were this end kept open here, a driver that died would never show as end of file, and ReadLine
  // would wait out its deadline.
  close(pair[1]);
  if (browser.Pid < 0) {
    close(pair[0]);
    error = "fork failed";
    return false;
  }
  // One descriptor under two names, so it is closed once. True means only that the fork worked; a
  // failed exec shows at the first BrowserAsk.
  browser.ToDriver = browser.FromDriver = pair[0];
  return true;
}

bool BrowserAsk(Browser& browser, const std::string& command, Json& answer, std::string& error,
                std::chrono::milliseconds timeout) {
  std::string line;
  // The command must hold no raw line feed, as that ends it; JsonQuoted escapes those in texts.
  if (browser.Pid < 0 || !SendLine(browser, command) ||
      !ReadLine(browser, line, Clock::now() + timeout)) {
    error = "the driver gave no answer to " + command;
    return false;
  }
  if (!JsonParse(line, answer)) {
    error = "the driver answered " + command + " with what is not JSON: " + line;
    return false;
  }
  if (answer["ok"].Bool) return true;
  error = command + " failed: " + answer["error"].String;
  return false;
}

void BrowserStop(Browser& browser) {
  if (browser.Pid < 0) return;
  Json answer;
  std::string error;
  // The result does not matter: a driver that is already dead is reaped below all the same.
  BrowserAsk(browser, "{\"cmd\":\"quit\"}", answer, error, 15s);
  close(browser.ToDriver);
  browser.ToDriver = browser.FromDriver = -1;
  // A driver that does not end takes its browser with it.
  if (!Reaped(browser.Pid, 10s)) {
    kill(-browser.Pid, SIGKILL);
    // Waits without a limit, since SIGKILL cannot be caught or ignored.
    waitpid(browser.Pid, nullptr, 0);
  }
  // Makes a second stop do nothing, such as the destructor's after an explicit call.
  browser.Pid = -1;
}

}  // namespace torvanix::test
