// The pseudo-terminal harness: starting the door with forkpty, pumping its
// output into libvterm, typing, event-driven waits and reading the screen.
#include "tests/e2e/pty_terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

// Runs a program on a pseudo-terminal and keeps an in-memory libvterm screen of what it draws, so
// that tests can type at it and read cells back. PtyStart makes a scratch directory, the screen
// and the child, and PtyStop gives them all up again. There is no background thread: output
// reaches the screen only while a wait or PtyPumpFor runs PumpOnce, so a read between waits sees
// the state of the last pass. Callers count rows and columns from 1, while libvterm counts from 0.
extern char** environ;

namespace torvanix::test {

namespace {

using Clock = std::chrono::steady_clock;

// The longest pass of a wait when the door's end cannot be polled for.
constexpr int ReapPassMs = 20;

// What the door's environment must not inherit: the terminal type, the
// locale and any size that would override the terminal's own.
bool IsReplacedVariable(const std::string& entry) {
  // For "LC_ALL=C" the name is "LC_ALL", which the prefix test below matches. An entry without an
  // equals sign is taken whole, since substr accepts npos as a length.
  const std::string name = entry.substr(0, entry.find('='));
  return name == "TERM" || name == "LANG" || name == "COLUMNS" || name == "LINES" ||
         name.rfind("LC_", 0) == 0;
}

// The inherited entries are filtered before the new ones are added, so TERM and LANG each occur
// once and the door cannot pick up an older value.
std::vector<std::string> DoorEnvironment(const std::string& term) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!IsReplacedVariable(*e)) entries.emplace_back(*e);
  }
  entries.emplace_back("TERM=" + term);
  entries.emplace_back("LANG=C.UTF-8");
  return entries;
}

bool MakeDirectory(PtyTerminal& term, const PtyOptions& options, std::string& error) {
  std::string pattern = (std::filesystem::temp_directory_path() / "torvanix-e2e-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern has to be a writable string of our
  // own.
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "mkdtemp: " + std::string(strerror(errno));
    return false;
  }
  // Recorded before the copying starts, so that PtyStop removes the directory even when a copy
  // fails.
  term.Directory = pattern;
  for (const std::string& file : options.FilesToCopy) {
    std::error_code code;
    const std::filesystem::path from(file);
    // Only the file name is kept, so each file lands directly in the directory the door is started
    // in.
    std::filesystem::copy_file(from, term.Directory / from.filename(), code);
    if (code) {
      error = "copying " + file + ": " + code.message();
      return false;
    }
  }
  return true;
}

