// The records' shared state.
#include "records/records.h"

namespace torvanix {

std::array<JackpotRecord, 8> JackpotTable;
PlayerRecord CurrentPlayer;

}  // namespace torvanix
