// The records' shared state.
#include "records/records.h"

namespace torvanix {

PlayerRecord CurrentPlayer;

}  // namespace torvanix
