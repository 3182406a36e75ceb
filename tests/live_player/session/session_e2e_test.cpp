// The live session end to end: the test game and the stand-in live game load Lorvex64.dll from
// a game folder, the library starts the real LorvexApp.exe, which asks the web-service
// stand-in for the stream and plays it through the stand-in zelnik.dll. Every test plays its
// own channel ("file"), whose answers the stand-in holds in its routes (session_routes.json.in);
// what reached the web service comes from its request log, what reached the decoder from the
// decoder's call log, what reached the game from the game's own log.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json_guard.h"
#include "child_process.h"
#include "game_run.h"

namespace {

using lorvex_test::GameRun;

constexpr wchar_t kGameFolder[] = L"live_session_e2e";

std::wstring GameDir() { return kit_test::ExeDir() + kGameFolder + L"\\"; }

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::ifstream in(path.c_str());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::vector<std::string> Containing(const std::vector<std::string>& lines,
                                    const std::string& part) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (Has(l, part)) out.push_back(l);
  }
  return out;
}

// The web-service stand-in the ctest fixture runs for all these tests.
std::string ServicePort() {
  const auto lines = ReadLines(GameDir() + L"service\\port.txt");
  return lines.empty() ? "" : lines[0].substr(0, lines[0].find(' '));
}

// Requests of one channel: "GET /video_play_url/<file>?..." and the pull servers' "PULL ...".
std::vector<std::string> Requests(const std::string& part) {
  return Containing(ReadLines(GameDir() + L"service\\requests.log"), part);
}

// The play URL a game hands over: channel, and the web service to ask (host), URL-encoded.
std::string PlayUrl(int file) {
  const std::string host = "127.0.0.1%3A" + ServicePort();
  return "http://127.0.0.1/live?file=" + std::to_string(file) + "&host=" + host +
         "&query=http%3A%2F%2F" + host + "%2Fquery&minjitter=700";
}

// A private call log of the stand-in decoder (ZELNIK_CALL_LOG), inherited by the game, the
// library's player process and so the decoder.
class DecoderCalls {
 public:
  DecoderCalls() {
    static LONG counter = 0;
    wchar_t dir[MAX_PATH];
    ::GetTempPathW(MAX_PATH, dir);
    path_ = std::wstring(dir) + L"zelnik_calls_" + std::to_wstring(::GetCurrentProcessId()) +
            L"_" + std::to_wstring(::InterlockedIncrement(&counter)) + L".log";
    ::DeleteFileW(path_.c_str());
    ::SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", path_.c_str());
  }
  ~DecoderCalls() {
    ::SetEnvironmentVariableW(L"ZELNIK_CALL_LOG", nullptr);
    ::DeleteFileW(path_.c_str());
  }
  // The URL of every ff_open, in order.
  std::vector<std::string> OpenedUrls() const {
    std::vector<std::string> urls;
    for (const auto& l : ReadLines(path_)) {
      if (l.rfind("ff_open ", 0) != 0) continue;
      const size_t at = l.find(" url=") + 5;
      urls.push_back(l.substr(at, l.find(" logdir=") - at));
    }
    return urls;
  }
  std::vector<std::string> Lines() const { return ReadLines(path_); }

 private:
  std::wstring path_;
};

// The stand-in live game: its log lines and exit code.
struct LiveRun {
  int exit_code = -1;
  std::vector<std::string> lines;
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& l : lines) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }
  std::string Text() const {
    std::string t;
    for (const auto& l : lines) t += l + "\n";
    return t;
  }
};

LiveRun RunLiveGame(int file, int wait_frames, int script_frames) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const std::wstring log = std::wstring(temp) + L"session_game_" +
                           std::to_wstring(::GetCurrentProcessId()) + L"_" +
                           std::to_wstring(file) + L".log";
  ::DeleteFileW(log.c_str());
  const std::string url = PlayUrl(file);
  kit_test::ChildProcess game;
  LiveRun run;
  if (!game.Start(GameDir() + L"session_game.exe",
                  L"\"" + log + L"\" \"" + std::wstring(url.begin(), url.end()) + L"\" " +
                      std::to_wstring(wait_frames) + L" " + std::to_wstring(script_frames))) {
    return run;
  }
  run.exit_code = game.Wait(180000);
  run.lines = ReadLines(log);
  ::DeleteFileW(log.c_str());
  return run;
}

