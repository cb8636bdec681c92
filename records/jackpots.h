// The jackpot file TORVANIX.DAT, one 48-byte record a machine, read into the
// JackpotTable at every menu entry and reset at the first entry of a month;
// a machine's record written back; and the jackpot listing, under the names
// the game gives its machines.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "records/records.h"

namespace torvanix {

void LoadJackpots();
// Writes JackpotTable[machine] to its record.
void WriteJackpotRecord(int machine);
// Lists machines 1 to names.size(), each under its name.
void ShowJackpots(std::span<const char* const> names);

std::string EncodeJackpotRecord(const JackpotRecord& record);
JackpotRecord DecodeJackpotRecord(std::string_view bytes);

}  // namespace torvanix