// Writes every byte unless the door stops reading for a whole time-out.
bool WriteAll(int fd, const char* bytes, size_t length) {
  const Clock::time_point deadline = Clock::now() + PtyTimeout;
  while (length > 0) {
    const ssize_t n = write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN && Clock::now() < deadline) {
      pollfd out{fd, POLLOUT, 0};
      // The descriptor is non-blocking, so a full line gives EAGAIN. Each sleep is capped at
      // ReapPassMs so that the deadline is looked at again even if no room appears.
      poll(&out, 1, ReapPassMs);
    } else if (n >= 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The terminal's answers to the door's queries go back up the line.
void AnswerDoor(const char* bytes, size_t length, void* user) {
  const int fd = static_cast<PtyTerminal*>(user)->MasterFd;
  if (fd >= 0) WriteAll(fd, bytes, length);
}

int NoteProperty(VTermProp property, VTermValue* value, void* user) {
  auto* term = static_cast<PtyTerminal*>(user);
  if (property == VTERM_PROP_ALTSCREEN) term->AltScreen = value->boolean != 0;
  if (property == VTERM_PROP_CURSORVISIBLE) term->CursorVisible = value->boolean != 0;
  return 1;
}

// libvterm's struct is filled by position, and the fourth slot is the one for terminal property
// changes. The screen's contents need no callback because they are read on demand.
const VTermScreenCallbacks ScreenCallbacks = {nullptr, nullptr, nullptr, NoteProperty,
                                              nullptr, nullptr, nullptr, nullptr};

// libvterm keeps the address of term for both callbacks, so the PtyTerminal must stay at the same
// address until PtyStop frees the screen.
void MakeScreen(PtyTerminal& term) {
  term.Term = vterm_new(term.Rows, PtyColumns);
  vterm_set_utf8(term.Term, 1);
  vterm_output_set_callback(term.Term, AnswerDoor, &term);
  term.Screen = vterm_obtain_screen(term.Term);
  // Without this libvterm has no second buffer to switch to, and AltScreen would stay false
  // whatever the door sends.
  vterm_screen_enable_altscreen(term.Screen, 1);
  vterm_screen_set_callbacks(term.Screen, &ScreenCallbacks, &term);
  vterm_screen_reset(term.Screen, 1);
}

// Runs in the forked child. With a LineFd only input and output move to it; standard error stays
// on the pseudo-terminal, so the message below shows up in the screen dump.
[[noreturn]] void RunDoor(const std::string& directory, std::vector<char*>& argv,
                          std::vector<char*>& envp, int lineFd) {
  if (lineFd >= 0) {
    dup2(lineFd, STDIN_FILENO);
    dup2(lineFd, STDOUT_FILENO);
  }
  // The directory changes first, so a relative path in argv[0] would be looked up from the scratch
  // directory.
  if (chdir(directory.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
  const char message[] = "pty harness: could not start the door\n";
  ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
  (void)ignored;
  // _exit skips the exit handlers and stdio buffers copied from the test process, which must run
  // or be flushed only there. PtyExitCode then reports 127.
  _exit(127);
}

bool ForkDoor(PtyTerminal& term, const PtyOptions& options, std::string& error) {
  std::vector<std::string> arguments{options.Binary};
  arguments.insert(arguments.end(), options.Arguments.begin(), options.Arguments.end());
  std::vector<std::string> environment = DoorEnvironment(options.Term);
  // The pointers lead into arguments and environment, so both vectors must stay alive and
  // unchanged until execve. They are built before the fork, which leaves the child little to do.
  std::vector<char*> argv = PointersTo(arguments);
  std::vector<char*> envp = PointersTo(environment);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(term.Rows);
  size.ws_col = PtyColumns;
  const pid_t pid = forkpty(&term.MasterFd, nullptr, nullptr, &size);
  if (pid < 0) {
    error = "forkpty: " + std::string(strerror(errno));
    return false;
  }
  if (pid == 0) RunDoor(term.Directory, argv, envp, options.LineFd);
  term.Pid = pid;
  // ReadOutput reads until EAGAIN, so a blocking descriptor would hang it once the line is empty.
  fcntl(term.MasterFd, F_SETFL, fcntl(term.MasterFd, F_GETFL) | O_NONBLOCK);
  // Keeps a door started later from inheriting this master, which would hold the line open after
  // it is closed here.
  fcntl(term.MasterFd, F_SETFD, FD_CLOEXEC);
  // Lets poll wake when the child ends. If the call fails PidFd is -1, and PumpOnce does without
  // it.
  term.PidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

// Collects the exit status without blocking. Once collected, the process id may be reused by the
// system, so Exited keeps later calls and PtyStop from waiting on it or killing it.
void Reap(PtyTerminal& term) {
  if (term.Exited || term.Pid <= 0) return;
  int status = 0;
  if (waitpid(term.Pid, &status, WNOHANG) != term.Pid) return;
  term.Exited = true;
  term.WaitStatus = status;
  if (term.PidFd >= 0) close(term.PidFd);
  term.PidFd = -1;
}

// The door has closed its side: keep the modes it left, then let go.
void CloseMaster(PtyTerminal& term) {
  term.SettingsValid = tcgetattr(term.MasterFd, &term.Settings) == 0;
  close(term.MasterFd);
  term.MasterFd = -1;
}

void ReadOutput(PtyTerminal& term) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(term.MasterFd, buffer, sizeof buffer);
    if (n > 0) {
      vterm_input_write(term.Term, buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // EAGAIN only means the line is empty for now. End of file, or an error such as the EIO
      // Linux gives once the other side is closed, ends the line for good.
      if (n == 0 || errno != EAGAIN) CloseMaster(term);
      return;
    }
  }
}

// One pass: sleeps until output, the door's end or the time-out, and takes
// what came. False when there is nothing left to wait for.
bool PumpOnce(PtyTerminal& term, int timeoutMs) {
  Reap(term);
  pollfd fds[2];
  nfds_t count = 0;
  if (term.MasterFd >= 0) fds[count++] = pollfd{term.MasterFd, POLLIN, 0};
  if (term.PidFd >= 0) fds[count++] = pollfd{term.PidFd, POLLIN, 0};
  if (term.MasterFd < 0 && term.Exited) return false;
  // With the terminal closed and no pidfd, only a short pass sees the end.
  if (count == 0) timeoutMs = std::min(timeoutMs, ReapPassMs);
  // When MasterFd is open it was put in first, so fds[0] is the master here. Testing for any event
  // also catches a hang-up that comes without data.
  if (poll(fds, count, timeoutMs) > 0 && term.MasterFd >= 0 && fds[0].revents != 0) {
    ReadOutput(term);
  }
  // Reaped again so that the caller's condition sees an exit that ended this very sleep.
  Reap(term);
  return true;
}

// Never negative, because poll takes a negative time-out as waiting forever. Less than a
// millisecond left rounds down to 0, which makes poll return at once.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(0, left.count()));
}

// A position off the screen, or no screen at all, gives a zeroed cell, which CellText turns into a
// blank.
VTermScreenCell RawCell(const PtyTerminal& term, int row, int column) {
  VTermScreenCell cell{};
  if (term.Screen == nullptr || row < 1 || row > term.Rows || column < 1 || column > PtyColumns) {
    return cell;
  }
  vterm_screen_get_cell(term.Screen, VTermPos{row - 1, column - 1}, &cell);
  return cell;
}

std::string CellText(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  if (cell.chars[0] == static_cast<uint32_t>(-1)) return "";  // the right half of a wide glyph
  std::string text;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
    AppendUtf8(text, cell.chars[i]);
  }
  return text;
}

int ColourNumber(const VTermColor& colour, bool foreground) {
  // The default mark is tested first because a default colour also carries an indexed or RGB type
  // and would otherwise pass for an ordinary one.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return PtyDefaultColour;
  }
  return VTERM_COLOR_IS_INDEXED(&colour) ? colour.indexed.idx : PtyRgbColour;
}

// A terminal started again begins as a fresh one.
void ForgetRun(PtyTerminal& term) {
  term.Pid = -1;
  term.AltScreen = false;
  term.CursorVisible = true;
  term.Exited = false;
  term.WaitStatus = 0;
  term.SettingsValid = false;
}

}  // namespace

