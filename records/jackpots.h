// The jackpot file TORVANIX.DAT, one 48-byte record a machine, read into the
// JackpotTable at every menu entry and reset at the first entry of a month;
// the record of the machine in play written back when the caller leaves it;
// and the jackpot listing.
#pragma once

#include <string>
#include <string_view>

#include "records/records.h"

namespace torvanix {

void LoadJackpots();
// Copies the machine in play back into the table and the file.
void SaveJackpot();
void WriteJackpotRecord(int machine);
// Lists machines 1 to count.
void ShowJackpots(int count);

std::string EncodeJackpotRecord(const JackpotRecord& record);
JackpotRecord DecodeJackpotRecord(std::string_view bytes);

}  // namespace torvanix