GameRun Play(int file, const std::string& then) {
  return lorvex_test::RunGame("create\nplay_live_url " + PlayUrl(file) +
                                  "|pcsdk||1|e2e-sid||||0\n" + then +
                                  "stop\nwait_players 0\nrelease\nwait_released\n",
                              kGameFolder);
}

std::string InfoOf(const std::string& event) {
  ScopedJson json(cJSON_Parse(event.c_str()));
  const cJSON* info = cJSON_GetObjectItem(json.Get(), "info");
  return cJSON_IsString(info) ? info->valuestring : "";
}

TEST(LiveSessionEndToEnd, FramesAndEventsReachTheGame) {
  ASSERT_FALSE(ServicePort().empty()) << "the web-service stand-in is not running";
  DecoderCalls calls;
  const LiveRun run = RunLiveGame(701, 30, 40);
  ASSERT_EQ(run.exit_code, 0) << run.Text();

  // Every frame has the stream's size and the decoder's bytes.
  const auto frames = run.Starting("frame ");
  ASSERT_GE(frames.size(), 30u);
  for (const auto& f : frames) EXPECT_TRUE(Has(f, "64x48 ") && Has(f, "bytes=ok")) << f;

  // The events in the order the decoder sent them, with the session's own among them.
  const auto messages = run.Starting("message ");
  ASSERT_GE(messages.size(), 7u) << run.Text();
  EXPECT_EQ(messages[0], R"({"type":"onGetVbr","current":"hd","list":["hd","sd"]})");
  EXPECT_EQ(InfoOf(messages[1]),
            "cdn: ws\r\nip: 127.0.0.1\r\ndxva: 0\r\nimgEnhancer: 0\r\nfps: 0\r\n"
            "bufferWaitFirst:120\r\nvbr: 0\r\nbufferCount: 0\r\ntime: 0\r\nbufferLength: 0\r\n"
            "connWait: 0.00\r\nbufferTime: 0\r\ndropFrames: 0\r\ngbufferTime: 0\r\n"
            "downloadKBPS: 0\r\nforwardCount: 0\r\nsrcDim: 64x48,\r\ncanfwd: 1\r\nfwdnew: 1\r\n"
            "fwdexttime: 400\r\nperiod: 30\r\nminJitter: 700\r\nmaxJitter: 3000\r\n"
            "version: zelnik-standin 1.0.0\r\n")
      << messages[1];
  EXPECT_TRUE(Has(messages[2], R"("type":"showLiveInfo")")) << messages[2];
  EXPECT_EQ(messages[3], R"({"type":"buffingPercentage","value":0})");
  EXPECT_EQ(messages[4], R"({"type":"buffingPercentage","value":50})");
  EXPECT_EQ(messages[5], R"({"type":"buffingPercentage","value":100})");
  // The statistics after frame 20: 800 kbps shows as 100 KB/s.
  const std::string info = InfoOf(messages[6]);
  EXPECT_TRUE(Has(info, "time: 400\r\n") && Has(info, "downloadKBPS: 100\r\n")) << info;
  EXPECT_TRUE(run.Starting("status ").empty());

  // The play-URL request, then the stream opened with the answer's URL (line breaks gone).
  const auto requests = Requests("/video_play_url/701?");
  ASSERT_EQ(requests.size(), 1u);
  // The game's kel is empty, and an empty text is still the game's choice.
  EXPECT_TRUE(Has(requests[0], "?vbrmode=1&kel=&src=pcsdk") &&
              Has(requests[0], "&src=pcsdk&coplatform=pcsdk&t=") &&
              Has(requests[0], "&sid=e2e-sid") && !Has(requests[0], "cdn="))
      << requests[0];
  EXPECT_EQ(calls.OpenedUrls(),
            (std::vector<std::string>{"http://127.0.0.1:9/live/701/s701.flv?frames=40&width=64"
                                      "&height=48&fps=50&buffering=0,50,100&stats=20"}));
  // The application's volume (1.0 without a start status) as the decoder takes it.
  const auto volumes = Containing(calls.Lines(), "ff_set_volume");
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_TRUE(Has(volumes[0], "ff_set_volume #1 255 @")) << volumes[0];
  EXPECT_TRUE(Has(calls.Lines().back(), "ff_close")) << calls.Lines().back();
}

