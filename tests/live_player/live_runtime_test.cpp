// The live runtime's texts and settings on their own: report URLs, bounded formatting,
// "vxplayer.xml", the picture settings, the sid's registry value and the sequence.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "bounded_format.h"
#include "image_enhancer.h"
#include "live_settings.h"
#include "live_test_env.h"
#include "sequence_id.h"
#include "server_config.h"
#include "sid_registry.h"
#include "trace_report.h"

namespace {

// The counter is per process, so these are the first two ids this test process hands out: 10001,
// then each call adds one.
TEST(SequenceId, StartsAt10001AndCountsUp) {
  // Each test runs in a process of its own, so this is the process's first id.
  EXPECT_EQ(NextSequenceId(), 10001);
  EXPECT_EQ(NextSequenceId(), 10002);
}

TEST(Settings, BuiltInValuesAreLoopbackPlaceholders) {
  EXPECT_STREQ(LIVE_CGI_HOST, "127.0.0.1:9");
  EXPECT_STREQ(LIVE_REPORT_URL, "http://127.0.0.1:9/query");
  EXPECT_STREQ(LIVE_CONTROL_SERVER, "127.0.0.1");
  EXPECT_STREQ(LIVE_PULL_BASE_URL_1, "http://127.0.0.1:28081");
  EXPECT_STREQ(LIVE_PULL_BASE_URL_2, "http://127.0.0.1:28082");
  // The offset is checked only for its value; the test says nothing about its use.
  EXPECT_EQ(LIVE_VLINK_KEY_OFFSET, 0x25);
  // With nothing loaded in this process, the live config and the report URL still hold the
  // built-in values above.
  EXPECT_EQ(GetServerConfig().cgiHost, LIVE_CGI_HOST);
  EXPECT_EQ(GetReportUrl(), LIVE_REPORT_URL);
}

TEST(BoundedFormat, RefusesWhatDoesNotFit) {
  std::string out;
  // "ab-12" is five characters, so a size of 6 leaves room for the NUL; a size of 5 is refused.
  EXPECT_TRUE(FormatBounded(out, 6, "%s-%d", "ab", 12));  // 5 characters and the NUL
  EXPECT_EQ(out, "ab-12");
  EXPECT_FALSE(FormatBounded(out, 5, "%s-%d", "ab", 12));
  // On refusal the output is emptied rather than left as a truncated "ab-1".
  EXPECT_EQ(out, "");  // never a cut-short text
}

TEST(TraceReport, EncodesEverythingButLettersAndDigits) {
  std::string url;
  ASSERT_TRUE(BuildTraceReportUrl("http://h/query", 1700000000, "[TRACE] a=b c9", url));
  // Only letters and digits pass unchanged: '[', ']', '=' and each space become a %XX escape,
  // while "c9" stays as it is.
  EXPECT_EQ(url, "http://h/query?type=video&t=1700000000&content=%5BTRACE%5D%20a%3Db%20c9");
}

TEST(TraceReport, ReportUrlThatDoesNotFitIsNotBuilt) {
  std::string url = "x";
  // A 1000-character host makes the URL too long, so the call fails and the caller's earlier "x"
  // is cleared, not kept.
  EXPECT_FALSE(BuildTraceReportUrl("http://" + std::string(1000, 'h'), 1, "t", url));
  EXPECT_EQ(url, "");
}

TEST(ServerConfig, QueryCgiScheme) {
  const struct {
    const char* text;
    const char* url;
  } cases[] = {
      {"report.host/query", "http://report.host/query"},
      {"http://report.host/q", "http://report.host/q"},
      {"https://report.host/q", "https://report.host/q"},  // keeps its scheme
      {"ftp://report.host/q", "http://ftp://report.host/q"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReportUrlFromQueryCgi(c.text), c.url) << c.text;
  }
}

TEST(ServerConfig, VxplayerXml) {
  const struct {
    const char* xml;  // nullptr: no file
    const char* host;
    const char* report;
  } cases[] = {
      {"<talk><live_cgi_server>cgi.x:81</live_cgi_server><querycgi>rep.x/q</querycgi></talk>",
       "cgi.x:81", "http://rep.x/q"},
      {"<talk><querycgi>https://rep.x/q</querycgi></talk>", "old.host", "https://rep.x/q"},
      {"<talk><live_cgi_server></live_cgi_server><querycgi/></talk>", "old.host",
       "http://old/query"},
      {"<other><live_cgi_server>cgi.x</live_cgi_server></other>", "old.host", "http://old/query"},
      {"<talk><live_cgi_server>cgi.x", "old.host", "http://old/query"},  // not XML
      {nullptr, "old.host", "http://old/query"},
  };
  live_test::WorkFolder dir = live_test::MakeWorkFolder("xml");
  const std::wstring path = dir.windows + L"vxplayer.xml";
  for (const auto& c : cases) {
    // Deleting first matters because the nullptr case must find no file left over from the case
    // before it.
    DeleteFileW(path.c_str());
    if (c.xml != nullptr) {
      ASSERT_TRUE(live_test::WriteText(path, c.xml));
    }
    // Each case starts from the same old values, so a field stays "old" whenever its element is
    // missing, empty, under a wrong root, or the XML does not parse.
    ServerConfig config{"old.host", "http://old/query"};
    // Each wide character is narrowed on its own, because LoadServerConfig takes a narrow path.
    std::string narrow(path.begin(), path.end());
    LoadServerConfig(config, narrow);
    EXPECT_EQ(config.cgiHost, c.host) << (c.xml ? c.xml : "no file");
    EXPECT_EQ(config.reportUrl, c.report) << (c.xml ? c.xml : "no file");
  }
}

TEST(ImageEnhancer, ParsesStageFourWithDefaults) {
  ImageEnhancerSettings s;
  ParseImageEnhancerConfig(
      R"({"use_dxva":1,"pic_enh_stage_4":{"AdjustSaturation":{"enable":1,"level":3},)"
      R"("AdjustLuamAndContrast":{"enable":0,"increament":7},"UsmSharpen":{"enable":2}}})",
      s);
  EXPECT_TRUE(s.useDxva);
  // The enhancer is on because saturation has enable 1; luma's 0 and sharpen's 2 do not turn it
  // on.
  EXPECT_TRUE(s.enhancerOn);
  EXPECT_EQ(s.saturationEnable, 1);
  EXPECT_EQ(s.saturationLevel, 3);
  EXPECT_EQ(s.lumaContrastEnable, 0);
  EXPECT_EQ(s.lumaIncrement, 7);
  // Fields missing inside a present stage object take the default 4.
  EXPECT_EQ(s.contrastLevel, 4);  // default
  EXPECT_EQ(s.usmEnable, 2);      // kept, though 2 does not turn the enhancer on
  EXPECT_EQ(s.usmLevel, 4);       // default
}

TEST(ImageEnhancer, EachCallStartsFromFlagsOff) {
  const struct {
    const char* text;
    bool dxva;
    bool on;
    int usm_level;  // the previous value 9 stays without "pic_enh_stage_4"
  } cases[] = {
      {R"({"pic_enh_stage_4":{"UsmSharpen":{"enable":1,"level":5}}})", false, true, 5},
      {R"({"use_dxva":0.0,"pic_enh_stage_4":{}})", false, false, 4},
      {R"({"pic_enh_stage_4":{"UsmSharpen":{"enable":2}}})", false, false, 4},
      {R"({"use_dxva":2})", true, false, 9},
      {R"({"use_dxva":"1"})", false, false, 9},
      {"", false, false, 9},
      {"not json", false, false, 9},
  };
  for (const auto& c : cases) {
    ImageEnhancerSettings s;
    s.useDxva = true;
    s.enhancerOn = true;
    s.usmLevel = 9;
    // The flags are reset on every call, even for empty or non-JSON text. use_dxva counts only as
    // a number: 2 gives true, 0.0 gives false, and the string "1" gives false. usmLevel falls back
    // to 4 only when "pic_enh_stage_4" is present; without it, the earlier 9 stays.
    ParseImageEnhancerConfig(c.text, s);
    EXPECT_EQ(s.useDxva, c.dxva) << c.text;
    EXPECT_EQ(s.enhancerOn, c.on) << c.text;
    EXPECT_EQ(s.usmLevel, c.usm_level) << c.text;
  }
}

// Numbers past the 32-bit range saturate, as cJSON's own integer view of a number does.
TEST(ImageEnhancer, NumbersOutOfRangeSaturate) {
  const struct {
    const char* level;
    int32_t expected;
  } cases[] = {
      {"2147483648", INT32_MAX}, {"1e300", INT32_MAX},       {"2147483647", INT32_MAX},
      {"-2147483649", INT32_MIN}, {"-1e300", INT32_MIN},     {"-2147483648", INT32_MIN},
      {"3.9", 3},                {"-3.9", -3},
  };
  for (const auto& c : cases) {
    ImageEnhancerSettings s;
    // Only the level changes between cases, so it alone decides usmLevel. Fractions truncate
    // toward zero: 3.9 gives 3 and -3.9 gives -3.
    ParseImageEnhancerConfig(std::string(R"({"pic_enh_stage_4":{"UsmSharpen":{"level":)") +
                                 c.level + "}}}",
                             s);
    EXPECT_EQ(s.usmLevel, c.expected) << c.level;
  }
}

TEST(Sid, OnlyAUsableAnswerIsKept) {
  const struct {
    int status;
    std::string body;
    bool usable;
  } cases[] = {
      {200, "abc", true},
      {200, "", false},
      {404, "not found", false},
      {500, "abc", false},
      {200, "0f3A-9_b.c~=:+/%", true},
      {200, std::string(kMaxSidLength, 's'), true},
      {200, std::string(kMaxSidLength + 1, 's'), false},
      {200, std::string("a\0b", 3), false},
      // What a captive portal, a proxy or a broken service answers with status 200.
      {200, "<html><body>Sign in</body></html>", false},
      {200, "<meta http-equiv=refresh>", false},
      {200, "sid with spaces", false},
      {200, "abc\r\n", false},
      {200, "abc\tdef", false},
      {200, "{\"sid\":\"abc\"}", false},
      {200, "a&b", false},
      {200, "it's", false},
      {200, "caf\xC3\xA9", false},
      {200, "del\x7F", false},
  };
  for (const auto& c : cases) {
    // A body is usable only with status 200, at least one byte and at most kMaxSidLength bytes.
    // Each rejected 200 body here holds a byte outside the set the fifth case accepts: a NUL,
    // whitespace, '<', a quote, '&', a non-ASCII byte or DEL. The message shows the size, since
    // the body may not print.
    EXPECT_EQ(IsUsableSidAnswer(c.status, c.body), c.usable)
        << c.status << " " << c.body.size();
  }
}

TEST(Sid, RegistryRoundTrip) {
  std::string sid;
  // Deleting the key first lets the first read see no stored value.
  RegDeleteKeyW(HKEY_CURRENT_USER, kSidKeyPath);
  EXPECT_FALSE(ReadSidFromRegistry(sid));
  ASSERT_TRUE(WriteSidToRegistry("sid-123"));
  ASSERT_TRUE(ReadSidFromRegistry(sid));
  EXPECT_EQ(sid, "sid-123");
  // A 1023-character value goes in and comes back at full length.
  ASSERT_TRUE(WriteSidToRegistry(std::string(1023, 'x')));
  ASSERT_TRUE(ReadSidFromRegistry(sid));
  EXPECT_EQ(sid.size(), 1023u);

  // Only a value that reads as a session id is taken; any other is deleted.
  ASSERT_TRUE(WriteSidToRegistry("sid-456"));
  std::string stored;
  EXPECT_EQ(ReadStoredSid(stored), StoredSid::kRead);
  EXPECT_EQ(stored, "sid-456");
  ASSERT_TRUE(WriteSidToRegistry("<html>login</html>"));
  stored = "before";
  // A value that is no session id is reported as dropped, and the caller's string is left as it
  // was.
  EXPECT_EQ(ReadStoredSid(stored), StoredSid::kDropped);
  EXPECT_EQ(stored, "before");
  // Dropping also deletes the value, so the next plain read fails and the next ReadStoredSid finds
  // nothing.
  EXPECT_FALSE(ReadSidFromRegistry(sid));
  EXPECT_EQ(ReadStoredSid(stored), StoredSid::kNone);
  // Removing the key again keeps later tests in this user's registry from starting with a stored
  // sid.
  RegDeleteKeyW(HKEY_CURRENT_USER, kSidKeyPath);
}

}  // namespace
