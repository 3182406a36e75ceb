/*
 * Tests two URL helpers: SplitProtocolUrl, which splits a URL of the form text:name/argument at
 * its first colon and the first slash after it, putting name plus ".dll" and the argument into
 * caller buffers of kUrlPartSize and returning 0 or -1; and IsBareLibraryName, which accepts a
 * library name only when it is no path. The table cases pin the exact edges where a split starts
 * to fail.
 */
#include "protocol_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vxprotocal::IsBareLibraryName;
using vxprotocal::kUrlPartSize;
using vxprotocal::SplitProtocolUrl;

// One table row; loaderFile and argument are checked only when ok is true, since a failed split
// promises nothing about the buffers.
struct SplitCase {
  const char* what;
  std::string url;
  bool ok;
  std::string loaderFile;
  std::string argument;
};

TEST(SplitProtocolUrl, SplitsAtFirstColonAndFirstSlash) {
  // The limits: 1019 name characters plus ".dll" give a 1023-character loader file, and the
  // argument may hold 1023 characters; one more in either makes the split fail.
  const std::string name1019(1019, 'n');
  const std::string arg1023(1023, 'a');
  const SplitCase cases[] = {
      {"drive letter in the argument", "scheme:L/C:/v/a.mp4", true, "L.dll", "C:/v/a.mp4"},
      {"empty argument", "vx:L/", true, "L.dll", ""},
      {"empty text before the colon", ":L/x", true, "L.dll", "x"},
      {"one-character loader name", "vx:L/x", true, "L.dll", "x"},
      {"later colons and slashes stay", "vx:L/a:b//c/", true, "L.dll", "a:b//c/"},
      {"only the first colon counts", "a:b:c/d", true, "b:c.dll", "d"},
      {"loader name at its limit", "vx:" + name1019 + "/x", true, name1019 + ".dll", "x"},
      {"argument at its limit", "vx:L/" + arg1023, true, "L.dll", arg1023},
      {"both at their limits", "vx:" + name1019 + "/" + arg1023, true, name1019 + ".dll",
       arg1023},
      {"loader name one over", "vx:" + name1019 + "n/x", false, "", ""},
      {"argument one over", "vx:L/" + arg1023 + "a", false, "", ""},
      {"slash right after the colon", "vx://host/path", false, "", ""},
      {"slash before the colon", "a/b:L/x", false, "", ""},
      {"slash before the colon, none after", "dir/vx:L", false, "", ""},
      {"no colon", "L/x", false, "", ""},
      {"no slash", "vx:L", false, "", ""},
      {"empty url", "", false, "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.what);
    char loaderFile[kUrlPartSize];
    char argument[kUrlPartSize];
    const int rc = SplitProtocolUrl(c.url.c_str(), loaderFile, argument);
    ASSERT_EQ(rc, c.ok ? 0 : -1);
    if (c.ok) {
      EXPECT_EQ(std::string(loaderFile), c.loaderFile);
      EXPECT_EQ(std::string(argument), c.argument);
    }
  }
}

TEST(SplitProtocolUrl, NullUrlFails) {
  char loaderFile[kUrlPartSize];
  char argument[kUrlPartSize];
  EXPECT_EQ(SplitProtocolUrl(nullptr, loaderFile, argument), -1);
}

TEST(IsBareLibraryName, RefusesAnythingThatIsAPath) {
  EXPECT_TRUE(IsBareLibraryName("vxfakeloader.dll"));
  // "..dll" holds no separator, so it is bare; any backslash, or a drive colon as in "C:x.dll",
  // makes a name a path.
  EXPECT_TRUE(IsBareLibraryName("..dll"));
  EXPECT_FALSE(IsBareLibraryName("..\\vxfakeloader.dll"));
  EXPECT_FALSE(IsBareLibraryName("\\\\127.0.0.1\\share\\x.dll"));
  EXPECT_FALSE(IsBareLibraryName("\\bin\\x.dll"));
  EXPECT_FALSE(IsBareLibraryName("C:x.dll"));
  EXPECT_FALSE(IsBareLibraryName("C:\\bin\\x.dll"));
}

}  // namespace
