// The watch: every door serves its screen memory and takes local keys on a
// Unix socket in the door directory, and `torvanix WATCH` attaches to it from
// any terminal, where it is the sysop console for as long as it stays.
//
// The socket is ".torvanix-<node>-<pid>.watch" in the door's current
// directory, mode 0600 for the door's own user, removed when the door ends.
// A socket that refuses connections belongs to a door that died; a listing
// removes it.
//
// What goes over a connection:
//   door to watcher, once:  a hello line of seven fields split by tabs,
//       "TORVANIX-WATCH 1", node, process id, caller, minutes left, machine,
//       the caller's character set (a door of before sends the first six),
//       ended by a line feed (tabs and line ends inside a field are blanks);
//   door to watcher, then:  frames, each one or more records
//       'C' row column count, then count pairs of character and attribute:
//           cells from (row, column) rightwards within the row
//           (rows 1-25, columns 1-80, count 1 up to the row's end);
//       'K' row column shown: the cursor (column 81: a wrap is pending;
//           shown 0 or 1), which ends the frame;
//       the first frame holds the whole screen, each later one the cells
//       that changed since, from the first to the last changed cell of a row;
//   watcher to door, once:  the attach request, two zero bytes (no key has
//       scan code 0); a connection that sends none (a listing) only ever
//       gets the hello;
//   door to watcher, instead of frames:  'F', the node has its most
//       watchers (WatchMostWatchers), and the connection ends;
//   watcher to door, then:  keys as PC key codes, an ordinary key as its
//       byte, a special key as a zero byte followed by its scan code; the
//       door keeps at most WatchMostKeys of them waiting and drops the rest.
// The door sends a frame at the waits' passes, when the screen or the cursor
// changed. It never waits for a watcher: a send that does not go whole at
// once means the watcher stopped reading, and the door lets it go. With
// nobody watching, the socket is one more descriptor in the waits' poll and
// wakes the door only when a watcher connects.
//
// The protocol is protocol.cpp, the door's side door_side.cpp, the
// watcher's side (listing, attaching, the terminal drawn by the console's own
// code) watcher.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/screen.h"
#include "drivers/sockets.h"

namespace torvanix {

inline constexpr char WatchHelloWord[] = "TORVANIX-WATCH 1";
inline constexpr char WatchCellsRecord = 'C';
inline constexpr char WatchCursorRecord = 'K';
// Ctrl-], as telnet has it: the watcher leaves, the call goes on.
inline constexpr char WatchDetachKey = 0x1d;
// Ctrl-C detaches as well: at a terminal it is what a person presses to
// leave a program.
inline constexpr char WatchInterruptKey = 0x03;
inline constexpr char WatchFullRecord = 'F';
inline constexpr char WatchAttachRequest[] = {'\0', '\0'};
inline constexpr int WatchMostWatchers = 4;
// Connections given the hello that have not asked to attach (a listing
// asks nothing and goes); with one more, the one that waited longest goes.
inline constexpr int WatchMostKnocking = 3;
// Keys from watchers waiting in the door's key queue at most; a paste past
// them is dropped.
inline constexpr size_t WatchMostKeys = 1024;
// The descriptors the watch adds to a wait's poll: the socket, each watcher
// and each connection not yet attached.
inline constexpr int WatchMostDescriptors = 1 + WatchMostWatchers + WatchMostKnocking;

// A call as its hello tells it. The door's side is handed it by the layer
// that knows the call (the shell), which fills all but Path and Pid.
struct WatchCall {
  std::string Path;  // the socket, to attach to
  int Node = 0;      // 0 for a local game
  long Pid = 0;
  std::string Caller;
  std::string MinutesLeft;
  std::string Machine;  // empty until a machine is chosen
  std::string Charset;  // CP437 or UTF-8 for a caller on the line; empty else
};

// What one watcher's terminal was last sent.
struct WatchShown {
  ScreenCell Cells[ScreenRows][ScreenColumns];
  int CursorRow = 0;
  int CursorColumn = 0;
  bool CursorVisible = false;
  bool Valid = false;  // false: the next frame is the whole screen
};

// The protocol, on both sides.
std::string WatchHello(const WatchCall& call);
// False when the line is no hello of this protocol.
bool WatchParseHello(std::string_view line, WatchCall& call);
// The frame that brings shown up to screen (empty when nothing changed);
// shown then holds the screen.
std::string WatchFrame(const ScreenMemory& screen, WatchShown& shown);
// Applies the whole records at the front of bytes to screen; taken is how
// many bytes they held (the rest is a record not yet complete), frames how
// many frames they ended. False on a record this protocol does not have.
bool WatchApply(std::string_view bytes, ScreenMemory& screen, size_t& taken, int& frames);
// Splits key bytes into key texts; a zero byte at the end of bytes waits in
// partial for its scan code.
void WatchTakeKeys(std::string& partial, std::string_view bytes, std::deque<std::string>& keys);

// The door's side.
struct WatchWatcher {
  int Fd = -1;
  WatchShown Shown;
  std::string KeyPartial;
};

// A connection that was given the hello and has not asked to attach yet.
struct WatchKnock {
  int Fd = -1;
  std::string Got;  // the attach request's bytes so far
};

// The call the door is on, described afresh at every pass (the node, the
// minutes and the machine change during a call).
using WatchDescribe = WatchCall (*)();

struct WatchState {
  bool Enabled = false;
  WatchDescribe Describe = nullptr;
  std::string Directory = ".";  // the door directory
  int ListenFd = -1;
  std::string Path;     // of the socket, while it is served
  int Node = 0;         // the node the socket is named by
  bool Failed = false;  // the socket could not be made: no watch this run
  std::vector<WatchWatcher> Watchers;
  std::vector<WatchKnock> Knocking;
};

extern WatchState Watch;

// The socket's name for a node and process.
std::string WatchSocketName(int node, long pid);
// Serving starts at the next pass of a wait (the node is known by then) and
// ends at WatchStop, which sends the last screen and removes the socket. In
// between the watch is one of the waits' sources. The socket is named by
// the node describe gives, and the hello tells what it gives.
void WatchStart(const std::string& directory, WatchDescribe describe);
void WatchStop();
// At a wait's pass: the socket made (or renamed to the node, once known),
// and the screen sent to each watcher whose view is behind.
void WatchRefresh();
// Fills room with the watch's descriptors (the socket, each watcher); how
// many.
int WatchPollSet(std::span<PollSlot> room);
// After the poll: takes new watchers, and their keys into Console.Keys.
void WatchServe(std::span<const PollSlot> slots);

// The watcher's side.
// The calls served in directory, each asked for its hello; sockets of doors
// that died are removed.
std::vector<WatchCall> WatchListCalls(const std::string& directory);
// One line a call under a heading: node, caller, minutes left, machine.
std::string WatchListing(const std::vector<WatchCall>& calls);

// Full: the node had its most watchers and let this one go.
enum class WatchEnd { Detached, CallEnded, NoTerminal, NoCall, Full };

// Attaches this terminal to a call until the detach key, the call's end or
// a signal to go; the terminal is put back as it was. NoTerminal: the
// console could not be drawn here (Console.Failure says why).
WatchEnd WatchAttach(const WatchCall& call);
// A line of text on standard output, for the command's messages.
void WatchSay(const std::string& text);

}  // namespace torvanix
