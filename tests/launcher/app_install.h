// A throw-away installation for the launcher tests: a unique folder whose name holds a space
// (in the temporary folder, or on the small file system named in QZ_SMALL_DISK),
// with a decoy program at the path Windows would wrongly try first for an unquoted command line
// ("<root>\qz.exe" for "<root>\qz app\qzmain.exe ..."), the launcher and the stand-in game.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace kit_test {

struct GameStart {
  DWORD pid = 0;
  std::wstring command_line;
};

class SampleInstall {
 public:
  // with_programs: copies qzLauncher.exe and the stand-in game and writes a complete install
  // (D3DCompiler_43.dll, dbghelp.dll, version.ini "1.0.0", an empty HashRes).
  explicit SampleInstall(bool with_programs = true);
  ~SampleInstall();
  SampleInstall(const SampleInstall&) = delete;
  SampleInstall& operator=(const SampleInstall&) = delete;

  // Installation folder, with its trailing backslash.
  const std::wstring& Dir() const { return dir_; }
  const std::wstring& Root() const { return root_; }
  std::wstring Path(const std::wstring& relative) const { return dir_ + relative; }

  // Relative names may use '\' or '/'; folders are created as needed.
  void Write(const std::wstring& relative, const std::string& content) const;
  std::string Read(const std::wstring& relative) const;  // empty when missing
  bool Exists(const std::wstring& relative) const;
  void Remove(const std::wstring& relative) const;

  // Copies the stand-in game (built beside the test) to a path under the root.
  void CopyGameTo(const std::wstring& path_under_root) const;

  // Starts of the stand-in game recorded in the given folder's "qzmain.log".
  static std::vector<GameStart> GameStarts(const std::wstring& folder);
  std::vector<GameStart> GameStarts() const { return GameStarts(dir_); }
  // Waits until at least count starts are recorded in folder (generous time-out).
  static bool WaitForGameStarts(const std::wstring& folder, size_t count);

  // True when any program runs from under the installation folder.
  bool AnythingRunning() const;
  // True when the decoy ever ran.
  bool DecoyRan() const;

 private:
  std::wstring root_;
  std::wstring dir_;
};

// Full-path of a file beside the test executable.
std::wstring BesideTest(const wchar_t* name);

// 1.0.1 installed over 1.0.0: it replaced a.txt and c.txt, whose base copies its backup keeps;
// b.txt is still the base one.
void SubVersionInstalled(const SampleInstall& install);

}  // namespace kit_test
