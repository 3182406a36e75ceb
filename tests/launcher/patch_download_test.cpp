// The engine's download road end to end: patch_driver runs the repair steps against the
// loopback update server while the test reads and closes every message box it shows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "file_util.h"
#include "patch_env.h"

namespace {

using patch_test::DriverRun;
using patch_test::InstallDir;
using patch_test::MakeZip;
using patch_test::ReadFile;
using patch_test::RunDriver;
using patch_test::UpdateServer;

using Lines = std::vector<std::string>;
using Boxes = std::vector<std::wstring>;

// Widens each char to one wchar_t, so it is right only for ASCII text such as the URLs and archive
// names built here.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Each run of download-percent messages of one transfer becomes its last value: how many
// progress calls a transfer makes is libcurl's business. A percent below the one before starts
// the next transfer's run.
Lines Messages(const DriverRun& run) {
  // Messages are "<kind> <value>", and kind 1 is the download percent; the worked example below
  // traces how runs of percents merge.
  Lines out;
  int last = -1;
  // With("msg ") returns the driver's message lines in order, and substr(4) drops that prefix.
  for (const std::string& line : run.With("msg ")) {
    const std::string message = line.substr(4);
    const bool percent = message.compare(0, 2, "1 ") == 0;
    // Assumes a one-digit kind and a space; stoi throws if the value is not a number.
    const int value = std::stoi(message.substr(2));
    // Example: "1 10", "1 60", "1 100", "4 0", "1 0", "1 50" gives "1 100", "4 0", "1 50". An
    // equal value extends the run, and a lower one, such as "1 0" right after "1 100", starts a
    // new entry.
    if (percent && !out.empty() && out.back().compare(0, 2, "1 ") == 0 && value >= last) {
      out.back() = message;
    } else {
      out.push_back(message);
    }
    // Updated after every message, percent or not, so a percent following another kind is compared
    // with that kind's value.
    last = value;
  }
  return out;
}

// Joins caption and text with "|", so one string comparison checks both, in the order the boxes
// were shown.
Boxes BoxTexts(const DriverRun& run) {
  Boxes out;
  for (const auto& box : run.boxes) out.push_back(box.caption + L"|" + box.text);
  return out;
}

// Expected after every failed list fetch, as the three-retry cases below show.
const wchar_t kRetry[] = L"下载异常|获取更新列表失败，是否需要重试！";

// Each test gets its own update server and install directory; SetUp stops the test when the server
// did not start.
class PatchDownload : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Started()); }

  std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }
  // One file download step of the driver.
  std::wstring Get(const std::string& archive) const {
    // Builds a "get:<url>:<name>" step. The file lands under TmpPatch, which "reset" prepares:
    // without it the driver cannot create the file.
    return L"get:" + Wide(Url("p/" + archive)) + L":" + Wide(archive);
  }
  // An entry line of the list for an archive under "p/".
  std::string Line(const std::string& version, const std::string& archive) const {
    // An entry line is "<version> <url> <two more fields>"; the trailing "100 md5" is the same for
    // every entry built here.
    return version + " " + Url("p/" + archive) + " 100 md5\n";
  }
  // The list name the driver's "fetch" step requests, as the expected "GET /qz_patchlist_win32.2"
  // lines show.
  void PutList(const std::string& text) { ASSERT_TRUE(server_.Put("qz_patchlist_win32.2", text)); }
  void PutZip(const std::string& archive, const patch_test::ZipEntries& entries) {
    ASSERT_TRUE(server_.Put("p/" + archive, MakeZip(entries)));
  }
  // Uses the fixture's install unless one is given; the table test passes a fresh one per case.
  DriverRun Run(const std::wstring& steps, const InstallDir* install = nullptr) {
    return RunDriver(install ? *install : install_, server_.BaseUrl(), steps);
  }
  Lines RequestsSince(size_t before) const {
    const Lines all = server_.Requests();
    // min clamps the start, so a log shorter than "before" yields an empty list instead of an
    // invalid iterator.
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
  }

  UpdateServer server_;
  InstallDir install_;
};

