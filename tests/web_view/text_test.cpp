// The web view's text helpers, the page-message parser and the event table.
#include <gtest/gtest.h>

#include <functional>

#include "event_dispatcher.h"
#include "text_utils.h"

namespace qzview {
namespace {

using Pieces = std::vector<std::string>;

TEST(SplitNonEmpty, Table) {
  struct Case {
    const char* text;
    const char* sep;
    size_t max;
    Pieces want;
  } cases[] = {
      {"a,b,c,d", ",", 0, {"a", "b", "c", "d"}},
      {"a,b,c,d", ",", 2, {"a", "b", "c,d"}},
      {"a,", ",", 1, {"a", ""}},  // the rest after the separator, even when empty
      {",,a,,b,", ",", 0, {"a", "b"}},
      {"a::b", "::", 0, {"a", "b"}},  // a whole-substring separator
      {"abc", ",", 0, {"abc"}},
  };
  for (const Case& c : cases) {
    Pieces got{"stale"};
    SplitNonEmpty(&got, c.text, c.sep, c.max);
    EXPECT_EQ(got, c.want) << c.text << " max " << c.max;
  }
  Pieces kept{"kept"};
  SplitNonEmpty(&kept, "", ",", 0);
  SplitNonEmpty(&kept, "a,b", "", 0);
  EXPECT_EQ(kept, Pieces{"kept"});  // nothing to split: the list is left alone
}

TEST(ParseKeyValueList, Table) {
  struct Case {
    const char* text;
    ParamMap want;
  } cases[] = {
      {"eventType:requestGameInfo,eventType:requestUserInfo", {{"eventType", "requestGameInfo"}}},
      {"eventType:requestGameInfo:now", {}},  // a colon in the value drops the pair
      {" eventType:x", {{" eventType", "x"}}},  // nothing is trimmed
      {"from:shop,,eventType:requestUserInfo,",
       {{"from", "shop"}, {"eventType", "requestUserInfo"}}},
      {"key::value,:lead,novalue,empty:", {{"key", "value"}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    ParamMap got;
    ParseKeyValueList(c.text, &got);
    EXPECT_EQ(got, c.want) << c.text;
  }
  EXPECT_EQ(FormatKeyValueList({{"b", "2"}, {"a", "1"}}), "a:1,b:2,");
  EXPECT_EQ(FormatKeyValueList({}), "");
}

TEST(ToString, StreamFormatting) {
  EXPECT_EQ(ToString(static_cast<short>(-1)), "-1");
  EXPECT_EQ(ToString(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(ToString(3.14159274f), "3.14159");
  EXPECT_EQ(ToString(2.5f), "2.5");
  EXPECT_EQ(ToString(1.0e7f), "1e+07");
}

TEST(Utf8, RoundTripAndBadInput) {
  const std::string chinese = "\xE7\x94\xA8\xE6\x88\xB7 \xF0\x9F\x8E\xAE";  // two CJK, an emoji
  EXPECT_EQ(Utf8ToWide(chinese), std::wstring(L"\u7528\u6237 \U0001F3AE"));
  EXPECT_EQ(WideToUtf8(Utf8ToWide(chinese)), chinese);
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(Utf8ToWide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");  // ends at the first NUL
}

TEST(EventDispatcher, IdsOrderAndRemoval) {
  EventDispatcher table;
  std::string order;
  const int32_t first = table.AddEventListener("e", [&](const ParamMap&) { order += "1"; });
  const int32_t second = table.AddEventListener("e", [&](const ParamMap&) { order += "2"; });
  const int32_t other = table.AddEventListener("f", [&](const ParamMap& p) {
    order += "f" + p.at("k");
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(other, 3);  // one counter for every event

  table.DispatchEvent("e", {});
  table.DispatchEvent("f", {{"k", "v"}});
  table.DispatchEvent("E", {});  // names are case-sensitive
  EXPECT_EQ(order, "12fv");

  EXPECT_FALSE(table.RemoveEventListener("e", other));
  EXPECT_FALSE(table.RemoveEventListener("none", first));
  EXPECT_TRUE(table.RemoveEventListener("e", first));
  EXPECT_FALSE(table.RemoveEventListener("e", first));
  order.clear();
  table.DispatchEvent("e", {});
  EXPECT_EQ(order, "2");

  table.RemoveAllListeners();
  EXPECT_EQ(table.AddEventListener("g", [](const ParamMap&) {}), 1);
}

// Listeners may change the table while an event is being passed on, as the page rule has
// it: one removed during a dispatch does not run (it may stand on state its owner has torn
// down), one added runs from the next dispatch on.
TEST(EventDispatcher, ListenersMayChangeTheTableDuringDispatch) {
  EventDispatcher table;
  std::string order;
  int32_t self = 0;
  self = table.AddEventListener("e", [&](const ParamMap&) {
    order += "1";
    table.RemoveEventListener("e", self);
  });
  table.AddEventListener("e", [&](const ParamMap&) {
    order += "2";
    table.AddEventListener("e", [&](const ParamMap&) { order += "n"; });
  });
  table.AddEventListener("e", [&](const ParamMap&) { order += "3"; });
  table.DispatchEvent("e", {});
  EXPECT_EQ(order, "123");
  order.clear();
  table.DispatchEvent("e", {});
  EXPECT_EQ(order, "23n");
}

TEST(EventDispatcher, AListenerRemovedDuringADispatchDoesNotRun) {
  using Change = std::function<void(EventDispatcher&, int32_t later, std::string& order)>;
  struct Case {
    const char* what;
    Change change;
    std::string order;
  };
  const Case cases[] = {
      {"a later one removed",
       [](EventDispatcher& t, int32_t later, std::string&) { t.RemoveEventListener("e", later); },
       "1"},
      {"all removed, then two added",
       [](EventDispatcher& t, int32_t, std::string& order) {
         t.RemoveAllListeners();
         // The reset counter hands out ids 1 and 2 again: new listeners all the same, which
         // wait for the next dispatch.
         t.AddEventListener("e", [&order](const ParamMap&) { order += "a"; });
         t.AddEventListener("e", [&order](const ParamMap&) { order += "b"; });
       },
       "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventDispatcher table;
    std::string order;
    int32_t later = 0;
    table.AddEventListener("e", [&](const ParamMap&) {
      order += "1";
      c.change(table, later, order);
    });
    later = table.AddEventListener("e", [&](const ParamMap&) { order += "2"; });
    table.DispatchEvent("e", {});
    EXPECT_EQ(order, c.order);
  }
}

}  // namespace
}  // namespace qzview
