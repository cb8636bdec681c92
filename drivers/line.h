// The caller's line backends behind PORTLIB1: standard input/output handed
// over by the board (STDIO), an inherited descriptor (FD:n) and a serial
// device given by its path, chosen by a port's COMnDEV value. The backends on
// a file descriptor share one receive thread, which blocks on the line, feeds
// the driver's receive routine and wakes the door's waits.
#pragma once

#include <cstdint>
#include <string_view>

#include "drivers/port.h"

namespace torvanix {

extern const LineOps StdioLine;
extern const LineOps DescriptorLine;
extern const LineOps SerialLine;

// The backend a COMnDEV value names: STDIO (also an empty value), FD:n, or
// else a device path.
const LineOps* LineBackendFor(std::string_view device);
// The n of an FD:n value; -1 when it names no descriptor number.
int LineDescriptorNumber(std::string_view device);

// The shared part of the descriptor backends. Start begins reception on
// readFd (the receive thread) and sending on writeFd; Stop ends reception,
// while writing goes on working for the last texts after the close.
void FdLineStart(int readFd, int writeFd, bool writeNonBlocking);
void FdLineStop();
int FdLineWrite(const uint8_t* bytes, int count);
void FdLineWaitWritable(double seconds);
// End of file, hang-up or an error on the line, or a hang-up signal.
bool FdLineLost();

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
