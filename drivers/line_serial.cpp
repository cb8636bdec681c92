// The serial device line: the device opened by its path, raw termios at the
// rate and format of the open (8 data bits, no parity, one stop bit as the
// door asks), RTS/CTS and DCD through the modem-control lines, all put back at
// the close. A device without modem-control lines (a pseudo-terminal) has
// its carrier and CTS taken as present. Only a terminal device is a caller's
// line: anything else the path names is refused before it is read or written.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <string>

#include "drivers/files.h"
#include "drivers/line.h"
#include "drivers/process.h"

namespace torvanix {

namespace {

constexpr tcflag_t WordLengths[4] = {CS5, CS6, CS7, CS8};
constexpr tcflag_t FormatBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

struct SerialState {
  int Fd = -1;  // kept open after the close for the last texts
  bool Terminal = false;
  termios Saved{};
  int32_t SavedRate = 0;
  bool ModemLines = false;
  int SavedModem = 0;
};

SerialState Serial;

// The termios form of a UART line control byte: word length, stop bits and
// parity (enable, even, stick).
void ApplyLineControl(termios& t, uint8_t lcr) {
  t.c_cflag &= ~FormatBits;
  t.c_cflag |= WordLengths[lcr & 3];
  if (lcr & 0x04) t.c_cflag |= CSTOPB;
  if (lcr & 0x08) {
    t.c_cflag |= PARENB;
    if (!(lcr & 0x10)) t.c_cflag |= PARODD;
    if (lcr & 0x20) t.c_cflag |= CMSPAR;
  }
}

// A device without a terminal's settings carries no caller: /dev/null would
// end the call at once, and /dev/zero's endless NULs would keep the receive
// thread and the door's waits busy for ever.
void ProgramTerminal(const LineSettings& settings, const std::string& path) {
  termios t{};
  if (tcgetattr(Serial.Fd, &t) != 0) RaiseRunTimeError(ErrorCode::PathFileAccess, errno, path);
  Serial.Terminal = true;
  Serial.Saved = t;
  Serial.SavedRate = LineRate(Serial.Fd);
  cfmakeraw(&t);
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cflag |= CLOCAL | CREAD;  // the driver watches DCD itself
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CRTSCTS);
  t.c_cflag &= ~FormatBits;
  if (settings.Rate != 0) {
    ApplyLineControl(t, settings.LineControl);
  } else {
    t.c_cflag |= Serial.Saved.c_cflag & FormatBits;  // rate 0 keeps the line format
  }
  if (tcsetattr(Serial.Fd, TCSANOW, &t) != 0) RaiseRunTimeError(ErrorCode::DeviceIo, errno, path);
  if (settings.Rate != 0 && !LineSetRate(Serial.Fd, settings.Rate))
    RaiseRunTimeError(ErrorCode::DeviceIo, errno, path);
}

int ModemBits() {
  int bits = 0;
  return ioctl(Serial.Fd, TIOCMGET, &bits) == 0 ? bits : -1;
}

void SetModemBit(int bit, bool on) {
  ioctl(Serial.Fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

// DTR and RTS up, as the UART's modem control register gets them.
void ProgramModemLines() {
  const int bits = ModemBits();
  if (bits < 0) return;
  Serial.ModemLines = true;
  Serial.SavedModem = bits;
  SetModemBit(TIOCM_DTR, true);
  SetModemBit(TIOCM_RTS, true);
}

void RestoreDevice() {
  if (Serial.ModemLines) {
    SetModemBit(TIOCM_DTR, (Serial.SavedModem & TIOCM_DTR) != 0);
    SetModemBit(TIOCM_RTS, (Serial.SavedModem & TIOCM_RTS) != 0);
  }
  if (Serial.Terminal) {
    tcsetattr(Serial.Fd, TCSANOW, &Serial.Saved);
    if (Serial.SavedRate != 0 && LineRate(Serial.Fd) != Serial.SavedRate) {
      LineSetRate(Serial.Fd, Serial.SavedRate);
    }
  }
}

bool IsCharacterDevice(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

// The device at the path, opened without waiting and without becoming the
// door's controlling terminal. The path is looked at before it is opened for
// reading and writing, so that a FIFO, a socket or a file is never opened as
// the line (a FIFO's writer would take the door for its reader); the opened
// descriptor is looked at again, as the path may have changed between.
int OpenDevice(const std::string& path) {
  const int probe = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (probe < 0) RaiseSystemError(errno, path);
  const bool device = IsCharacterDevice(probe);
  close(probe);
  if (!device) RaiseRunTimeError(ErrorCode::PathFileAccess);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseSystemError(errno, path);
  if (IsCharacterDevice(fd)) return fd;
  close(fd);
  RaiseRunTimeError(ErrorCode::PathFileAccess);
}

void SerialOpen(const LineSettings& settings) {
  const std::string path = FileResolve(settings.Device);
  const int fd = OpenDevice(path);
  if (Serial.Fd >= 0) close(Serial.Fd);
  Serial = SerialState{};
  Serial.Fd = fd;
  try {
    ProgramTerminal(settings, path);
    ProgramModemLines();
    FdLineStart(fd, fd, true, settings.Receive, settings.Room);
  } catch (const RunTimeError&) {
    RestoreDevice();
    close(fd);
    Serial.Fd = -1;
    throw;
  }
}

void SerialClose() {
  FdLineStop();
  RestoreDevice();
}

bool SerialCarrierLost() {
  if (FdLineLost()) return true;
  if (!Serial.ModemLines) return false;
  const int bits = ModemBits();
  return bits < 0 || (bits & TIOCM_CAR) == 0;
}

bool SerialClearToSend() {
  if (!Serial.ModemLines) return true;
  const int bits = ModemBits();
  return bits >= 0 && (bits & TIOCM_CTS) != 0;
}

void SerialSetRequestToSend(bool on) {
  if (Serial.ModemLines) SetModemBit(TIOCM_RTS, on);
}

int SerialDescriptor() {
  return Serial.Fd;
}

}  // namespace

const LineOps SerialLine = {SerialOpen,        FdLineWrite,       FdLineWaitWritable,
                            SerialCarrierLost, SerialClearToSend, SerialSetRequestToSend,
                            SerialClose,       SerialDescriptor,  FdLineWakeDescriptor,
                            FdLineTakeWakeUps, FdLineWaitChange,  NoLineFault};

}  // namespace torvanix
