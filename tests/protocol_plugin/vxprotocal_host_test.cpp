// Plays the outside FFmpeg-style player: loads vxprotocal.dll by name, finds its four exports
// and drives loader libraries through URLs. The loaders are the fakes beside this program;
// fake_loader.cpp documents what each argument makes them do.
#include "vxprotocal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

constexpr int kSeekSet = 0;
constexpr int kSeekCur = 1;
constexpr int kSeekEnd = 2;
constexpr int kSize = VXPROTOCAL_AVSEEK_SIZE;
constexpr int kForce = VXPROTOCAL_AVSEEK_FORCE;
// The fake loader's own results.
constexpr int kLoaderIoError = -5;
constexpr int kLoaderInvalid = -22;

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

unsigned char PatternByte(long long position) {
  return static_cast<unsigned char>(position % 251);
}

std::string ExeDir() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\'));
}

class VxProtocolHost : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = LoadLibraryA("vxprotocal.dll");
    ASSERT_NE(plugin_, nullptr) << "vxprotocal.dll beside the test, error " << GetLastError();
    open_ = Export<ff_vx_protocol_open_fn>(plugin_, "ff_vx_protocol_open");
    read_ = Export<ff_vx_protocol_read_fn>(plugin_, "ff_vx_protocol_read");
    seek_ = Export<ff_vx_protocol_seek_fn>(plugin_, "ff_vx_protocol_seek");
    close_ = Export<ff_vx_protocol_close_fn>(plugin_, "ff_vx_protocol_close");
    ASSERT_TRUE(open_ && read_ && seek_ && close_);
  }

  void TearDown() override {
    if (plugin_ != nullptr) {
      FreeLibrary(plugin_);
    }
  }

  // Reads in small chunks until the loader reports end or an error; returns that last result.
  int ReadToEnd(void* handle, std::string* data, int chunk = 7) {
    std::vector<char> buffer(chunk);
    for (;;) {
      const int n = read_(handle, buffer.data(), chunk);
      if (n <= 0) {
        return n;
      }
      data->append(buffer.data(), static_cast<size_t>(n));
    }
  }

  std::string Echo(const std::string& url) {
    void* handle = open_(url.c_str());
    EXPECT_NE(handle, nullptr) << url;
    if (handle == nullptr) {
      return "<no handle>";
    }
    std::string data;
    EXPECT_EQ(ReadToEnd(handle, &data), 0);
    EXPECT_EQ(close_(handle), 0);
    return data;
  }

  // How often the fake loader's export ran; 0 while the library is not even loaded.
  static int FakeOpenCalls() {
    HMODULE fake = GetModuleHandleA("vxfakeloader.dll");
    if (fake == nullptr) {
      return 0;
    }
    auto calls = Export<int(__cdecl*)()>(fake, "VxFakeLoaderOpenCalls");
    return calls != nullptr ? calls() : -1;
  }

  HMODULE plugin_ = nullptr;
  ff_vx_protocol_open_fn open_ = nullptr;
  ff_vx_protocol_read_fn read_ = nullptr;
  ff_vx_protocol_seek_fn seek_ = nullptr;
  ff_vx_protocol_close_fn close_ = nullptr;
};

TEST_F(VxProtocolHost, UrlsReachTheNamedLoaderWithTheirArgument) {
  const std::string arg1023(1023, 'a');
  const struct {
    std::string url;
    std::string argument;
  } cases[] = {
      {"vx:vxfakeloader/C:/v/a.mp4", "C:/v/a.mp4"},
      {"vx:vxfakeloader/", ""},
      {":vxfakeloader/x", "x"},
      {"vx player:vxfakeloader/a:b//c?d=1", "a:b//c?d=1"},
      {"vx:vxfakeloader/" + arg1023, arg1023},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 60));
    EXPECT_EQ(Echo(c.url), c.argument);
  }
}

TEST_F(VxProtocolHost, OpenFailsWithNull) {
  const std::string arg1024(1024, 'a');
  const std::string name1019(1019, 'n');
  const char* cases[] = {
      "",
      "vxfakeloader/x",            // no colon
      "vx:vxfakeloader",           // no slash
      "vx://vxfakeloader/x",       // slash right after the colon
      "dir/vx:vxfakeloader/x",     // slash before the colon, though another follows it
      "vx:vxnosuchloader/x",       // no such library
      "vx:vxnoexport/x",           // a library without OpenVXVideoFileLoader
      "vx:vxfakeloader/null",      // the loader gives no object
  };
  for (const char* url : cases) {
    EXPECT_EQ(open_(url), nullptr) << url;
  }
  EXPECT_EQ(open_(("vx:vxfakeloader/" + arg1024).c_str()), nullptr) << "argument of 1024";
  EXPECT_EQ(open_(("vx:" + name1019 + "/x").c_str()), nullptr) << "no such long name";
  EXPECT_EQ(open_(("vx:" + name1019 + "n/x").c_str()), nullptr) << "loader name of 1020";
}