// Appends one code point as one to four bytes. U+2518, the corner ┘, takes the three-byte branch:
// 0xE0 | 0x2 is E2, then the next six bits 0x14 give 94 and the last six 0x18 give 98.
void AppendUtf8(std::string& text, uint32_t c) {
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    text += static_cast<char>(0xC0 | c >> 6);
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | c >> 12);
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | c >> 18);
    text += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The closing null is the end mark execve needs. The pointers are valid only while texts and its
// strings are left alone.
std::vector<char*> PointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

PtyTerminal::~PtyTerminal() {
  PtyStop(*this);
}

bool PtyStart(PtyTerminal& term, const PtyOptions& options, std::string& error) {
  // Stopping first lets one PtyTerminal be used for several runs; ForgetRun resets only what
  // PtyStop leaves behind.
  PtyStop(term);
  ForgetRun(term);
  if (!MakeDirectory(term, options, error)) return false;
  term.Rows = options.Rows;
  MakeScreen(term);
  return ForkDoor(term, options, error);
}

void PtyStop(PtyTerminal& term) {
  if (term.Pid > 0 && !term.Exited) {
    kill(term.Pid, SIGKILL);
    // This wait blocks, but SIGKILL cannot be caught. It leaves no zombie and makes sure the door
    // is gone before its directory is removed.
    waitpid(term.Pid, &term.WaitStatus, 0);
    term.Exited = true;
  }
  if (term.MasterFd >= 0) close(term.MasterFd);
  if (term.PidFd >= 0) close(term.PidFd);
  if (term.Term != nullptr) vterm_free(term.Term);
  std::error_code ignored;
  if (!term.Directory.empty()) std::filesystem::remove_all(term.Directory, ignored);
  // Cleared handles make a second call harmless, such as the destructor's after an explicit stop.
  // Screen belongs to Term and was freed with it.
  term.MasterFd = term.PidFd = -1;
  term.Term = nullptr;
  term.Screen = nullptr;
  term.Directory.clear();
}

