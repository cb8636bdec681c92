// The machine choice. The machines themselves come with the game; until
// then "Begin the Game" comes straight back to the menu.
#include "shell/flow.h"

namespace torvanix {

ShellScreen SelectMachine() {
  return ShellScreen::ShowMenu;
}

}  // namespace torvanix
