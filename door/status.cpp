// Status area layout and the sysop's return request.
#include "door/status.h"

#include <algorithm>

#include "door/door.h"
#include "door/input.h"
#include "door/output.h"
#include "door/text.h"
#include "drivers/screen.h"

namespace torvanix {

namespace {

// Paints the two status rows from the call's drop-file lines and end time, so both must be set
// before DrawStatusLine runs. Row 24 has fixed columns, while row 25 is chained by a running
// column until its fixed right end. The sysop's message goes through the print operations instead,
// so a remote caller sees it too.
constexpr uint8_t TitleAttr = 79;  // bright white on red
constexpr uint8_t LabelAttr = 27;  // light cyan on blue
constexpr uint8_t ValueAttr = 30;  // yellow on blue

// Writes text at column x of row 25 and moves x past it.
void Field(int& x, const std::string& text, uint8_t attr) {
  ScreenWrite(25, x, text, attr);
  x += static_cast<int>(text.size());
}

void DrawTitleRow() {
  if (Call.Lines[DropLine::Name].empty()) Call.Lines[DropLine::Name] = "No Name";
  ScreenWrite(24, 2, Call.Lines[DropLine::Name], TitleAttr);
  const std::string title = Identity.ProgramTitle + " " + Identity.ProgramVersion;
  // A title of 19 characters starts at FloorHalf(60) = 30.
  ScreenWrite(24, FloorHalf(79 - static_cast<int>(title.size())), title, TitleAttr);
  ScreenWrite(24, 60, "Time left -=>", TitleAttr);
  ScreenWrite(24, 76, MinutesLeftText(Call.CallEndTime), TitleAttr);
}

void DrawLinkRow() {
  const std::string& link = Call.Lines[DropLine::ConnectRate];
  int x = 2;
  Field(x, "<", LabelAttr);
  Field(x, link == "0" ? "Local" : link, ValueAttr);
  Field(x, "> <", LabelAttr);
  Field(x, CallerHasAnsi() ? "ANSI" : "MONO", ValueAttr);
  Field(x, ">  Sec<", LabelAttr);
  Field(x, Call.Lines[DropLine::Security], ValueAttr);
  Field(x, ">   <F7>=", LabelAttr);
  Field(x, "Chat ", LabelAttr);
  // Tested by value, so a rate text without a leading number also gives NOT AVAIL.
  Field(x, TextValue(link) == 0 ? "NOT AVAIL." : "(ESC end)", ValueAttr);
  ScreenWrite(25, 60, "<F10>=", LabelAttr);
  ScreenWrite(25, 66, Call.BbsType, ValueAttr);
}

}  // namespace

void DrawStatusLine(std::string& scratch) {
  ScreenClearWindow();
  // The bars must come before the fields, which they would otherwise overwrite.
  ScreenWrite(24, 1, std::string(80, '\xdb'), 4);
  ScreenWrite(25, 1, std::string(80, '\xdb'), 1);
  DrawTitleRow();
  DrawLinkRow();
  ScreenSetWindow(1, 23);
  ScreenMoveCursor(1, 1);
  ScreenShowCursor(true);
  scratch = Call.BbsType;
}

void SysopReturnRequest(std::string& scratch) {
  NewLine(scratch);
  NewLine(scratch);
  // A 3-character name gives a pad of 17; names over 37 characters go negative, and without the
  // clamp the cast would ask for a huge string.
  const int pad = std::max(0, FloorHalf(37 - static_cast<int>(Config.BbsName.size())));
  PrintYellow(std::string(static_cast<size_t>(pad), ' ') + "Sysop ");
  PrintRed("has requested that you ");
  PrintWhite("return ");
  PrintRed("to ");
  PrintYellow(Config.BbsName + " . . .");
  NewLine(scratch);
  NewLine(scratch);
}

}  // namespace torvanix
