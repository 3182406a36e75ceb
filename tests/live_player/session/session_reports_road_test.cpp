// The session's reports without a control link: every text still takes the HTTP road, the
// periodic ones as a link that refused them would leave them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fields.h"
#include "session_reports.h"

namespace {

std::vector<std::string> g_posts;
void RecordPost(const char* text) { g_posts.push_back(text); }

TEST(SessionReportRoads, WithoutALinkEveryTextGoesByHttp) {
  const struct {
    SessionReport kind;
    const char* tag;
  } cases[] = {
      {SessionReport::kStartup, "(PLAYER_STARTUP)"},
      {SessionReport::kStartPlay, "(PLAYER_STARTPLAY)"},
      {SessionReport::kInterval, "(PLAYER_INTERVAL)"},
      {SessionReport::kHeartBeat, "(PLAYER_HEART_BEAT)"},
      {SessionReport::kLoadError, "(PLAYER_LOADERROR)"},
      {SessionReport::kPlayError, "(PLAYER_PLAYERROR)"},
  };
  SessionReports reports(RecordPost);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    SessionFields f;
    g_posts.clear();
    reports.Send(c.kind, f, "S1", 404);
    ASSERT_EQ(g_posts.size(), 1u);
    EXPECT_EQ(g_posts[0].rfind(std::string("[TRACE] ") + c.tag, 0), 0u) << g_posts[0];
  }
}

}  // namespace
