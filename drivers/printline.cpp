// Standard output through write(), with no buffer of its own: a line is out
// before what follows it (a door started, a terminal drawn on).
#include "drivers/printline.h"

#include <errno.h>
#include <unistd.h>

namespace torvanix {

void PrintLine(const std::string& text) {
  const std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0 && errno != EINTR) return;
    if (n > 0) done += static_cast<size_t>(n);
  }
}

}  // namespace torvanix