TEST(LiveSessionEndToEnd, NoFrameBeforeTheBufferIsFull) {
  ASSERT_FALSE(ServicePort().empty());
  // The decoder never reports 100 %; its statistics after the last of its 20 frames (time
  // 400 ms) show every frame has come and gone.
  const GameRun run = Play(702, "wait_message \\ntime: 400\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Frames().empty()) << run.Text();
  EXPECT_EQ(run.Events("buffingPercentage").size(), 2u) << run.Text();
}

TEST(LiveSessionEndToEnd, FailoverToTheNextCdn) {
  ASSERT_FALSE(ServicePort().empty());
  DecoderCalls calls;
  // A fails to load, B fails after 50 frames, C plays.
  const LiveRun run = RunLiveGame(703, 80, 200);
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Starting("status ").empty()) << run.Text();
  EXPECT_TRUE(Containing(run.lines, "Failed").empty()) << run.Text();
  const auto vbr = Containing(run.lines, "onGetVbr");
  ASSERT_EQ(vbr.size(), 3u) << run.Text();
  EXPECT_TRUE(Has(vbr[0], "a-hd") && Has(vbr[1], "b-hd") && Has(vbr[2], "c-hd")) << run.Text();
  // Frames of B, then of C from its first frame again.
  const auto frames = run.Starting("frame ");
  size_t restarts = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(Has(frames[i], "64x48 ") && Has(frames[i], "bytes=ok")) << frames[i];
    if (i > 0 && std::atoi(frames[i].c_str() + frames[i].find("n=") + 2) <
                     std::atoi(frames[i - 1].c_str() + frames[i - 1].find("n=") + 2)) {
      ++restarts;
    }
  }
  EXPECT_EQ(restarts, 1u) << run.Text();

  const auto requests = Requests("/video_play_url/703?");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_FALSE(Has(requests[0], "cdn=") || Has(requests[0], "vbrname=")) << requests[0];
  EXPECT_TRUE(Has(requests[1], "&vbrname=a-hd&cdn=B")) << requests[1];
  EXPECT_TRUE(Has(requests[2], "&vbrname=b-hd&cdn=C")) << requests[2];
  const auto opened = calls.OpenedUrls();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_TRUE(Has(opened[0], "/703/a.flv") && Has(opened[1], "/703/b.flv") &&
              Has(opened[2], "/703/c.flv"))
      << testing::PrintToString(opened);
}

TEST(LiveSessionEndToEnd, NoCdnLeftEndsSilentlyUntilRefresh) {
  ASSERT_FALSE(ServicePort().empty());
  // A and B both fail to load: no status; a refresh asks again without a CDN. (Should the
  // refresh overtake B's failure, B is not marked and is tried once more: a fourth request.)
  const GameRun run = Play(704, "wait_message b-hd\nrefresh\nwait_message a-hd\n");
  ASSERT_EQ(run.exit_code, 0) << run.Text();
  EXPECT_TRUE(run.Statuses().empty()) << run.Text();
  const auto requests = Requests("/video_play_url/704?");
  ASSERT_GE(requests.size(), 3u);
  ASSERT_LE(requests.size(), 4u);
  EXPECT_TRUE(Has(requests[1], "&vbrname=a-hd&cdn=B")) << requests[1];
  EXPECT_TRUE(Has(requests[2], "&vbrname=b-hd") && !Has(requests[2], "cdn=")) << requests[2];
}

