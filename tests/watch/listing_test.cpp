// The listing `torvanix WATCH` shows: a call a line, in columns.
#include <gtest/gtest.h>

#include "watch/watch.h"

namespace torvanix::test {
namespace {

// Minutes are fixed at "42"; an empty machine or charset is the case the listing has to show as a
// dash.
WatchCall CallOn(int node, long pid, const std::string& caller, const std::string& machine = "",
                 const std::string& charset = "") {
  return WatchCall{"./" + WatchSocketName(node, pid), node, pid, caller, "42", machine, charset};
}

TEST(WatchListingTest, TheListingHasACallALineInColumns) {
  // Node 12 stands before node 3 to pin that rows keep the order given, unsorted. The second name
  // is longer than the 30-character caller column and must be cut at "Th".
  const std::vector<WatchCall> calls = {
      CallOn(1, 100, "Ann Lee", "Five Dollar", "UTF-8"),
      CallOn(12, 200, "A Caller With A Name Longer Than Thirty", "", "CP437"),
      CallOn(3, 300, ""),
  };
  // The last row has no line end.
  EXPECT_EQ(WatchListing(calls),
            "Node  Caller                          Minutes  Set    Machine\n"
            "   1  Ann Lee                              42  UTF-8  Five Dollar\n"
            "  12  A Caller With A Name Longer Th       42  CP437  -\n"
            "   3  -                                    42  -      -");
}

}  // namespace
}  // namespace torvanix::test
