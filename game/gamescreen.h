// The game screen's drawing pieces that other screens share.
#pragma once

namespace torvanix {

// A shaded box: style 0 raised (light top and left edges), any other sunken.
void DrawBox(int row, int column, int width, int height, int style);

}  // namespace torvanix
