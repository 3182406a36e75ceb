/*
 * Tests for the launcher's file helpers: joining and comparing names, checking that a relative
 * name stays inside a folder, deleting and creating folder trees, checking existence, loading
 * files, reading UTF-8 text, deriving paths from the running executable, and setting the launcher
 * folder. Each test builds its files under a fresh TempDir with WriteBytes, calls one helper, and
 * checks the disk afterwards with Exists or ReadBytes. Tests that set read-only or hidden
 * attributes clear them before they end. The last test copies a probe executable into awkward
 * folders and reads back what the started process wrote.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include "core_test_util.h"
#include "file_names.h"
#include "file_util.h"
#include "install_dir.h"
#include "text_util.h"

using core_test::Exists;
using core_test::ReadBytes;
using core_test::TempDir;
using core_test::WriteBytes;

namespace {

// Slashes in the left part become backslashes ("C:/game" gives "C:\game\x.dll"), but the right
// part keeps its own ("a\b/c"). An empty left part yields the right part alone. An empty right
// part still gets a separator ("a\"), and a trailing separator on the left is not doubled.
TEST(JoinPath, Table) {
  const struct {
    const wchar_t* left;
    const wchar_t* right;
    const wchar_t* joined;
  } cases[] = {
      {L"C:/game", L"x.dll", L"C:\\game\\x.dll"},  {L"", L"x.dll", L"x.dll"},
      {L"C:\\game\\", L"x.dll", L"C:\\game\\x.dll"}, {L"a", L"b/c", L"a\\b/c"},
      {L"C:/game/", L"x", L"C:\\game\\x"},          {L"a", L"", L"a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.joined, JoinPath(c.left, c.right)) << c.joined;
  EXPECT_EQ(L"a\\b\\c", ToBackslashes(L"a/b\\c"));
}

// Names match regardless of letter case, including non-ASCII (é and É), of slash kind, of repeated
// slashes, and of trailing dots and spaces on any component ("sub. " equals "sub"). Inner spaces
// and the position of a separator still count.
TEST(FileNameKey, NamesWindowsOpensAsOneFile) {
  const struct {
    const wchar_t* a;
    const wchar_t* b;
    bool same;
  } cases[] = {
      {L"a.txt", L"A.TXT", true},
      {L"sub/b.bin", L"SUB\\b.bin", true},
      {L"sub//b.bin", L"sub\\b.bin", true},
      {L"qzLauncher.exe", L"QZLauncher.exe", true},
      {L"qzLauncher.exe", L"qzlauncher.exe. ", true},
      {L"sub. \\a", L"sub\\a", true},
      {L"\u00e9.dat", L"\u00c9.DAT", true},
      {L"a.txt", L"a.txt2", false},
      {L"sub\\a", L"suba", false},
      {L"a b", L"ab", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.same, SameFileName(c.a, c.b)) << static_cast<const void*>(c.a);
  }
  // The first spelling of each file is kept, in first-seen order. "A.txt", "SUB\B" and the second
  // "a.txt" are dropped because SameFileName matches them to earlier names.
  EXPECT_EQ((std::vector<std::wstring>{L"a.txt", L"sub/b"}),
            WithoutRepeatedFiles({L"a.txt", L"sub/b", L"A.txt", L"SUB\\B", L"a.txt"}));
}

// Dots inside a name ("a..b", ".hidden") and a doubled separator are accepted. Rejected are empty,
// drive-absolute, rooted and UNC paths, any component made only of dots and spaces ("..", ".",
// "...", ". ."), a stream colon, and the drive-relative "C:x".
TEST(IsSafeRelativePath, RejectsNamesThatCouldLeaveTheInstallation) {
  const wchar_t* safe[] = {L"qzmain.exe", L"bin\\x.dll", L"Documents/pkres/EF/33EF2F",
                           L"a..b", L".hidden", L"dir.d\\file", L"a\\\\b"};
  const wchar_t* unsafe[] = {L"",          L"C:\\Windows\\x.dll", L"\\x", L"/x",
                             L"\\\\srv\\s\\x", L"..\\x",           L"a/../../x",
                             L"a\\..",     L".",                 L"a\\.\\b",
                             L"...\\x",    L"x:stream",          L"a\\. .\\b",
                             L"C:x"};
  for (const wchar_t* name : safe) EXPECT_TRUE(IsSafeRelativePath(name)) << testing::PrintToString(std::wstring(name));
  for (const wchar_t* name : unsafe) EXPECT_FALSE(IsSafeRelativePath(name)) << testing::PrintToString(std::wstring(name));
}

// A missing folder reports failure, while an empty folder or a nested tree reports success only
// once it is completely gone.
TEST(DeleteDirectory, MissingEmptyAndFullTrees) {
  TempDir dir;
  EXPECT_FALSE(DeleteDirectory(dir / L"missing"));
  ASSERT_TRUE(::CreateDirectoryW((dir / L"empty").c_str(), nullptr));
  EXPECT_TRUE(DeleteDirectory(dir / L"empty"));
  EXPECT_FALSE(Exists(dir / L"empty"));
  WriteBytes(dir / L"tree\\a.txt", "a");
  WriteBytes(dir / L"tree\\sub\\deeper\\b.bin", "b");
  WriteBytes(dir / L"tree\\sub\\c", "c");
  EXPECT_TRUE(DeleteDirectory(dir / L"tree"));
  EXPECT_FALSE(Exists(dir / L"tree"));
}

// The read-only file stops the delete: the call returns false and the file stays.
TEST(DeleteDirectory, StopsAtAReadOnlyFileAndReportsFailure) {
  TempDir dir;
  WriteBytes(dir / L"tree\\locked.txt", "x");
  core_test::MakeReadOnly(dir / L"tree\\locked.txt", true);
  EXPECT_FALSE(DeleteDirectory(dir / L"tree"));
  EXPECT_TRUE(Exists(dir / L"tree\\locked.txt"));
  core_test::MakeReadOnly(dir / L"tree\\locked.txt", false);
}

// Keep mode (true) spares files whose path below the top exactly matches a protected name,
// together with the folders holding them. Near misses are deleted: a suffix, a sibling, an
// unlisted hex name ("AB/123456") or a deeper file. A folder left empty ("AB") goes too. The call
// still returns true, but all_deleted turns false.
TEST(DeleteDirectory, KeepModeLeavesProtectedResourcesAndTheirFolders) {
  TempDir dir;
  const std::wstring top = dir / L"pkres";
  WriteBytes(top + L"\\EF\\33EF2F", "keep1");
  WriteBytes(top + L"\\06\\22E39E", "keep2");
  WriteBytes(top + L"\\EF\\33EF2F.bak", "go");
  WriteBytes(top + L"\\EF\\x", "go");
  WriteBytes(top + L"\\AB\\123456", "go");
  WriteBytes(top + L"\\AB\\deep\\y", "go");
  WriteBytes(top + L"\\loose.txt", "go");
  bool all_deleted = true;
  EXPECT_TRUE(DeleteDirectory(top, true, L"", &all_deleted));
  EXPECT_FALSE(all_deleted);
  EXPECT_EQ("keep1", ReadBytes(top + L"\\EF\\33EF2F"));
  EXPECT_EQ("keep2", ReadBytes(top + L"\\06\\22E39E"));
  EXPECT_FALSE(Exists(top + L"\\EF\\33EF2F.bak"));
  EXPECT_FALSE(Exists(top + L"\\EF\\x"));
  EXPECT_FALSE(Exists(top + L"\\AB"));
  EXPECT_FALSE(Exists(top + L"\\loose.txt"));
}

// No file matches exactly: the case differs, a character differs, or the file sits a level too
// deep. So the whole tree goes and all_deleted stays true.
TEST(DeleteDirectory, KeepModeWithNothingProtectedActsLikePlainMode) {
  TempDir dir;
  WriteBytes(dir / L"t\\a\\b", "x");
  WriteBytes(dir / L"t\\EF\\33EF2G", "x");
  WriteBytes(dir / L"t\\ef\\5a\\B50CAE", "x");
  WriteBytes(dir / L"t\\EF\\33ef2f", "x");  // letter case differs  // nested one level too deep: not protected
  bool all_deleted = true;
  EXPECT_TRUE(DeleteDirectory(dir / L"t", true, L"", &all_deleted));
  EXPECT_TRUE(all_deleted);
  EXPECT_FALSE(Exists(dir / L"t"));
}

// A junction inside a folder being deleted is removed as a link; its target stays whole.
TEST(DeleteDirectory, RemovesJunctionsWithoutEnteringThem) {
  TempDir dir;
  const std::wstring outside = dir / L"outside";
  WriteBytes(outside + L"\\precious.txt", "keep me");
  WriteBytes(dir / L"tree\\plain.txt", "x");
  const std::wstring link = dir / L"tree\\link";
  // Checks the reparse-point attribute instead of trusting the return value of the call that made
  // the link.
  auto is_link = [&] {
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  };
  // Some systems report success for a symbolic link and create nothing: look, don't trust.
  ::CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  bool made = is_link();
  if (!made) {
    // Fall back to a mount-point reparse point (a junction), which needs no privilege.
    ::CreateDirectoryW(link.c_str(), nullptr);
    // FILE_FLAG_OPEN_REPARSE_POINT with backup semantics opens the empty directory itself, so
    // reparse data can be written onto it.
    HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const std::wstring target = L"\\??\\" + outside;
      // The buffer holds a 4-byte tag, two header WORDs and four name WORDs, then the target with
      // its NUL and a NUL for the empty print name. For a 30-character target that is 4 + 4 + 8 +
      // 64 = 80 bytes.
      std::vector<BYTE> buffer(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
                               (target.size() + 2) * sizeof(wchar_t));
      BYTE* p = buffer.data();
      auto put_word = [&](WORD w) { memcpy(p, &w, 2); p += 2; };
      const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
      memcpy(p, &tag, 4);
      p += 4;
      // The data length counts the bytes after the 8-byte tag-and-length header: 80 - 8 = 72 in
      // the example.
      put_word(static_cast<WORD>(buffer.size() - 8));
      put_word(0);
      put_word(0);                                                          // substitute offset
      put_word(static_cast<WORD>(target.size() * sizeof(wchar_t)));         // substitute length
      // The print name starts right after the substitute's NUL and has length 0. The vector was
      // zero-filled, so its terminator is already there.
      put_word(static_cast<WORD>((target.size() + 1) * sizeof(wchar_t)));   // print offset
      put_word(0);                                                          // print length
      memcpy(p, target.c_str(), (target.size() + 1) * sizeof(wchar_t));
      DWORD returned = 0;
      made = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buffer.data(),
                               static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
      ::CloseHandle(h);
    }
  }
  // Skips when neither a symbolic link nor a junction produced a reparse point.
  if (!made || !is_link()) {
    ::RemoveDirectoryW(link.c_str());
    GTEST_SKIP() << "this system cannot create directory links";
  }
  // The tree, link included, disappears while precious.txt survives, which shows the link was
  // removed rather than followed.
  EXPECT_TRUE(DeleteDirectory(dir / L"tree"));
  EXPECT_FALSE(Exists(dir / L"tree"));
  EXPECT_EQ("keep me", ReadBytes(outside + L"\\precious.txt"));
  // The same for a link handed over as the folder itself.
  ASSERT_TRUE(::CreateDirectoryW((dir / L"tree").c_str(), nullptr));
  ::CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  // This part runs only where a directory symbolic link can be created. Deleting the link itself
  // must leave the target's contents.
  if (is_link()) {
    EXPECT_TRUE(DeleteDirectory(link));
    EXPECT_EQ("keep me", ReadBytes(outside + L"\\precious.txt"));
  }
}

// With the flag true, the last component is a file name and only its parents are made. A trailing
// separator, already existing parts and an empty path all succeed. A rooted path without a drive
// fails.
TEST(CreateDirectories, ComponentsFileFlagAndExistingParts) {
  TempDir dir;
  EXPECT_TRUE(CreateDirectories(dir / L"a/b/c", false));
  EXPECT_TRUE(DirectoryExists(dir / L"a\\b\\c"));
  EXPECT_TRUE(CreateDirectories(dir / L"x/y/c.txt", true));
  EXPECT_TRUE(DirectoryExists(dir / L"x\\y"));
  EXPECT_FALSE(Exists(dir / L"x\\y\\c.txt"));
  EXPECT_TRUE(CreateDirectories(dir / L"t\\", false));
  EXPECT_TRUE(DirectoryExists(dir / L"t"));
  EXPECT_TRUE(CreateDirectories(dir / L"a\\b\\c\\d", false));  // existing parts are fine
  EXPECT_TRUE(CreateDirectories(L"", false));
  EXPECT_FALSE(CreateDirectories(L"\\rooted\\x", false));
  // A file in the middle "exists", so that component reports success; the next one fails.
  WriteBytes(dir / L"f", "file");
  // Creating "sub" under the file "f" fails. With the file flag, "f\name.txt" needs only "f",
  // which exists, so it succeeds.
  EXPECT_FALSE(CreateDirectories(dir / L"f\\sub", false));
  EXPECT_TRUE(CreateDirectories(dir / L"f\\name.txt", true));
}

// Bare drive forms succeed with or without a separator, even "Z:". An existing path counts as
// success even when it is a file. A missing parent is not created, so that call fails.
TEST(MakeDirectory, BareDrivesAndExistingPaths) {
  EXPECT_TRUE(MakeDirectory(L"C:"));
  EXPECT_TRUE(MakeDirectory(L"c:\\"));
  EXPECT_TRUE(MakeDirectory(L"Z:/"));
  EXPECT_FALSE(MakeDirectory(L""));
  TempDir dir;
  EXPECT_TRUE(MakeDirectory(dir / L"new"));
  EXPECT_TRUE(MakeDirectory(dir / L"new"));
  WriteBytes(dir / L"file", "x");
  EXPECT_TRUE(MakeDirectory(dir / L"file"));
  EXPECT_FALSE(MakeDirectory(dir / L"no\\parent"));
}

// PathExists accepts files and folders whatever their read-only or hidden attributes.
// DirectoryExists accepts only folders. Both return false for an empty path.
TEST(Exists, FilesFoldersAndAttributes) {
  TempDir dir;
  WriteBytes(dir / L"f.txt", "x");
  ::CreateDirectoryW((dir / L"ro").c_str(), nullptr);
  ::SetFileAttributesW((dir / L"ro").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(PathExists(dir / L"f.txt"));
  EXPECT_TRUE(PathExists(dir / L"ro"));
  EXPECT_FALSE(PathExists(dir / L"nothing"));
  EXPECT_FALSE(PathExists(L""));
  EXPECT_FALSE(DirectoryExists(dir / L"f.txt"));
  EXPECT_TRUE(DirectoryExists(dir / L"ro"));
  EXPECT_FALSE(DirectoryExists(L""));
  ::SetFileAttributesW((dir / L"ro").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// With true, a NUL is appended after the data: "ab\0cd" compares as six bytes ending in zero, and
// the inner NUL is kept. An empty file still yields a buffer. A missing file, an empty path or a
// directory yields null.
TEST(LoadFileBuffer, TerminatorEmptyMissingAndHeldFiles) {
  TempDir dir;
  WriteBytes(dir / L"data.bin", std::string("ab\0cd", 5));
  FileBuffer with(LoadFileBuffer(dir / L"data.bin", true));
  ASSERT_TRUE(with);
  EXPECT_EQ(0, memcmp(with.get(), "ab\0cd\0", 6));
  WriteBytes(dir / L"empty.bin", "");
  FileBuffer empty(LoadFileBuffer(dir / L"empty.bin", true));
  ASSERT_TRUE(empty);
  EXPECT_EQ('\0', empty.get()[0]);
  FileBuffer empty_raw(LoadFileBuffer(dir / L"empty.bin", false));
  EXPECT_TRUE(empty_raw);
  EXPECT_EQ(nullptr, LoadFileBuffer(dir / L"missing.bin", true));
  EXPECT_EQ(nullptr, LoadFileBuffer(L"", true));
  EXPECT_EQ(nullptr, LoadFileBuffer(dir.Path(), true));
  // Another program writing the file still lets it be read (read and write sharing).
  HANDLE writer = ::CreateFileW((dir / L"data.bin").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, writer);
  FileBuffer shared(LoadFileBuffer(dir / L"data.bin", false));
  EXPECT_TRUE(shared);
  ::CloseHandle(writer);
}

TEST(ReadTextFileW, Utf8UpToTheFirstNul) {
  TempDir dir;
  // E4 B8 AD is the UTF-8 form of U+4E2D. Decoding stops at the NUL, so "tail" is dropped.
  WriteBytes(dir / L"t.txt", std::string("\xE4\xB8\xAD" "a\0tail", 8));
  std::wstring out = L"old";
  EXPECT_TRUE(ReadTextFileW(dir / L"t.txt", out));
  EXPECT_EQ(L"\u4E2Da", out);
  WriteBytes(dir / L"empty.txt", "");
  out = L"old";
  // An empty file counts as read but leaves out untouched. A missing file returns false and also
  // leaves it untouched.
  EXPECT_TRUE(ReadTextFileW(dir / L"empty.txt", out));
  EXPECT_EQ(L"old", out);
  EXPECT_FALSE(ReadTextFileW(dir / L"missing.txt", out));
  EXPECT_EQ(L"old", out);
  EXPECT_EQ(L"\u4E2Da", TextFileToWide(dir / L"t.txt"));
  EXPECT_EQ(L"", TextFileToWide(dir / L"missing.txt"));
}

TEST(OwnPath, ModulePathAndDerivedPaths) {
  const std::wstring self = ModuleFilePath();
  EXPECT_EQ(core_test::ExeDir() + L"launcher_core_file.exe", self);
  EXPECT_EQ(core_test::ExeDir() + L"qzLauncher.exe", LauncherExePath());
  // Traced cases: a path in "bin2" comes back unchanged. "D:\game" and "D:\Bin" both gain
  // "bin\qzmain.exe". An empty path gives an empty result.
  EXPECT_EQ(L"D:\\bin2\\qzLauncher.exe", BinGameExePathFor(L"D:\\bin2\\qzLauncher.exe"));
  EXPECT_EQ(L"D:\\game\\bin\\qzmain.exe", BinGameExePathFor(L"D:\\game\\qzLauncher.exe"));
  EXPECT_EQ(L"D:\\Bin\\bin\\qzmain.exe", BinGameExePathFor(L"D:\\Bin\\qzLauncher.exe"));
  EXPECT_EQ(L"", BinGameExePathFor(L""));
  EXPECT_EQ(L"D:\\game\\qzLauncher.exe", LauncherExePathFor(L"D:\\game\\QzWebHelper.exe"));
  EXPECT_EQ(L"", LauncherExePathFor(L""));
  EXPECT_FALSE(IsWebInstallPath());
  EXPECT_GT(GetFreeDiskSpace(core_test::ExeDir()), 0u);
  // A volume that does not exist reports zero free bytes.
  EXPECT_EQ(0u, GetFreeDiskSpace(L"Q:\\no\\such\\volume\\"));
}

TEST(ProtectedResourceNames, ExactMembership) {
  // The set holds exactly 47 names. Matching is exact, so letter case and the forward slash must
  // agree, unlike SameFileName.
  EXPECT_EQ(47u, ProtectedResourceNames.size());
  EXPECT_TRUE(IsProtectedResourceName(L"EF/33EF2F"));
  EXPECT_FALSE(IsProtectedResourceName(L"ef/33ef2f"));
  EXPECT_FALSE(IsProtectedResourceName(L"EF\\33EF2F"));
  EXPECT_TRUE(IsProtectedResourceName(L"68/558E5F"));
  EXPECT_TRUE(IsProtectedResourceName(L"68/ADD9FE"));
  EXPECT_TRUE(IsProtectedResourceName(L"06/22E39E"));
}

// The launcher's folder comes from its own path, wherever it is installed.
TEST(InitLauncherDirectory, SetsTheFolderAndMakesItCurrent) {
  TempDir dir;
  // The second executable path is 258 characters long: beyond a 256-character buffer, still
  // short enough for the system to start it.
  const size_t pad = 258 - dir.Path().size() - std::wstring(L"\\qzLauncher.exe").size();
  const std::wstring folders[] = {dir / L"Game \u4E2D\u00E9\\",
                                  dir / (std::wstring(pad, L'd') + L"\\")};
  for (const std::wstring& folder : folders) {
    const std::wstring exe = folder + L"qzLauncher.exe";
    ASSERT_TRUE(core_test::CopyProbe(exe)) << "copy failed, length " << exe.size();
    core_test::Process probe;
    const std::wstring out = dir / L"dirs.txt";
    // The probe, copied in as qzLauncher.exe, writes its results to dirs.txt, and the test waits
    // up to 60 seconds for exit code 0.
    ASSERT_TRUE(probe.Start(exe, L"init-dir \"" + out + L"\"")) << "length " << exe.size();
    ASSERT_EQ(0, probe.Wait(60000));
    std::wstring text;
    // The file is read as UTF-8, so the non-ASCII folder name must survive the round trip.
    Utf8ToWide(ReadBytes(out), text);
    // The first line is the folder with its trailing backslash, the second the same folder without
    // it.
    EXPECT_EQ(folder + L"\n" + folder.substr(0, folder.size() - 1) + L"\n", text);
  }
}

}  // namespace
