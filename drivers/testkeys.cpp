// The test keyboard: keys a test types go straight into the console's key
// queue, where the door's key reads find them.
#include "drivers/console.h"

namespace torvanix {

void ConsoleUseTest() {
  Console = ConsoleState{};
  Console.Backend = ConsoleBackend::Test;
}

void ConsoleTypeKeys(const std::string& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    const size_t length = keys[i] == '\0' && i + 1 < keys.size() ? 2 : 1;
    Console.Keys.push_back(keys.substr(i, length));
    i += length - 1;
  }
}

}  // namespace torvanix
