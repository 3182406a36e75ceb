// main() of every test program.
#include <windows.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
#if defined(__i386__)
  // Wine in WoW64 mode can fault a 32-bit process that ends while a thread it started is still
  // on its way in or out (a stand-in library's playback thread just joined, say): the tests
  // have passed or failed by now, so let such threads settle before the process ends.
  ::Sleep(100);
#endif
  return result;
}