// Per case: fresh install, optional finished version, a list served, then fetch, newer, reset and
// download. Across the cases the first count is the selected archives plus one, and the second
// matches the archive GETs made.
TEST_F(PatchDownload, SelectionBranchesAndTheirRequests) {
  struct Case {
    const char* name;
    const char* finished;  // nullptr: no "findownload.dat"
    Lines list;            // versions, or "0.0.0 <base version>"; any order
    std::string selected;
    Lines requests;        // after the list's
    std::string counts;
    std::string result;
    const char* newer;
  };
  // Twelve versions plus one base-version line; with nothing finished only the eight newest are
  // chosen, fetched oldest first.
  Lines twelve;
  Lines newest_eight;
  for (int i = 1; i <= 12; ++i) twelve.push_back("1.0." + std::to_string(i));
  twelve.push_back("0.0.0 1.1.0");
  for (int i = 5; i <= 12; ++i) newest_eight.push_back("GET /p/1.0." + std::to_string(i) + ".zip 200");
  // A 404 probe fetches nothing, yet the step still reports "download 1".
  newest_eight.push_back("HEAD /p/patch1.0.1.qz.all.win32 404");

  const Case cases[] = {
      {"nothing finished: the newest eight without base version", nullptr, twelve,
       "selected 1.0.12 1.0.11 1.0.10 1.0.9 1.0.8 1.0.7 1.0.6 1.0.5", newest_eight,
       "download counts 9 8", "download 1", "newer 1"},
      {"a package on the next minor version's base wins alone", "1.4.2",
       {"1.6.0", "0.0.0 1.5.0", "1.4.3", "1.4.2"}, "selected 0.0.0",
       {"GET /p/0.0.0.zip 200", "HEAD /p/patch1.6.1.qz.all.win32 404"}, "download counts 2 1",
       "download 1", "newer 1"},
      {"otherwise every newer version, oldest first", "1.4.2",
       {"1.5.0", "1.4.2", "0.0.0 1.7.0", "1.4.3"}, "selected 1.5.0 1.4.3",
       {"GET /p/1.4.3.zip 200", "GET /p/1.5.0.zip 200", "HEAD /p/patch1.5.1.qz.all.win32 200",
        "GET /p/patch1.5.1.qz.all.win32 200"},
       "download counts 3 3", "download 1", "newer 1"},
      // the probe of a downloader that has fetched no file yet answers by the status alone
      {"up to date: the full package alone", "1.5.0", {"1.5.0", "1.4.3"}, "selected",
       {"HEAD /p/patch1.5.1.qz.all.win32 200", "GET /p/patch1.5.1.qz.all.win32 200"},
       "download counts 1 1", "download 1", "newer 0"},
      {"nothing finished, base-version lines only: the full package alone", nullptr,
       {"0.0.0 1.1.0"}, "selected",
       {"HEAD /p/patch0.0.1.qz.all.win32 200", "GET /p/patch0.0.1.qz.all.win32 200"},
       "download counts 1 1", "download 1", "newer 1"},
      {"empty list", nullptr, {}, "selected", {}, "download counts 1 0", "download 0", "newer 1"},
  };
  // Only these two full-package names answer the HEAD probe with 200; the other probed names get
  // 404.
  PutZip("patch1.5.1.qz.all.win32", {{"full.txt", "f"}});
  PutZip("patch0.0.1.qz.all.win32", {{"full.txt", "f"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallDir install;
    if (c.finished) {
      ASSERT_TRUE(patch_test::WriteFile(install / L"findownload.dat", c.finished));
    }
    // A comment line and a blank line lead every list, so each case also shows they are skipped.
    std::string list = "#comment of the list\n\n";
    for (const std::string& item : c.list) {
      if (item.compare(0, 6, "0.0.0 ") == 0) {
        // Base-version entry: the base version is the sixth field, and "five" and "seven" only
        // fill the fifth and seventh.
        list += "0.0.0 " + Url("p/0.0.0.zip") + " 1 m five " + item.substr(6) + " seven\n";
        // All base-version lines share one archive, so the 0.0.0.zip request cannot tell them
        // apart.
        PutZip("0.0.0.zip", {{"base.txt", "b"}});
      } else {
        list += Line(item, item + ".zip");
        PutZip(item + ".zip", {{"v.txt", item}});
      }
    }
    PutList(list);
    // The server outlives the cases, so only requests made after this point belong to this case.
    const size_t before = server_.Requests().size();
    const DriverRun run = Run(L"fetch newer reset download", &install);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(run.With("newer"), Lines{c.newer});
    EXPECT_EQ(run.With("download "), (Lines{c.result, c.counts}));
    EXPECT_EQ(run.With("selected"), Lines{c.selected});
    Lines requests = {"GET /qz_patchlist_win32.2 200"};
    requests.insert(requests.end(), c.requests.begin(), c.requests.end());
    EXPECT_EQ(RequestsSince(before), requests);
    // "5 0" is the download-start message, as the next test labels it.
    EXPECT_EQ(Messages(run).front(), "5 0");
  }
}

TEST_F(PatchDownload, FullPackageUnpackMergeAndProgressMessages) {
  // The trailing CRLF is part of the file, so the finished version is read despite it.
  ASSERT_TRUE(patch_test::WriteFile(install_ / L"findownload.dat", "1.4.2\r\n"));
  // 1.4.2 equals the finished version and is not fetched; 1.4.3 and 1.5.0 are.
  PutList(Line("1.5.0", "1.5.0.zip") + Line("1.4.3", "1.4.3.zip") + Line("1.4.2", "1.4.2.zip"));
  PutZip("1.4.3.zip", {{"a.txt", "143"}, {"b.txt", "b"}});
  PutZip("1.5.0.zip", {{"a.txt", "150"}});
  PutZip("patch1.5.1.qz.all.win32", {{"a.txt", "full"}, {"d/", ""}, {"d/c.txt", "c"}});
  // Merged in download order with the full package last: a.txt ends "full", b.txt comes only from
  // 1.4.3, and d/c.txt is inside a folder entry.
  const DriverRun run = Run(L"fetch newer reset download unpack merge");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(run.With("download "), (Lines{"download 1", "download counts 3 3"}));
  EXPECT_EQ(run.With("unpack"), (Lines{"unpack 1", "unpack counts 3 3"}));
  EXPECT_EQ(run.With("merge"), Lines{"merge 1"});
  // Each archive brings "4 0" then one merged percent run, and each unpack brings "3 0" then "2"
  // percents. The probe's HEAD gives a lone "1 0", which starts a new run because 0 is below the
  // 100 before it.
  EXPECT_EQ(Messages(run), (Lines{"5 0",                  // download start
                                  "4 0", "1 100",         // 1.4.3.zip
                                  "4 0", "1 100",         // 1.5.0.zip
                                  "1 0",                  // the probe's HEAD
                                  "4 0", "1 100",         // the full package
                                  "3 0", "2 0", "2 100",  // 1.4.3: two files
                                  "3 0", "2 100",         // 1.5.0: one file
                                  "2 0", "2 100"}));      // full package: no count message
  EXPECT_EQ(server_.Requests(),
            (Lines{"GET /qz_patchlist_win32.2 200", "GET /p/1.4.3.zip 200",
                   "GET /p/1.5.0.zip 200", "HEAD /p/patch1.5.1.qz.all.win32 200",
                   "GET /p/patch1.5.1.qz.all.win32 200"}));
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\All\\a.txt"), "full");
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\All\\b.txt"), "b");
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\All\\d\\c.txt"), "c");
}

// Each case installs its own fault table, an empty one where the plain server is needed, and
// deletes TmpPatch first. Cases without "reset" therefore find no folder.
TEST_F(PatchDownload, FailureRoadsShowTheirBoxes) {
  const std::wstring tmp = install_ / L"TmpPatch\\";
  const std::wstring list_404 = L"提示|获取PatchList网络异常，错误信息：HTTP 404";
  struct Case {
    const char* name;
    std::string faults;
    std::wstring steps;
    Boxes boxes;
    std::string result;
    Lines requests;
  };
  const Case cases[] = {
      {"archive answers 404", "", L"reset " + Get("none.zip"),
       {L"提示|下载Patch网络异常，错误信息：HTTP 404"}, "get 0", {"GET /p/none.zip 404"}},
      {"body breaks off", "/p/a.zip truncated\n", L"reset " + Get("a.zip"),
       {L"提示|下载Patch网络异常，错误信息：Transferred a partial file"}, "get 0",
       {"GET /p/a.zip 200"}},
      {"no TmpPatch folder", "", Get("a.zip"), {L"提示|can not create file " + tmp + L"a.zip"},
       "get 0", {}},
      {"no TmpPatch folder for the probe", "", L"probe:" + Wide(Url("p/a.zip")) + L":a.zip",
       {L"提示|can not create tmp file " + tmp + L"a.zip_tmp"}, "probe 0", {}},
      {"only http and https", "", L"reset get:ftp://127.0.0.1/a.zip:a.zip",
       {L"提示|下载Patch网络异常，错误信息：Unsupported protocol"}, "get 0", {}},
      {"list answers 404: never parsed, retried three times",
       "/qz_patchlist_win32.2 notfound\n", L"fetch",
       {list_404, kRetry, list_404, kRetry, list_404, kRetry}, "fetch 0",
       {"GET /qz_patchlist_win32.2 404", "GET /qz_patchlist_win32.2 404",
        "GET /qz_patchlist_win32.2 404"}},
  };
  PutZip("a.zip", {{"a.txt", std::string(100000, 'a')}});
  PutList(Line("1.0.1", "a.zip"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(server_.SetFaults(c.faults));
    DeleteDirectory(install_ / L"TmpPatch");
    const size_t before = server_.Requests().size();
    const DriverRun run = Run(c.steps);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(BoxTexts(run), c.boxes);
    // The prefix is the result up to and including its first space, e.g. "get 0" selects the "get
    // " lines.
    EXPECT_EQ(run.With(c.result.substr(0, c.result.find(' ') + 1)), Lines{c.result});
    // No failure road may report a list entry.
    EXPECT_TRUE(run.With("entry").empty());
    EXPECT_EQ(RequestsSince(before), c.requests);
    // an error page is never kept as an archive
    EXPECT_FALSE(patch_test::Exists(tmp + L"none.zip"));
  }
}

// The base URL points at a port nothing listens on, so all three list fetches fail, then the https
// get fails the same way.
TEST_F(PatchDownload, ClosedPortAndHttpsAreNetworkErrors) {
  const std::string closed = std::to_string(server_.ClosedPort());
  const std::wstring refused = L"提示|获取PatchList网络异常，错误信息：Couldn't connect to server";
  // https is fetched like http (here from a port nothing listens on)
  const DriverRun run =
      RunDriver(install_, "http://127.0.0.1:" + closed + "/",
                L"fetch reset get:https://127.0.0.1:" + Wide(closed) + L"/a.zip:a.zip");
  EXPECT_EQ(run.exit_code, 0);
  // Each refused fetch is followed by its retry box; the final box is the get's own error.
  EXPECT_EQ(BoxTexts(run), (Boxes{refused, kRetry, refused, kRetry, refused, kRetry,
                                  L"提示|下载Patch网络异常，错误信息：Couldn't connect to server"}));
  EXPECT_EQ(run.With("fetch"), Lines{"fetch 0"});
  EXPECT_EQ(run.With("get"), Lines{"get 0"});
}

// The server stalls mid-body; the get ends with libcurl's timeout error and result 0.
TEST_F(PatchDownload, StalledTransferEndsAfterFiveSlowSeconds) {
  PutZip("a.zip", {{"a.txt", std::string(300000, 'a')}});
  ASSERT_TRUE(server_.SetFaults("/p/a.zip stall\n"));
  const DriverRun run = Run(L"reset " + Get("a.zip"));
  EXPECT_EQ(BoxTexts(run), Boxes{L"提示|下载Patch网络异常，错误信息：Timeout was reached"});
  EXPECT_EQ(run.With("get"), Lines{"get 0"});
}

TEST_F(PatchDownload, ChunkedAndThrottledBodiesArriveWhole) {
  const std::string content = MakeZip({{"a.txt", std::string(20000, 'a')}});
  ASSERT_TRUE(server_.Put("p/chunked.zip", content));
  ASSERT_TRUE(server_.Put("p/slow.zip", content));
  // The throttle argument is twice the archive size; the chunked body sends no length.
  ASSERT_TRUE(server_.SetFaults("/p/chunked.zip chunked\n/p/slow.zip throttle " +
                                std::to_string(content.size() * 2) + "\n"));
  const DriverRun run = Run(L"reset " + Get("chunked.zip") + L" " + Get("slow.zip"));
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(run.With("get"), (Lines{"get 1", "get 1"}));
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\chunked.zip"), content);
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\slow.zip"), content);
  // the chunked body's size is unknown: only the throttled one reports percents, several
  std::set<std::string> percents;
  // A set keeps only distinct percent lines; at least three prove the throttled body reported
  // progress along the way.
  for (const std::string& line : run.With("msg 1 ")) percents.insert(line);
  EXPECT_GE(percents.size(), 3u);
  EXPECT_EQ(run.With("msg 1 ").back(), "msg 1 100");
}

// Entries whose versions or URL hold "..", alone or after backslashes, are dropped unrequested;
// only 1.0.1 reaches TmpPatch\All.
TEST_F(PatchDownload, HostileListNeverReachesOutsideTmpPatch) {
  ASSERT_TRUE(patch_test::WriteFile(install_ / L"keep.txt", "keep"));
  ASSERT_TRUE(patch_test::WriteFile(install_ / L"Documents\\pkres\\keep.txt", "keep"));
  ASSERT_TRUE(patch_test::WriteFile(install_ / L"Documents\\keep.txt", "keep"));
  PutZip("a.zip", {{"x.txt", "x"}});
  PutZip("ok.zip", {{"ok.txt", "ok"}});
  PutList(Line("..", "a.zip") + Line("1.9.9\\..\\..", "a.zip") +
          Line("1.9.9\\..\\..\\Documents", "a.zip") + "1.0.2 " + Url("p/..\\..\\keep.txt") +
          " 1 m\n" + Line("1.0.1", "ok.zip"));
  const DriverRun run = Run(L"fetch newer reset download unpack merge");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(ReadFile(install_ / L"keep.txt"), "keep");
  EXPECT_EQ(ReadFile(install_ / L"Documents\\pkres\\keep.txt"), "keep");
  EXPECT_EQ(ReadFile(install_ / L"Documents\\keep.txt"), "keep");
  EXPECT_FALSE(patch_test::Exists(install_ / L"x.txt"));
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\All\\ok.txt"), "ok");
  // No request may name the hostile archive or the keep.txt path.
  for (const std::string& request : server_.Requests()) {
    EXPECT_TRUE(request.find("/p/a.zip") == std::string::npos &&
                request.find("keep") == std::string::npos)
        << request;
  }
}

// A second get to the same name appends, so the file is twice the archive's size; after "release"
// a new downloader still probes.
TEST_F(PatchDownload, SameNameAppendsAndReleaseStartsAFreshDownloader) {
  PutZip("a.zip", {{"a.txt", "a"}});
  const DriverRun run = Run(L"reset " + Get("a.zip") + L" " + Get("a.zip") + L" release probe:" +
                            Wide(Url("p/a.zip")) + L":a.zip");
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(run.With("get"), (Lines{"get 1", "get 1"}));
  const std::string zip = MakeZip({{"a.txt", "a"}});
  EXPECT_EQ(ReadFile(install_ / L"TmpPatch\\a.zip").size(), 2 * zip.size());
  // a new downloader that has made no file download yet still probes
  EXPECT_EQ(run.With("probe"), Lines{"probe 1"});
}

// Every chosen archive is fetched in order, but one that breaks off fails the step although a
// later one arrives.
TEST_F(PatchDownload, OneFailedDownloadFailsTheStep) {
  // The list is newest first, but the requests show 1.0.1 fetched before 1.0.2.
  PutList(Line("1.0.2", "1.0.2.zip") + Line("1.0.1", "1.0.1.zip"));
  PutZip("1.0.1.zip", {{"a.txt", std::string(100000, 'a')}});
  PutZip("1.0.2.zip", {{"b.txt", "b"}});
  ASSERT_TRUE(server_.SetFaults("/p/1.0.1.zip truncated\n"));
  const DriverRun run = Run(L"fetch newer reset download");
  EXPECT_EQ(BoxTexts(run), Boxes{L"提示|下载Patch网络异常，错误信息：Transferred a partial file"});
  // 1.0.1 breaks off and 1.0.2 arrives; two archive GETs give "3 2", and the result is 0.
  EXPECT_EQ(run.With("download "), (Lines{"download 0", "download counts 3 2"}));
  EXPECT_EQ(server_.Requests(),
            (Lines{"GET /qz_patchlist_win32.2 200", "GET /p/1.0.1.zip 200", "GET /p/1.0.2.zip 200",
                   "HEAD /p/patch1.0.1.qz.all.win32 404"}));
}

// A probe sends HEAD; the text step afterwards still sends GET and returns the body.
TEST_F(PatchDownload, TextRequestAfterAProbeIsAGetOfTheBody) {
  PutList("1.0.1 " + Url("p/a.zip") + " 1 m\n");
  PutZip("a.zip", {{"a.txt", "a"}});
  const DriverRun run =
      Run(L"reset " + Get("a.zip") + L" probe:" + Wide(Url("p/a.zip")) + L":a.zip text:" +
          Wide(Url("qz_patchlist_win32.2")));
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(run.With("probe"), Lines{"probe 1"});
  // The reported text is the list body without its trailing newline.
  EXPECT_EQ(run.With("text"), Lines{"text 1 1.0.1 " + Url("p/a.zip") + " 1 m"});
  EXPECT_EQ(server_.Requests(), (Lines{"GET /p/a.zip 200", "HEAD /p/a.zip 200",
                                       "GET /qz_patchlist_win32.2 200"}));
}

}  // namespace
