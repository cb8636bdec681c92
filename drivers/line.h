// The caller's line backends behind PORTLIB1: standard input/output handed
// over by the board (STDIO), an inherited descriptor (FD:n), an inherited
// socket that still carries telnet (TELNET:n) and a serial device given by
// its path, chosen by a port's COMnDEV value. Every one of them is read in
// the door's own thread: its waits sleep on the line's wake-up descriptor,
// and what the line holds is read when a wait or a send looks, into the
// driver's receive routine, so no thread hand-off lies between a key and its
// echo. Until it is read, the kernel holds what the caller sent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvanix {

// What the open hands the backend.
struct LineSettings {
  int Port = 0;
  std::string Device;  // the port's COMnDEV value; empty means STDIO
  // The rate the line is to run at, as a UART would get it from the divisor;
  // 0 keeps the line's rate and format.
  int32_t Rate = 0;
  uint8_t LineControl = 0;  // data bits, parity and stop bits, as the UART's byte
  // The driver's receive routine: the backend hands it every byte that comes.
  void (*Receive)(uint8_t byte) = nullptr;
  // How many more bytes the driver's ring can take: the line reads no more
  // than that, and leaves the rest waiting in the kernel. Null: no bound.
  int (*Room)() = nullptr;
};

// The operations a line backend gives the driver in place of UART registers.
struct LineOps {
  // Opens the line for reading by the door; a line that cannot be opened
  // raises a run-time error.
  void (*Open)(const LineSettings& settings);
  // Hands bytes to the line without waiting: the count it took (0 when it can
  // take nothing now), or -1 when the line is gone and the bytes with it.
  int (*Write)(const uint8_t* bytes, int count);
  // Waits at most the given time for the line to take bytes again.
  void (*WaitWritable)(double seconds);
  bool (*CarrierLost)();
  bool (*ClearToSend)();
  void (*SetRequestToSend)(bool on);
  // Stops reception and puts back what the open changed; writing still works.
  void (*Close)();
  // The line's descriptor, so the console keeps off a terminal that is the
  // caller's; -1 when there is none.
  int (*Descriptor)();
  // The line's wake-up descriptor: readable when the caller sent bytes the
  // ring has room for, a hang-up signal came or the line was lost; -1 when
  // the line has none. TakeWakeUps reads what it shows without waiting (the
  // bytes into Receive) and so makes it quiet again.
  int (*WakeDescriptor)();
  void (*TakeWakeUps)();
  // Waits at most the given time for bytes from the line or a change of its
  // modem-control lines (a send held by the caller's XOFF or by CTS), and
  // reads what came, behind a full ring too, so the caller's XON is seen.
  void (*WaitChange)(double seconds);
  // Why the line was taken as lost when the caller's stream broke its
  // protocol (a telnet error); empty when the line just went, or is there.
  std::string (*Fault)();
};

extern const LineOps StdioLine;
extern const LineOps DescriptorLine;
extern const LineOps SerialLine;
// Telnet spoken on an inherited socket: 255 doubled out, commands and
// sub-negotiations taken out of the input, the caller's negotiation answered
// (binary and suppress go-ahead both ways, the door echoes, nothing else).
extern const LineOps TelnetLine;

// The backend a COMnDEV value names: STDIO (also an empty value), FD:n,
// TELNET:n, or else a device path.
const LineOps* LineBackendFor(std::string_view device);
// The n of an FD:n value; -1 when it names no descriptor number.
int LineDescriptorNumber(std::string_view device);
// The n of a TELNET:n value; -1 when it names no descriptor number.
int LineTelnetDescriptorNumber(std::string_view device);
// Whether the descriptor an FD:n or TELNET:n value names is open in this
// process, as one the board handed over is: a board that hands over no line
// may still name one (-1, or a number it never passed on).
bool LineDescriptorInherited(std::string_view device);

// The shared part of the descriptor backends. Start begins reception on
// readFd (read when the waits or a send look, each byte handed to receive,
// no more at a time than room gives) and sending on writeFd; Stop ends
// reception, while writing goes on working for the last texts after the
// close.
void FdLineStart(int readFd, int writeFd, bool writeNonBlocking, void (*receive)(uint8_t),
                 int (*room)());
void FdLineStop();
int FdLineWrite(const uint8_t* bytes, int count);
void FdLineWaitWritable(double seconds);
int FdLineWakeDescriptor();
void FdLineTakeWakeUps();
void FdLineWaitChange(double seconds);
// End of file, hang-up or an error on the line, or a hang-up signal.
bool FdLineLost();
// The line taken as lost by the backend (its protocol broken): carrier loss
// from now on, and the waits woken to see it.
void FdLineDrop();
// The fault of a line whose protocol cannot break: always empty.
std::string NoLineFault();

// A terminal that carries the line is put in raw mode (no echo, no line
// editing, no signals from keys, 8-bit clean) and put back at the close.
void FdLineMakeRaw(int fd);
void FdLineRestoreTerminal();

// The serial device's rate: set to the rate, or to the nearest one the
// device takes; false when it takes none. LineRate reads it back (0 when it
// cannot be read).
bool LineSetRate(int fd, int32_t rate);
int32_t LineRate(int fd);

}  // namespace torvanix
