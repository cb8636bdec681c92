// The game's shared state.
#include "game/game.h"

namespace torvanix {

GameState Game;

}  // namespace torvanix
