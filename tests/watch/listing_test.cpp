// The listing `torvanix WATCH` shows: a call a line, in columns.
#include <gtest/gtest.h>

#include "watch/watch.h"

namespace torvanix::test {
namespace {

WatchCall CallOn(int node, long pid, const std::string& caller, const std::string& machine = "") {
  return WatchCall{"./" + WatchSocketName(node, pid), node, pid, caller, "42", machine};
}

TEST(WatchListingTest, TheListingHasACallALineInColumns) {
  const std::vector<WatchCall> calls = {
      CallOn(1, 100, "Ann Lee", "Five Dollar"),
      CallOn(12, 200, "A Caller With A Name Longer Than Thirty"),
      CallOn(3, 300, ""),
  };
  EXPECT_EQ(WatchListing(calls),
            "Node  Caller                          Minutes  Machine\n"
            "   1  Ann Lee                              42  Five Dollar\n"
            "  12  A Caller With A Name Longer Th       42  -\n"
            "   3  -                                    42  -");
}

}  // namespace
}  // namespace torvanix::test
