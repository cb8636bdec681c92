// A serial device's rate set to any figure through the kernel's termios2
// (the rate a UART gets from its divisor, such as 702 for 700), or to the
// nearest standard rate when the device takes no other. Kept apart because
// the kernel's termios2 cannot share a file with the C library's termios.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cstdint>
#include <cstdlib>

#include "drivers/line.h"

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace torvanix {

namespace {

constexpr int32_t StandardRates[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

bool TrySetRate(int fd, int32_t rate) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));  // input rate follows output
  t.c_cflag |= BOTHER;
  t.c_ospeed = static_cast<speed_t>(rate);
  t.c_ispeed = static_cast<speed_t>(rate);
  return ioctl(fd, TCSETS2, &t) == 0;
}

int32_t NearestStandardRate(int32_t rate) {
  int32_t best = StandardRates[0];
  for (int32_t standard : StandardRates) {
    if (std::labs(static_cast<long>(standard) - rate) < std::labs(static_cast<long>(best) - rate)) {
      best = standard;
    }
  }
  return best;
}

}  // namespace

bool LineSetRate(int fd, int32_t rate) {
  if (rate <= 0) return false;
  return TrySetRate(fd, rate) || TrySetRate(fd, NearestStandardRate(rate));
}

int32_t LineRate(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return static_cast<int32_t>(t.c_ospeed);
}

}  // namespace torvanix