bool PtyType(PtyTerminal& term, const std::string& keys) {
  return term.MasterFd >= 0 && WriteAll(term.MasterFd, keys.data(), keys.size());
}

bool PtyPressKey(PtyTerminal& term, VTermKey key) {
  if (term.MasterFd < 0) return false;
  // libvterm picks the byte sequence by the modes the door has set, and sends it through
  // AnswerDoor.
  vterm_keyboard_key(term.Term, key, VTERM_MOD_NONE);
  return true;
}

bool PtyResize(PtyTerminal& term, int rows) {
  if (term.MasterFd < 0) return false;
  term.Rows = rows;
  vterm_set_size(term.Term, rows, PtyColumns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = PtyColumns;
  // The kernel signals a changed size to the door with SIGWINCH.
  return ioctl(term.MasterFd, TIOCSWINSZ, &size) == 0;
}

void PtyPumpFor(PtyTerminal& term, std::chrono::milliseconds time) {
  const Clock::time_point deadline = Clock::now() + time;
  while (Clock::now() < deadline && PumpOnce(term, MillisecondsUntil(deadline))) {
  }
}

bool PtyWaitFor(PtyTerminal& term, const std::function<bool()>& done,
                std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (!done()) {
    // The condition is tested once more because the failing pass may itself have reaped the door.
    if (Clock::now() >= deadline || !PumpOnce(term, MillisecondsUntil(deadline))) return done();
  }
  return true;
}

bool PtyWaitForText(PtyTerminal& term, const std::string& text, std::chrono::milliseconds timeout) {
  return PtyWaitFor(
      term, [&] { return PtyScreenShows(term, text); }, timeout);
}

bool PtyWaitForExit(PtyTerminal& term, std::chrono::milliseconds timeout) {
  // Waits for the line to close as well as for the exit, so that the last output and the final
  // terminal settings have been taken.
  PtyWaitFor(
      term, [&] { return term.Exited && term.MasterFd < 0; }, timeout);
  return term.Exited;
}

std::string PtyRowText(const PtyTerminal& term, int row) {
  return PtyTextAt(term, row, 1, PtyColumns);
}

// Stops at the right edge. Empty cells count as blanks, while the right half of a wide glyph adds
// nothing, so the text can hold fewer glyphs than length.
std::string PtyTextAt(const PtyTerminal& term, int row, int column, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= PtyColumns; ++c) {
    text += CellText(RawCell(term, row, c));
  }
  return text;
}

// Looks at one row at a time, so text that wraps onto the next row is not found.
bool PtyScreenShows(const PtyTerminal& term, const std::string& text) {
  for (int row = 1; row <= term.Rows; ++row) {
    if (PtyRowText(term, row).find(text) != std::string::npos) return true;
  }
  return false;
}

PtyCell PtyCellAt(const PtyTerminal& term, int row, int column) {
  if (term.Screen == nullptr || row < 1 || row > term.Rows || column < 1 || column > PtyColumns) {
    PtyCell blank;
    blank.Text = " ";
    return blank;
  }
  return VTermCellAt(term.Screen, row, column);
}

// Works on a bare libvterm screen and checks no bounds, so the caller must pass a position that is
// on it.
PtyCell VTermCellAt(VTermScreen* screen, int row, int column) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row - 1, column - 1}, &cell);
  PtyCell result;
  result.Text = CellText(cell);
  result.Foreground = ColourNumber(cell.fg, true);
  result.Background = ColourNumber(cell.bg, false);
  result.Bold = cell.attrs.bold != 0;
  result.Blink = cell.attrs.blink != 0;
  result.Reverse = cell.attrs.reverse != 0;
  result.Underline = cell.attrs.underline != 0;
  return result;
}

std::string PtyScreenDump(const PtyTerminal& term) {
  std::string dump;
  for (int row = 1; row <= term.Rows; ++row) dump += PtyRowText(term, row) + "\n";
  return dump;
}

// Gives -1 while the door runs and also when a signal ended it, as after the kill in PtyStop.
int PtyExitCode(const PtyTerminal& term) {
  if (!term.Exited || !WIFEXITED(term.WaitStatus)) return -1;
  return WEXITSTATUS(term.WaitStatus);
}

}  // namespace torvanix::test
