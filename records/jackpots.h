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
// A machine played from the record `opened` to `played`: this call's change
// (the coins it put in, what it paid out, its win) is added to the record as
// it stands in the file under the exclusive lock, so the coins other nodes
// put in meanwhile stay in the progressive jackpot. A win leaves the jackpot
// at what was put in since, here and on the other nodes. JackpotTable[machine]
// becomes the record written.
void SaveJackpotChange(int machine, const JackpotRecord& opened, const JackpotRecord& played,
                       bool won);
// The record as the merge writes it, for a file that holds `stored`.
JackpotRecord MergedJackpot(const JackpotRecord& stored, const JackpotRecord& opened,
                            const JackpotRecord& played, bool won);
// Lists machines 1 to names.size(), each under its name.
void ShowJackpots(std::span<const char* const> names);

std::string EncodeJackpotRecord(const JackpotRecord& record);
JackpotRecord DecodeJackpotRecord(std::string_view bytes);

}  // namespace torvanix