TEST(LiveSessionEndToEnd, FailedPlayUrlRequestEndsTheStreamOnce) {
  ASSERT_FALSE(ServicePort().empty());
  DecoderCalls calls;
  const LiveRun run = RunLiveGame(705, 1, 1);
  EXPECT_EQ(run.Starting("status "), (std::vector<std::string>{"-1"})) << run.Text();
  EXPECT_TRUE(run.Starting("frame ").empty());
  EXPECT_TRUE(run.Starting("message ").empty()) << run.Text();
  EXPECT_EQ(Requests("/video_play_url/705?").size(), 1u);  // no retry
  EXPECT_TRUE(calls.OpenedUrls().empty());
}

// The decoder refuses to open A's stream (telling of a load failure as it does) and B's:
// each refusal is a load failure, so B is asked for and opened, and with no CDN left the
// game hears once that the stream failed, rather than waiting on a black picture.
TEST(LiveSessionEndToEnd, ARefusedOpenMovesToTheNextCdnThenEndsTheStream) {
  ASSERT_FALSE(ServicePort().empty());
  DecoderCalls calls;
  const LiveRun run = RunLiveGame(711, 1, 1);
  EXPECT_EQ(run.Starting("status "), (std::vector<std::string>{"-1"})) << run.Text();
  EXPECT_TRUE(run.Starting("frame ").empty());
  const auto requests = Requests("/video_play_url/711?");
  ASSERT_EQ(requests.size(), 2u) << testing::PrintToString(requests);
  EXPECT_FALSE(Has(requests[0], "cdn=")) << requests[0];
  EXPECT_TRUE(Has(requests[1], "&vbrname=a-hd&cdn=B")) << requests[1];
  const auto opened = calls.OpenedUrls();
  ASSERT_EQ(opened.size(), 2u) << testing::PrintToString(opened);
  EXPECT_TRUE(Has(opened[0], "/711/a.flv") && Has(opened[1], "/711/b.flv"))
      << testing::PrintToString(opened);
  EXPECT_TRUE(Containing(calls.Lines(), "ff_close").empty()) << "no handle was given";
}

TEST(LiveSessionEndToEnd, OnlyExactlyRkGoesPeerToPeer) {
  ASSERT_FALSE(ServicePort().empty());
  const struct {
    int file;
    const char* cdn;
    bool decoder;
  } cases[] = {{706, "rk", false}, {707, "RK", true}, {708, "rkx", true}};
  for (const auto& c : cases) {
    DecoderCalls calls;
    // The open follows the answer within the same worker step, before the stop is taken.
    const GameRun run = Play(c.file, c.decoder ? "wait_frames 3\n" : "wait_message onGetVbr\n");
    ASSERT_EQ(run.exit_code, 0) << c.cdn << "\n" << run.Text();
    // "rk" opens the decoder in pull mode ("file"), fed by the P2P layer.
    const auto opened = calls.OpenedUrls();
    ASSERT_EQ(opened.size(), 1u) << c.cdn;
    EXPECT_EQ(opened[0] == "file", !c.decoder) << c.cdn;
  }
}

TEST(LiveSessionEndToEnd, PullUrlsAreResolvedByThePullServer) {
  ASSERT_FALSE(ServicePort().empty());
  const struct {
    int file;
    const char* request;
    const char* opened;
  } cases[] = {
      {709, " /live/709/s.flv?ws_getip=1",
       "http://127.0.0.1/cdn.host/live/709/s.flv?frames=100&width=32&height=24&fps=50"},
      {710, " /live/710/s.flv?x=1&get_url=1", "zelnik:live?frames=100&width=32&height=24&fps=50"},
  };
  for (const auto& c : cases) {
    DecoderCalls calls;
    const LiveRun run = RunLiveGame(c.file, 5, 100);
    ASSERT_EQ(run.exit_code, 0) << run.Text();
    const auto pulls = Requests("/live/" + std::to_string(c.file) + "/");
    ASSERT_EQ(pulls.size(), 1u);
    EXPECT_EQ(pulls[0].rfind("PULL ", 0), 0u) << pulls[0];
    EXPECT_TRUE(Has(pulls[0], c.request)) << pulls[0];
    EXPECT_EQ(calls.OpenedUrls(), (std::vector<std::string>{c.opened}));
  }
}

}  // namespace