TEST_F(VxProtocolHost, LoaderNamesThatArePathsNeverLoad) {
  // All but the share name the real fake loader by a path that would load it.
  const std::string dir = ExeDir();
  ASSERT_GT(dir.size(), 2u);
  ASSERT_EQ(dir[1], ':');
  const std::string rooted = dir.substr(2);  // "\...\bin", on the current drive
  const std::string drive = dir.substr(0, 2);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.c_str()));
  ASSERT_NE(GetFileAttributesA((rooted + "\\vxfakeloader.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);
  const std::string names[] = {
      dir + "\\vxfakeloader",               // absolute: ':' and '\'
      rooted + "\\vxfakeloader",            // rooted: '\' only
      ".\\vxfakeloader",                    // relative: '\' only
      "\\\\127.0.0.1\\bin\\vxfakeloader",   // network share
      "\\\\?\\" + dir + "\\vxfakeloader",   // extended-length path
  };
  const int callsBefore = FakeOpenCalls();
  for (const std::string& name : names) {
    const std::string url = "vx:" + name + "/bytes=4";
    EXPECT_EQ(open_(url.c_str()), nullptr) << url;
  }
  // The drive-relative form needs a URL whose first ":" is the scheme's, so the name holds
  // the drive's ":" too.
  EXPECT_EQ(open_(("vx:" + drive + "vxfakeloader/bytes=4").c_str()), nullptr);
  EXPECT_EQ(FakeOpenCalls(), callsBefore);
  // The bare name still loads from the same folder.
  void* handle = open_("vx:vxfakeloader/bytes=4");
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(close_(handle), 0);
}

TEST_F(VxProtocolHost, ReadsReturnTheLoadersResultsUnchanged) {
  for (int chunk : {1, 64, 4096}) {
    SCOPED_TRACE(chunk);
    void* handle = open_("vx:vxfakeloader/bytes=1000");
    ASSERT_NE(handle, nullptr);
    std::string data;
    EXPECT_EQ(ReadToEnd(handle, &data, chunk), 0);
    ASSERT_EQ(data.size(), 1000u);
    for (size_t i = 0; i < data.size(); ++i) {
      ASSERT_EQ(static_cast<unsigned char>(data[i]), PatternByte(static_cast<long long>(i)))
          << "byte " << i;
    }
    EXPECT_EQ(close_(handle), 0);
  }

  void* failing = open_("vx:vxfakeloader/fail=100");
  ASSERT_NE(failing, nullptr);
  char zero[1];
  EXPECT_EQ(read_(failing, zero, 0), 0);
  std::string data;
  EXPECT_EQ(ReadToEnd(failing, &data, 30), kLoaderIoError);
  EXPECT_EQ(data.size(), 100u);
  char byte[1];
  EXPECT_EQ(read_(failing, byte, 1), kLoaderIoError) << "the error stays";
  EXPECT_EQ(close_(failing), 0);
}

TEST_F(VxProtocolHost, SeekHandlesEveryWhence) {
  void* handle = open_("vx:vxfakeloader/bytes=1000");
  ASSERT_NE(handle, nullptr);
  const struct {
    const char* what;
    int offset;
    int whence;
    int result;
    bool reachesLoader;
  } cases[] = {
      {"start", 100, kSeekSet, 100, true},
      {"current", -10, kSeekCur, 90, true},
      {"end", -1, kSeekEnd, 999, true},
      {"start, forced", 5, kSeekSet | kForce, 5, true},
      {"current, forced", 20, kSeekCur | kForce, 25, true},
      {"end, forced", -250, kSeekEnd | kForce, 750, true},
      {"size", 0, kSize, -1, false},
      {"size, forced", 0, kSize | kForce, -1, false},
      {"size with an offset", 12345, kSize, -1, false},
      // Not exactly the size request once the force bit is gone: the loader decides.
      {"size with an origin", 0, kSize | kSeekEnd, kLoaderInvalid, true},
      {"unknown origin", 0, 3, kLoaderInvalid, true},
      {"lowest offset", INT_MIN, kSeekCur, kLoaderInvalid, true},
      {"largest offset", INT_MAX, kSeekSet, INT_MAX, true},
      {"back to the start", 0, kSeekSet, 0, true},
  };
  int seeksReachingLoader = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(seek_(handle, c.offset, c.whence), c.result);
    seeksReachingLoader += c.reachesLoader ? 1 : 0;
    if (c.result >= 0 && c.result < 1000) {
      unsigned char byte = 0;
      ASSERT_EQ(read_(handle, &byte, 1), 1);
      EXPECT_EQ(byte, PatternByte(c.result));
      ASSERT_EQ(seek_(handle, -1, kSeekCur), c.result);
      ++seeksReachingLoader;
    }
  }
  // The fake's close reports how many seeks it saw: none of the size requests.
  EXPECT_EQ(close_(handle), seeksReachingLoader);
}

TEST_F(VxProtocolHost, TwoHandlesShareOneLoadedLibrary) {
  const int callsBefore = FakeOpenCalls();
  void* first = open_("vx:vxfakeloader/bytes=500");
  ASSERT_NE(first, nullptr);
  const HMODULE loaded = GetModuleHandleA("vxfakeloader.dll");
  ASSERT_NE(loaded, nullptr);
  void* second = open_("other:vxfakeloader/bytes=500");
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(GetModuleHandleA("vxfakeloader.dll"), loaded);
  EXPECT_EQ(FakeOpenCalls(), callsBefore + 2);

  // Each handle keeps its own position.
  unsigned char a[10];
  unsigned char b[3];
  ASSERT_EQ(seek_(first, 300, kSeekSet), 300);
  ASSERT_EQ(read_(first, a, 10), 10);
  ASSERT_EQ(read_(second, b, 3), 3);
  EXPECT_EQ(a[0], PatternByte(300));
  EXPECT_EQ(a[9], PatternByte(309));
  EXPECT_EQ(b[0], PatternByte(0));
  EXPECT_EQ(b[2], PatternByte(2));

  EXPECT_EQ(close_(first), 1);
  ASSERT_EQ(read_(second, b, 3), 3);
  EXPECT_EQ(b[0], PatternByte(3));
  EXPECT_EQ(close_(second), 0);
  // Closing every handle leaves the library loaded.
  EXPECT_EQ(GetModuleHandleA("vxfakeloader.dll"), loaded);
}

}  // namespace
