// The shared door state: the program's identity, the sysop's settings, the
// call, the time and the output state, one plain record each and one instance
// each for the whole run; the named numbers every module shares (drop-file
// lines, error-trap locations); the one state of a call's end; and the table
// of callbacks through which the layers above handle run-time errors and
// service the hot keys.
#pragma once

#include <array>
#include <string>

#include "drivers/process.h"

namespace torvanix {

// The program's identity: every file name is the base name plus an extension.
inline constexpr char ProgramBaseName[] = "TORVANIX";
inline constexpr char ProgramTitleText[] = "Torvanix";
inline constexpr char ProgramVersionText[] = "Ver. 1.0b";

struct ProgramIdentity {
  std::string BaseName;
  std::string ProgramTitle;
  std::string ProgramVersion;
  std::string JackpotFileName;
  std::string PlayerFileName;
  std::string ConfigFileName;
};

// TORVANIX.cfg, every value upper-cased.
struct DoorConfig {
  std::string BbsName;
  std::string SysopFirstName;
  std::string SysopLastName;
  std::string DoorTime;
  std::string AnsiBulletin;
  std::string MonoBulletin;
  std::string RipBulletin;
  std::string HowHard;
  std::string TimePlay;
  // The bulletin paths as the sysop wrote them: a file the door creates
  // gets that name, so a board on a case-sensitive disk finds it.
  std::string AnsiBulletinPath;
  std::string MonoBulletinPath;
  std::string RipBulletinPath;
  // CHARSET: CP437 (also when missing), UTF-8 or AUTO (the terminal is asked).
  std::string Charset;
  // CONSOLE=YES: a remote call draws the sysop console on its controlling
  // terminal (when that is not the caller's line and no other door holds it).
  std::string Console;
  std::array<int, 5> ComIrq{};
  // COM1DEV to COM4DEV: the line of port 1 to 4 (STDIO, FD:n, TELNET:n or a
  // device path); empty means STDIO.
  std::array<std::string, 5> ComDevice{};
};

inline constexpr int DropFileLines = 60;

// The entries of Lines (and of the shell's DropFileCopy) that the door uses,
// in the SFDOORS.DAT numbering every layout is moved into.
namespace DropLine {
inline constexpr int NameHeld = 1;  // DOOR.SYS leaves the name here as well
inline constexpr int Name = 2;
inline constexpr int ConnectRate = 5;  // "0" for a local caller
inline constexpr int PortNumber = 6;
inline constexpr int MinutesLeft = 7;
inline constexpr int AnsiFlag = 10;  // exactly "TRUE" for an ANSI terminal
inline constexpr int Security = 11;
inline constexpr int SecondsLeft = 16;  // kept in step with the minutes by the Time machine
inline constexpr int LockedRate = 20;
}  // namespace DropLine

// The source lines of the two layouts moved into that numbering.
namespace DoorSysLine {
inline constexpr int ComPort = 1;
inline constexpr int ConnectRate = 2;
inline constexpr int PortNumber = 4;
inline constexpr int LockedRate = 5;
inline constexpr int Name = 10;
inline constexpr int Security = 15;
inline constexpr int MinutesLeft = 19;
inline constexpr int Emulation = 20;
}  // namespace DoorSysLine

namespace CallinfoLine {
inline constexpr int Name = 1;
inline constexpr int SpeedCode = 2;
inline constexpr int Security = 4;
inline constexpr int MinutesLeft = 5;
inline constexpr int Colour = 6;
inline constexpr int LocalFlag = 28;
inline constexpr int ComPort = 29;
inline constexpr int LockedRate = 31;
}  // namespace CallinfoLine

// DOOR32.SYS, which also names the caller's line: its type, and the
// descriptor the board hands over.
namespace Door32Line {
inline constexpr int LineType = 1;  // 0 local, 1 serial, 2 telnet socket
inline constexpr int Handle = 2;
inline constexpr int ConnectRate = 3;
inline constexpr int Name = 6;
inline constexpr int Security = 8;
inline constexpr int MinutesLeft = 9;
inline constexpr int Emulation = 10;  // 0 plain text, 1 and above ANSI
inline constexpr int Node = 11;
}  // namespace Door32Line

// Where in the door a run-time error arose, as the error trap reports it.
namespace TrapLocation {
inline constexpr int None = 0;
inline constexpr int ErrorLog = 1;
inline constexpr int TouchFile = 2;
inline constexpr int ConfigRead = 3;
inline constexpr int DropFileReload = 4;
inline constexpr int DropFileRead = 5;
inline constexpr int DropFileTooLong = 6;
inline constexpr int PortOpen = 8;
inline constexpr int DropFileRewrite = 9;
inline constexpr int PortNumbers = 10;
inline constexpr int ComIrq = 11;
inline constexpr int Instructions = 20;
inline constexpr int JackpotLoad = 51;
inline constexpr int JackpotWrite = 52;
inline constexpr int PlayerFind = 53;
inline constexpr int PlayerStore = 54;
inline constexpr int TopScores = 55;
inline constexpr int Bulletins = 56;
}  // namespace TrapLocation

// What an ANSI caller's terminal speaks: the door's own CP437, or UTF-8.
enum class CallerCharset { Cp437, Utf8 };

// Whether the call goes on and, once it does not, the way it ends. The first
// way found stands for the rest of the run.
enum class CallEnd { Playing, CarrierLost, TimeUp, Inactive, SysopReturn, LocalEnd };

struct CallState {
  // The logon found no caller to serve: a local game at the console.
  bool LocalRun = false;
  CallerCharset Charset = CallerCharset::Cp437;
  // Written only by EndCallFor (door/callend.h); read through its queries.
  CallEnd Ending = CallEnd::Playing;
  // The goodbye sequence is running: a wait whose call is over answers empty
  // instead of leaving for the goodbye again.
  bool InGoodbye = false;
  std::string DropFilePath;
  std::string BbsType;
  std::array<std::string, DropFileLines + 1> Lines{};  // entries 1 to 60
  std::string PortSpeed;
  // The line the drop file names for the port it opens (TELNET:n or FD:n
  // from a DOOR32.SYS); empty: the port's COMnDEV stands.
  std::string LineDevice;
  // The node a drop file names apart from its port (a DOOR32.SYS's line 11,
  // whose port is always 1); empty: the port number is the node, as the
  // node line of a DOOR.SYS is its port number.
  std::string Node;
  double CallEndTime = 0;  // seconds since midnight at which the caller's time ends
};

// One wait's idle check, armed when the wait starts.
struct IdleWatch {
  std::string Limit = "3";  // minutes, as text
  double WarningTime = 0;   // whole seconds
  bool Warned = false;
  double TimeOut = 0;
};

struct TimeState {
  std::string ShownMinutes;  // minutes left as last drawn, with its leading blank
  bool TimeWarningDue = false;
  IdleWatch Idle;  // the idle check both waits share
};

// What the waits leave for the screens above: the last key or line, and the
// answers stacked after a ";" for the line inputs that follow.
struct PromptState {
  std::string InputText;
  std::string TypeAhead;
};

// The caller's keys on their way from the line to the prompts.
struct CallerKeysState {
  std::string Held;     // bytes read past an Enter, for the next prompt
  std::string Ready;    // keys read ahead from the line, one byte each ("\r" for Enter)
  std::string Partial;  // an escape sequence begun and not yet ended
  double PartialSince = 0;
  bool AfterCr = false;     // the byte before was a CR: an LF or NUL now is its part
  std::string Utf8Partial;  // a UTF-8 caller's character begun and not yet complete
  bool LastFromHeld = false;
};

// Where the caller's bytes stand in an escape sequence, which passes
// untranslated.
enum class SequenceScan { Text, AfterEscape, InCsi };

struct OutputState {
  // The error trap's messages: shown on the console, never sent.
  bool LocalOnly = false;
  SequenceScan CallerScan = SequenceScan::Text;
  // The caller's cursor as last sent: shown until the door first hides it.
  bool CallerCursorShown = true;
  std::string PendingPrefix;
  std::string PendingSgr;
  bool BlinkNext = false;
  std::string TextBuffer;
  int LineCount = 0;
};

// Registered by the shell at start-up.
struct DoorHooks {
  // Services the sysop hot keys; called between steps.
  void (*PollHotKeys)() = nullptr;
  // Handles a run-time error: true to carry out the failing step again. A
  // fatal error closes the door and does not return.
  bool (*ErrorTrap)(const RunTimeError& error, int location) = nullptr;
};

inline ProgramIdentity Identity;
inline DoorConfig Config;
inline CallState Call;
inline TimeState Time;
inline PromptState Prompt;
inline OutputState Output;
inline CallerKeysState CallerKeys;
inline DoorHooks Hooks;

// Services the sysop hot keys, once the shell has armed them.
inline void ServiceHotKeys() {
  if (Hooks.PollHotKeys != nullptr) Hooks.PollHotKeys();
}

// Holds a variable at a value while a piece of work runs and gives it back
// its old value on every way out, a jump (a hot key, carrier loss) included.
template <typename T>
class HeldValue {
 public:
  HeldValue(T& variable, T value) : Variable(variable), Old(variable) { variable = value; }
  ~HeldValue() { Variable = Old; }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;

 private:
  T& Variable;
  T Old;
};

// A run-time error with no trap to take it: the line is released and the
// program ends at once.
[[noreturn]] void EndUntrapped();

// Runs one step of the door under the error trap.
template <typename Step>
void Guarded(int location, Step&& step) {
  for (;;) {
    try {
      step();
      return;
    } catch (const RunTimeError& error) {
      if (Hooks.ErrorTrap == nullptr) EndUntrapped();
      if (!Hooks.ErrorTrap(error, location)) EndUntrapped();
    }
  }
}

// A caller is on the line: no local game, and the carrier not lost.
inline bool CallerOnLine() {
  return !Call.LocalRun && Call.Ending != CallEnd::CarrierLost;
}

// What the door prints goes to the caller too: a caller is on the line and
// the error trap is not speaking to the console alone.
inline bool SendingToCaller() {
  return CallerOnLine() && !Output.LocalOnly;
}

inline bool CallerHasAnsi() {
  return Call.Lines[DropLine::AnsiFlag] == "TRUE";
}

// The caller's node as the drop file gives it, for the watch and the log.
inline const std::string& CallNode() {
  return Call.Node.empty() ? Call.Lines[DropLine::PortNumber] : Call.Node;
}

}  // namespace torvanix
