#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "file_util.h"
#include "http_downloader.h"
#include "install_dir.h"
#include "patch_env.h"
#include "patch_list.h"
#include "patch_unpack.h"
#include "text_util.h"

namespace {

using patch_test::Exists;
using patch_test::InstallDir;
using patch_test::MakeZip;
using patch_test::ReadFile;
using patch_test::WriteFile;

std::string Utf8(const std::wstring& text) {
  std::string out;
  return WideToUtf8(text, out);
}

// An archive written byte by byte, so each field can carry what a damaged or hostile
// archive carries.
struct RawEntry {
  std::string name;
  std::string content;
  uint16_t method = Z_DEFLATED;  // 0 and 8 are coded; any other method keeps the bytes as given
  bool wrong_crc = false;
  uint32_t claimed_size = 0;     // 0: the content's own size
  bool crc_of_claimed = false;   // the CRC of the claimed part only, as a lying writer sets it
  uint32_t zeros = 0;            // in place of content: that many zero bytes, deflated in pieces
  uint32_t cut_data = 0;         // bytes dropped from the end of the coded data (sizes follow)
  uint32_t claimed_compressed = 0;  // 0: the coded data's own size
  int64_t local_at = -1;         // >= 0: the central record points there, no local entry is written
};
struct RawArchive {
  std::vector<RawEntry> entries;
  int counted = -1;  // the entries the end record counts; -1: all of them
  bool damage_first_record = false;
  bool no_directory = false;        // local entries only, then the end record
  bool records_share_first = false; // every central record points at the first local entry
  std::string trailing{};           // bytes after the end record
};

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

std::string RawDeflate(const std::string& data) {
  z_stream z = {};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Zeros deflated a piece at a time: the test never holds them whole, so that its own peak
// working set stays the extraction's. Returns the stream and sets the zeros' CRC.
std::string DeflateZeros(uint32_t count, uint32_t* crc) {
  const std::string piece(1 << 20, '\0');
  z_stream z = {};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  std::string buffer(1 << 16, '\0');
  uLong sum = crc32(0, nullptr, 0);
  for (uint32_t left = count;;) {
    const uInt n = static_cast<uInt>(std::min<uint32_t>(left, static_cast<uint32_t>(piece.size())));
    left -= n;
    sum = crc32(sum, reinterpret_cast<const Bytef*>(piece.data()), n);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = n;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(&buffer[0]);
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, 0, buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (left == 0 && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  *crc = static_cast<uint32_t>(sum);
  return out;
}

// Bytes that do not compress, so that an entry of them spans as many pieces on disk as out.
std::string Noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return out;
}

// One entry's header fields shared by its local and central records (version needed .. name
// length), and its coded data.
struct CodedEntry {
  std::string common;
  std::string data;
};

CodedEntry Code(const RawEntry& e) {
  CodedEntry out;
  uint32_t zeros_crc = 0;
  out.data = e.zeros ? DeflateZeros(e.zeros, &zeros_crc)
             : e.method == Z_DEFLATED ? RawDeflate(e.content) : e.content;
  out.data.resize(out.data.size() - std::min<size_t>(e.cut_data, out.data.size()));
  const uint32_t real_size = e.zeros ? e.zeros : static_cast<uint32_t>(e.content.size());
  const uint32_t size = e.claimed_size ? e.claimed_size : real_size;
  uint32_t crc = e.zeros ? zeros_crc
                         : crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                 static_cast<uInt>(e.crc_of_claimed ? size : real_size));
  if (e.wrong_crc) crc ^= 0x5a5a5a5a;
  Put16(out.common, 20);
  Put16(out.common, 0);
  Put16(out.common, e.method);
  Put16(out.common, 0);
  Put16(out.common, 0x21);
  Put32(out.common, crc);
  Put32(out.common, e.claimed_compressed ? e.claimed_compressed
                                         : static_cast<uint32_t>(out.data.size()));
  Put32(out.common, size);
  Put16(out.common, static_cast<uint32_t>(e.name.size()));
  Put16(out.common, 0);  // extra length
  return out;
}

// The entry's local header, name and data, as they lie in an archive.
std::string LocalEntry(const RawEntry& e) {
  const CodedEntry coded = Code(e);
  std::string out;
  Put32(out, 0x04034b50);
  return out + coded.common + e.name + coded.data;
}

std::string BuildZip(const RawArchive& archive) {
  std::string locals, directory;
  for (const RawEntry& e : archive.entries) {
    const CodedEntry coded = Code(e);
    const bool shared = archive.records_share_first && !locals.empty();
    const uint32_t offset = e.local_at >= 0 ? static_cast<uint32_t>(e.local_at)
                            : shared        ? 0
                                            : static_cast<uint32_t>(locals.size());
    if (!shared && e.local_at < 0) locals += LocalEntry(e);
    Put32(directory, 0x02014b50);
    Put16(directory, 20);
    directory += coded.common;
    Put16(directory, 0);  // comment length
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    Put32(directory, 0);  // external attributes
    Put32(directory, offset);
    directory += e.name;
  }
  if (archive.damage_first_record && !directory.empty()) directory[0] = 'X';
  if (archive.no_directory) directory.clear();
  const uint32_t counted = archive.counted < 0 ? static_cast<uint32_t>(archive.entries.size())
                                               : static_cast<uint32_t>(archive.counted);
  std::string end;
  Put32(end, 0x06054b50);
  Put16(end, 0);
  Put16(end, 0);
  Put16(end, counted);
  Put16(end, counted);
  Put32(end, static_cast<uint32_t>(directory.size()));
  Put32(end, static_cast<uint32_t>(locals.size()));
  Put16(end, 0);
  return locals + directory + end + archive.trailing;
}

// The names in a folder, sorted.
std::vector<std::string> ListFolder(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8(name));
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// A message-only window standing in for the repair dialog; Take() returns what was posted.
class ProgressSink {
 public:
  ProgressSink() {
    window_ = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
    SetProgressWindow(window_);
  }
  ~ProgressSink() {
    SetProgressWindow(nullptr);
    ::DestroyWindow(window_);
  }
  // "<message - WM_USER>:<wParam>" in posting order.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    MSG msg;
    while (::PeekMessageW(&msg, window_, WM_USER + 1, WM_USER + 5, PM_REMOVE)) {
      out.push_back(std::to_string(msg.message - WM_USER) + ":" + std::to_string(msg.wParam));
    }
    return out;
  }

 private:
  HWND window_;
};

class PatchUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLauncherDirectoryForTesting(install_.Path());
    PatchList.clear();
    ReleaseDownloader();  // no probe has succeeded: no full package in these tests
  }
  void TearDown() override { SetProgressWindow(nullptr); }

  std::wstring Tmp(const std::wstring& relative) const {
    return install_ / (L"TmpPatch\\" + relative);
  }
  // An extraction folder, made beforehand as the unpack step does.
  std::string Out(const std::wstring& relative) const {
    CreateDirectories(install_ / relative, false);
    return Utf8(install_ / relative);
  }

  InstallDir install_;
};

TEST_F(PatchUnpack, ExtractsEveryFileAndReportsOnlyTheLast) {
  const std::wstring archive = install_ / L"five.zip";
  ASSERT_TRUE(WriteFile(archive, MakeZip({{"a.txt", "A"},
                                          {"sub/", ""},
                                          {"sub/b.txt", "B"},
                                          {"sub/deep/", ""},
                                          {"sub/deep/c.txt", "C"},
                                          {"d.txt", ""},
                                          {"\xE6\x96\x87.txt", "wide"}})));
  ProgressSink sink;
  EXPECT_TRUE(UnzipToDirectory(Utf8(archive), Out(L"out\\"), OnUnzipProgress));
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{"2:0", "2:0", "2:0", "2:0", "2:100"}));
  EXPECT_EQ(ReadFile(install_ / L"out\\a.txt"), "A");
  EXPECT_EQ(ReadFile(install_ / L"out\\sub\\deep\\c.txt"), "C");
  EXPECT_EQ(ReadFile(install_ / L"out\\d.txt"), "");
  EXPECT_EQ(ReadFile(install_ / L"out\\\x6587.txt"), "wide");
}

TEST_F(PatchUnpack, EmptyMissingAndBrokenArchives) {
  ProgressSink sink;
  const std::wstring empty = install_ / L"empty.zip";
  ASSERT_TRUE(WriteFile(empty, MakeZip({})));
  EXPECT_TRUE(UnzipToDirectory(Utf8(empty), Out(L"out"), OnUnzipProgress));
  EXPECT_FALSE(UnzipToDirectory(Utf8(install_ / L"none.zip"), Out(L"out"),
                                OnUnzipProgress));
  const std::wstring page = install_ / L"page.zip";
  ASSERT_TRUE(WriteFile(page, "<html>404</html>"));
  EXPECT_FALSE(UnzipToDirectory(Utf8(page), Out(L"out"), OnUnzipProgress));
  std::string damaged = MakeZip({{"x.txt", std::string(4000, 'x')}});
  damaged[40] ^= 0x55;  // inside the compressed data of the only entry
  const std::wstring bad = install_ / L"bad.zip";
  ASSERT_TRUE(WriteFile(bad, damaged));
  EXPECT_FALSE(UnzipToDirectory(Utf8(bad), Out(L"out"), OnUnzipProgress));
  EXPECT_TRUE(sink.Take().empty());
}

TEST_F(PatchUnpack, FileWithoutItsFolderFailsTheOthersAreWritten) {
  const std::wstring archive = install_ / L"a.zip";
  ASSERT_TRUE(WriteFile(archive, MakeZip({{"ok.txt", "1"}, {"nofolder/x.txt", "2"}})));
  EXPECT_FALSE(UnzipToDirectory(Utf8(archive), Out(L"out"), nullptr));
  EXPECT_EQ(ReadFile(install_ / L"out\\ok.txt"), "1");
  EXPECT_FALSE(Exists(install_ / L"out\\nofolder"));
}

TEST_F(PatchUnpack, HostileEntryNamesAreRefusedAndNothingLeavesTheFolder) {
  const std::wstring archive = install_ / L"hostile.zip";
  ASSERT_TRUE(WriteFile(archive, MakeZip({{"../evil1.txt", "x"},
                                          {"..\\evil2.txt", "x"},
                                          {"sub/", ""},
                                          {"sub/../../evil3.txt", "x"},
                                          {"sub\\..\\..\\evil4.txt", "x"},
                                          {"../up/", ""},
                                          {"C:evil5.txt", "x"},
                                          {"/evil6.txt", "x"},
                                          {"\\evil7.txt", "x"},
                                          {"ok.txt", "fine"}})));
  EXPECT_FALSE(UnzipToDirectory(Utf8(archive), Out(L"box\\out"), nullptr));
  EXPECT_EQ(ReadFile(install_ / L"box\\out\\ok.txt"), "fine");
  for (const wchar_t* name : {L"box\\evil1.txt", L"box\\evil2.txt", L"box\\evil3.txt",
                              L"evil3.txt", L"evil4.txt", L"box\\evil4.txt", L"box\\up",
                              L"box\\out\\evil5.txt", L"evil6.txt", L"evil7.txt"}) {
    EXPECT_FALSE(Exists(install_ / name)) << Utf8(name);
  }
}

// Every archive here fails its extraction as a whole, and nothing lands outside its folder;
// entries the reader can vouch for may still be written.
TEST_F(PatchUnpack, DamagedArchivesFailAndNothingLeavesTheFolder) {
  const RawEntry a{"a.txt", "A"}, b{"b.txt", "B"}, c{"c.txt", "C"};
  RawEntry bzip2{"odd.bin", "BZh91AY&SY not really bzip2"};
  bzip2.method = 12;
  bzip2.wrong_crc = true;
  RawEntry bad_crc{"bad.txt", "stored with a wrong check"};
  bad_crc.method = 0;
  bad_crc.wrong_crc = true;
  // More data than the record claims, with the CRC of the part it claims.
  RawEntry longer{"long.txt", std::string(3000, 'l') + std::string(3000, 'm')};
  longer.claimed_size = 3000;
  longer.crc_of_claimed = true;
  RawEntry longer_stored = longer;
  longer_stored.method = 0;
  // The method alone tells it: the CRC is right for the bytes as they lie.
  RawEntry odd_right_crc{"odd.bin", "kept as they are"};
  odd_right_crc.method = 12;
  RawEntry shorter{"short.txt", std::string(3000, 's')};
  shorter.claimed_size = 6000;
  RawEntry shorter_stored{"short.bin", Noise(1 << 20, 7)};
  shorter_stored.method = 0;
  shorter_stored.claimed_size = 3 << 19;
  // Where b's local header should be lie a's header bytes, or nothing at all.
  RawEntry b_in_header = b, b_past_end = b;
  b_in_header.local_at = 7;
  b_past_end.local_at = 1 << 20;
  RawArchive cut_end{{a, b, c}};
  cut_end.trailing = std::string("PK\x05\x06\0\0", 6);
  RawArchive locals_only{{a, b}, 0};
  locals_only.no_directory = true;
  const struct {
    const char* label;
    RawArchive archive;
    std::vector<std::string> written;
  } cases[] = {
      {"end record counts three over two", {{a, b}, 3}, {}},
      {"end record counts one over three", {{a, b, c}, 1}, {}},
      {"end record counts none over two", {{a, b}, 0}, {}},
      {"first central record unreadable", {{a, b}, -1, true}, {}},
      {"method twelve", {{a, bzip2}}, {"a.txt"}},
      {"method twelve with a right CRC", {{a, odd_right_crc}}, {"a.txt"}},
      {"deflated data shorter than claimed", {{shorter, a}}, {"a.txt"}},
      {"stored data shorter than claimed", {{shorter_stored, a}}, {"a.txt"}},
      {"a local header where none is", {{a, b_in_header}}, {}},
      {"a local header past the end", {{a, b_past_end}}, {}},
      {"stored with a wrong CRC", {{bad_crc, a}}, {"a.txt"}},
      {"a cut end record after a whole one", cut_end, {}},
      {"local entries before an end record counting none", locals_only, {}},
      {"a count of none over a directory of no records", {{a, b}, 0, true}, {}},
      {"more deflated data than claimed", {{longer, a}}, {"a.txt"}},
      {"more stored data than claimed", {{longer_stored, a}}, {"a.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DeleteDirectory(install_ / L"box");
    const std::wstring archive = install_ / L"damaged.zip";
    ASSERT_TRUE(WriteFile(archive, BuildZip(c.archive)));
    EXPECT_FALSE(UnzipToDirectory(Utf8(archive), Out(L"box\\out"), nullptr));
    EXPECT_EQ(ListFolder(install_ / L"box\\out"), c.written);
    EXPECT_EQ(ListFolder(install_ / L"box"), std::vector<std::string>{"out"});
  }
  // The same entries, undamaged, extract.
  DeleteDirectory(install_ / L"box");
  ASSERT_TRUE(WriteFile(install_ / L"whole.zip", BuildZip({{a, b, c}})));
  EXPECT_TRUE(UnzipToDirectory(Utf8(install_ / L"whole.zip"), Out(L"box\\out"), nullptr));
  EXPECT_EQ(ListFolder(install_ / L"box\\out"), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// A zip bomb's shape: many central records over one deflate stream, each reading as a whole
// entry of its own. Refused as a whole, before anything is written.
TEST_F(PatchUnpack, OverlappingRecordsAreRefusedBeforeAnythingIsWritten) {
  const std::string zeros(1 << 20, '\0');
  RawArchive bomb{{{"a.bin", zeros}, {"b.bin", zeros}, {"c.bin", zeros}, {"d.bin", zeros}}};
  bomb.records_share_first = true;
  const std::string bytes = BuildZip(bomb);
  EXPECT_LT(bytes.size(), 4096u);
  ASSERT_TRUE(WriteFile(install_ / L"bomb.zip", bytes));
  EXPECT_FALSE(UnzipToDirectory(Utf8(install_ / L"bomb.zip"), Out(L"box\\out"), nullptr));
  EXPECT_TRUE(ListFolder(install_ / L"box\\out").empty());
  // The same entries, each with its own data, extract.
  bomb.records_share_first = false;
  ASSERT_TRUE(WriteFile(install_ / L"four.zip", BuildZip(bomb)));
  EXPECT_TRUE(UnzipToDirectory(Utf8(install_ / L"four.zip"), Out(L"box\\out"), nullptr));
  EXPECT_EQ(ListFolder(install_ / L"box\\out"),
            (std::vector<std::string>{"a.bin", "b.bin", "c.bin", "d.bin"}));
}

// Records that start apart but still share bytes: one entry's data begin inside another's.
TEST_F(PatchUnpack, RecordsWhoseDataBeginInsideAnothersAreRefused) {
  RawEntry inner{"inner.txt", "the same bytes read twice"};
  inner.method = 0;
  RawEntry outer{"outer.bin", "head" + LocalEntry(inner) + "tail"};
  outer.method = 0;
  // The inner entry's local header lies 4 bytes into the outer entry's data.
  inner.local_at = 30 + static_cast<int64_t>(outer.name.size()) + 4;
  // A deflated entry whose record claims the next entry's header and data as well: its stream ends
  // before them, so it reads whole.
  RawEntry first{"first.txt", std::string(5000, 'f')};
  first.claimed_compressed = static_cast<uint32_t>(RawDeflate(first.content).size() + 64);
  const RawEntry second{"second.txt", "second"};
  const struct {
    const char* label;
    RawArchive archive;
  } cases[] = {{"a whole local entry inside another's data", {{outer, inner}}},
               {"a record claiming the next entry's bytes", {{first, second}}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DeleteDirectory(install_ / L"box");
    ASSERT_TRUE(WriteFile(install_ / L"nested.zip", BuildZip(c.archive)));
    EXPECT_FALSE(UnzipToDirectory(Utf8(install_ / L"nested.zip"), Out(L"box\\out"), nullptr));
    EXPECT_TRUE(ListFolder(install_ / L"box\\out").empty());
  }
}

// An entry that fails after its first piece was written: the file it began is deleted, and the
// entries around it are written.
TEST_F(PatchUnpack, EntryFailingAfterItsFirstPieceLeavesNoFile) {
  const std::string noise = Noise(1 << 20, 11);  // two pieces of the extraction
  RawEntry deflated_crc{"big.bin", noise};
  deflated_crc.wrong_crc = true;
  RawEntry stored_crc = deflated_crc;
  stored_crc.method = 0;
  RawEntry cut{"big.bin", noise};
  cut.cut_data = 100 << 10;  // the stream stops short; the record's sizes say what is there
  const RawEntry a{"a.txt", "A"}, z{"z.txt", "Z"};
  const struct {
    const char* label;
    RawEntry entry;
  } cases[] = {{"deflated, wrong CRC", deflated_crc},
               {"stored, wrong CRC", stored_crc},
               {"deflate stream cut", cut}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DeleteDirectory(install_ / L"out");
    ASSERT_TRUE(WriteFile(install_ / L"late.zip", BuildZip({{a, c.entry, z}})));
    EXPECT_FALSE(UnzipToDirectory(Utf8(install_ / L"late.zip"), Out(L"out"), nullptr));
    EXPECT_EQ(ListFolder(install_ / L"out"), (std::vector<std::string>{"a.txt", "z.txt"}));
  }
}

TEST_F(PatchUnpack, EntriesOfSeveralPiecesAreWrittenWhole) {
  RawEntry stored{"stored.bin", Noise((3 << 19) + 7, 3)};
  stored.method = 0;
  const RawEntry deflated{"deflated.bin", Noise((3 << 19) + 7, 5)};
  ASSERT_TRUE(WriteFile(install_ / L"pieces.zip", BuildZip({{stored, deflated}})));
  EXPECT_TRUE(UnzipToDirectory(Utf8(install_ / L"pieces.zip"), Out(L"out"), nullptr));
  EXPECT_TRUE(ReadFile(install_ / L"out\\stored.bin") == stored.content);
  EXPECT_TRUE(ReadFile(install_ / L"out\\deflated.bin") == deflated.content);
}

// A folder entry is read like a file (it has no bytes): one that cannot be read is not
// created, fails the extraction, and so do the files inside it.
TEST_F(PatchUnpack, FolderEntriesAreReadLikeFiles) {
  RawEntry wrong_crc{"sub/", ""};
  wrong_crc.method = 0;
  wrong_crc.wrong_crc = true;
  RawEntry odd_method{"sub/", ""};
  odd_method.method = 12;
  RawEntry with_bytes{"sub/", "a folder holds no bytes"};
  RawEntry no_header{"sub/", ""};
  no_header.local_at = 5;
  RawEntry stored{"sub/", ""};
  stored.method = 0;
  const RawEntry a{"a.txt", "A"}, inside{"sub/x.txt", "X"};
  const struct {
    const char* label;
    RawEntry folder;
    bool extracts;
    std::vector<std::string> written;
  } cases[] = {{"wrong CRC", wrong_crc, false, {"a.txt"}},
               {"method twelve", odd_method, false, {"a.txt"}},
               {"bytes in a folder entry", with_bytes, false, {"a.txt"}},
               {"no local header", no_header, false, {}},
               {"stored, whole", stored, true, {"a.txt", "sub"}},
               {"deflated, whole", {"sub/", ""}, true, {"a.txt", "sub"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DeleteDirectory(install_ / L"out");
    ASSERT_TRUE(WriteFile(install_ / L"folders.zip", BuildZip({{a, c.folder, inside}})));
    EXPECT_EQ(UnzipToDirectory(Utf8(install_ / L"folders.zip"), Out(L"out"), nullptr),
              c.extracts);
    EXPECT_EQ(ListFolder(install_ / L"out"), c.written);
    EXPECT_EQ(ReadFile(install_ / L"out\\sub\\x.txt"), c.extracts ? "X" : "<missing>");
  }
}

// An archive without entries is a lone end record: nothing but its own comment may follow it.
TEST_F(PatchUnpack, AnEmptyArchiveIsALoneEndRecord) {
  const auto end_record = [](uint32_t comment_size) {
    std::string out;
    Put32(out, 0x06054b50);
    for (int i = 0; i < 4; ++i) Put16(out, 0);  // disks, entries here and in all
    Put32(out, 0);                              // directory size
    Put32(out, 0);                              // directory offset
    Put16(out, comment_size);
    return out;
  };
  const struct {
    const char* label;
    std::string bytes;
    bool extracts;
  } cases[] = {{"alone", end_record(0), true},
               {"with its comment", end_record(7) + "comment", true},
               {"followed by junk", end_record(0) + "junk", false},
               {"its comment followed by junk", end_record(7) + "comment" + "junk", false},
               {"a comment longer than the rest", end_record(9) + "comment", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(WriteFile(install_ / L"empty.zip", c.bytes));
    EXPECT_EQ(UnzipToDirectory(Utf8(install_ / L"empty.zip"), Out(L"out"), nullptr), c.extracts);
  }
}

// A tiny archive whose entry claims gigabytes: the reader holds only the bytes really there.
// An entry whose data are really there, and one whose claim is all there is: the
// reader holds a bounded part of either, never the entry whole.
TEST_F(PatchUnpack, ClaimedSizeIsReadInBoundedMemory) {
  RawEntry lie{"big.bin", std::string(1000, 'z')};
  lie.claimed_size = 0xffffffffu;
  RawEntry real{"big.bin", ""};
  real.zeros = 256u << 20;
  const struct {
    const char* label;
    RawEntry entry;
    bool extracts;
  } cases[] = {{"a claim of 4 GiB over 1000 bytes", lie, false},
               {"256 MiB really there", real, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    DeleteDirectory(install_ / L"out");
    const std::string bytes = BuildZip({{c.entry}});
    EXPECT_LT(bytes.size(), 1u << 20);
    ASSERT_TRUE(WriteFile(install_ / L"big.zip", bytes));
    PROCESS_MEMORY_COUNTERS before = {}, after = {};
    ASSERT_TRUE(::K32GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before));
    EXPECT_EQ(UnzipToDirectory(Utf8(install_ / L"big.zip"), Out(L"out"), nullptr), c.extracts);
    ASSERT_TRUE(::K32GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after));
    EXPECT_LT(after.PeakWorkingSetSize - before.PeakWorkingSetSize, size_t{64} << 20);
    EXPECT_LT(after.PeakPagefileUsage - before.PeakPagefileUsage, size_t{64} << 20);
    EXPECT_EQ(ListFolder(install_ / L"out"),
              c.extracts ? std::vector<std::string>{"big.bin"} : std::vector<std::string>{});
  }
}

// Names Windows opens as devices, or under another name, never reach the file system.
TEST_F(PatchUnpack, DeviceAndNulNamesAreRefused) {
  using namespace std::string_literals;
  const std::wstring archive = install_ / L"devices.zip";
  ASSERT_TRUE(WriteFile(archive, BuildZip({{{"CON", "x"},
                                            {"nul.txt", "x"},
                                            {"COM1.txt", "x"},
                                            {"sub/", ""},
                                            {"sub/AUX.h", "x"},
                                            {"..\\\0x"s, "x"},
                                            {"trail.", "x"},
                                            {"ok.txt", "fine"}}})));
  EXPECT_FALSE(UnzipToDirectory(Utf8(archive), Out(L"box\\out"), nullptr));
  EXPECT_EQ(ListFolder(install_ / L"box\\out"), (std::vector<std::string>{"ok.txt", "sub"}));
  EXPECT_TRUE(ListFolder(install_ / L"box\\out\\sub").empty());
  EXPECT_EQ(ListFolder(install_ / L"box"), std::vector<std::string>{"out"});
}

TEST_F(PatchUnpack, PathOverTheLimitIsAFailedWriteNeverACutName) {
  const std::string destination = Out(L"out");
  const std::string fits(255 - destination.size() - 1, 'f');
  const std::string too_long(256 - destination.size() - 1, 'g');
  const std::wstring archive = install_ / L"long.zip";
  ASSERT_TRUE(WriteFile(archive, MakeZip({{fits, "1"}})));
  EXPECT_TRUE(UnzipToDirectory(Utf8(archive), destination, nullptr));
  ASSERT_TRUE(WriteFile(archive, MakeZip({{too_long, "2"}, {"ok.txt", "3"}})));
  EXPECT_FALSE(UnzipToDirectory(Utf8(archive), destination, nullptr));
  EXPECT_EQ(ReadFile(install_ / L"out\\ok.txt"), "3");
  // the only file starting with 'g' would be a cut name
  WIN32_FIND_DATAW found;
  HANDLE h = ::FindFirstFileW((install_ / L"out\\g*").c_str(), &found);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  if (h != INVALID_HANDLE_VALUE) ::FindClose(h);
}

TEST_F(PatchUnpack, UnpackThenMergeNewerWinsAMissingArchiveFailsTheStep) {
  ASSERT_TRUE(ResetTmpPatch());
  ASSERT_TRUE(WriteFile(Tmp(L"old.zip"), MakeZip({{"both.txt", "old"},
                                                  {"old.txt", "o"},
                                                  {"d/", ""},
                                                  {"d/x.txt", "old"}})));
  ASSERT_TRUE(WriteFile(Tmp(L"new.zip"), MakeZip({{"both.txt", "new"},
                                                  {"d/", ""},
                                                  {"d/x.txt", "new"}})));
  ASSERT_TRUE(WriteFile(Tmp(L"1.0.3\\stale.txt"), "stale"));
  SelectedPatches selected = {
      PatchEntry(L"1.0.3", L"http://h/p/missing.zip", L"", 0, L"", L""),
      PatchEntry(L"1.0.2", L"http://h/p/new.zip", L"", 0, L"", L""),
      PatchEntry(L"1.0.1", L"http://h/p/old.zip", L"", 0, L"", L""),
  };
  ProgressSink sink;
  // the others are unpacked all the same, but a patch that is not there is no success
  EXPECT_FALSE(UnpackPatches(selected, false));
  EXPECT_EQ(GetUnzipTotal(), 4);
  EXPECT_FLOAT_EQ(GetUnzipShare(), 1.0f / 4 * 0.2f);
  EXPECT_EQ(sink.Take(), (std::vector<std::string>{"3:0", "2:0", "2:0", "2:100",  // old.zip
                                                   "3:0", "2:0", "2:100"}));      // new.zip
  // the missing archive's folder is still emptied
  EXPECT_TRUE(Exists(Tmp(L"1.0.3")));
  EXPECT_FALSE(Exists(Tmp(L"1.0.3\\stale.txt")));

  EXPECT_TRUE(MergePatches(selected, false));
  EXPECT_EQ(ReadFile(Tmp(L"All\\both.txt")), "new");
  EXPECT_EQ(ReadFile(Tmp(L"All\\d\\x.txt")), "new");
  EXPECT_EQ(ReadFile(Tmp(L"All\\old.txt")), "o");

  // The oldest patch's copy into "All" fails (a folder stands where its file goes), the newer
  // ones go through: the merge still fails.
  ASSERT_TRUE(DeleteDirectory(Tmp(L"All")));
  ASSERT_TRUE(CreateDirectories(Tmp(L"All\\old.txt"), false));
  EXPECT_FALSE(MergePatches(selected, false));
  EXPECT_EQ(ReadFile(Tmp(L"All\\both.txt")), "new");
}

TEST_F(PatchUnpack, HostileVersionsNeverTouchAnythingOutsideTmpPatch) {
  ASSERT_TRUE(ResetTmpPatch());
  ASSERT_TRUE(WriteFile(install_ / L"keep.txt", "keep"));
  ASSERT_TRUE(WriteFile(install_ / L"Documents\\pkres\\keep.txt", "keep"));
  ASSERT_TRUE(WriteFile(Tmp(L"a.zip"), MakeZip({{"x.txt", "x"}})));
  SelectedPatches selected = {
      PatchEntry(L"..", L"http://h/p/a.zip", L"", 0, L"", L""),
      PatchEntry(L"1.9.9\\..\\..", L"http://h/p/a.zip", L"", 0, L"", L""),
      PatchEntry(L"1.9.9/../../Documents", L"http://h/p/a.zip", L"", 0, L"", L""),
      PatchEntry(L"1.0.0", L"http://h/p/..\\..\\keep.txt", L"", 0, L"", L""),
  };
  const int count_before = GetUnzipCount();
  EXPECT_FALSE(UnpackPatches(selected, false));
  EXPECT_FALSE(MergePatches(selected, false));
  EXPECT_EQ(ReadFile(install_ / L"keep.txt"), "keep");
  EXPECT_EQ(ReadFile(install_ / L"Documents\\pkres\\keep.txt"), "keep");
  EXPECT_FALSE(Exists(install_ / L"x.txt"));
  EXPECT_FALSE(Exists(Tmp(L"1.0.0")));
  EXPECT_EQ(GetUnzipCount(), count_before);
}

TEST_F(PatchUnpack, CopyDirectoryCopiesAllItCanAndReportsAnyFailure) {
  const std::wstring source = install_ / L"src";
  const std::wstring destination = install_ / L"dst";
  EXPECT_TRUE(CopyDirectory(install_ / L"nothing", destination));
  EXPECT_FALSE(Exists(destination));

  for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt", L"sub\\d.txt", L"sub\\e.txt"}) {
    ASSERT_TRUE(WriteFile(source + L"\\" + name, "new"));
  }
  EXPECT_TRUE(CopyDirectory(source, destination));
  EXPECT_EQ(ReadFile(destination + L"\\sub\\e.txt"), "new");

  // A folder in the way of a file fails its copy, at the top and inside a sub-folder.
  for (const wchar_t* blocked : {L"\\b.txt", L"\\sub\\d.txt"}) {
    SCOPED_TRACE(Utf8(blocked));
    DeleteDirectory(destination);
    ASSERT_TRUE(CreateDirectories(destination + blocked, false));
    EXPECT_FALSE(CopyDirectory(source, destination));
    for (const wchar_t* name : {L"a.txt", L"b.txt", L"c.txt", L"sub\\d.txt", L"sub\\e.txt"}) {
      if (std::wstring(L"\\") + name != blocked) {
        EXPECT_EQ(ReadFile(destination + L"\\" + name), "new") << Utf8(name);
      }
    }
  }

  // A folder that is there but cannot be listed (held without sharing) is no empty folder:
  // the copy fails, as the source itself or as a sub-folder.
  for (const wchar_t* held_folder : {L"", L"\\sub"}) {
    SCOPED_TRACE(Utf8(held_folder));
    DeleteDirectory(destination);
    HANDLE held = ::CreateFileW((source + held_folder).c_str(), GENERIC_READ, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(CopyDirectory(source, destination));
    ::CloseHandle(held);
    EXPECT_TRUE(CopyDirectory(source, destination));
  }
}

TEST_F(PatchUnpack, CopyDirectoryRefusesPathsOverMaxPath) {
  std::wstring deep = install_ / L"src";
  while (deep.size() < MAX_PATH - 20) deep += L"\\abcdefghij";
  ASSERT_TRUE(CreateDirectories(deep, false));
  ASSERT_TRUE(WriteFile(install_ / L"src\\top.txt", "t"));
  // \\?\ lets the test put a file where the engine's own path limit is passed
  const std::wstring long_file = L"\\\\?\\" + deep + L"\\a_file_name_past_the_limit.txt";
  HANDLE h = ::CreateFileW(long_file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  EXPECT_FALSE(CopyDirectory(install_ / L"src", install_ / L"dst"));
  EXPECT_EQ(ReadFile(install_ / L"dst\\top.txt"), "t");
}

TEST_F(PatchUnpack, BackupAndClearTheFourDataFolders) {
  for (const wchar_t* name : {L"Documents\\pkres\\EF\\33EF2F", L"Documents\\subver\\v.ini",
                              L"Documents\\patch_cache\\c.bin", L"Documents\\other\\o.txt"}) {
    ASSERT_TRUE(WriteFile(install_ / name, "data"));
  }
  ASSERT_TRUE(ResetTmpPatch());
  EXPECT_TRUE(BackupOriginalData());  // "qatools" is missing
  EXPECT_EQ(ReadFile(Tmp(L"OrgPatch\\pkres\\EF\\33EF2F")), "data");
  EXPECT_EQ(ReadFile(Tmp(L"OrgPatch\\patch_cache\\c.bin")), "data");
  EXPECT_FALSE(Exists(Tmp(L"OrgPatch\\qatools")));
  EXPECT_FALSE(Exists(Tmp(L"OrgPatch\\other")));
  EXPECT_TRUE(ClearGameData());
  for (const wchar_t* name : {L"pkres", L"subver", L"patch_cache", L"qatools"}) {
    EXPECT_FALSE(Exists(install_ / (std::wstring(L"Documents\\") + name)));
  }
  EXPECT_EQ(ReadFile(install_ / L"Documents\\other\\o.txt"), "data");
}

// The data folders go only once their copy is complete: a file nobody may read fails the
// backup, and a file that cannot be deleted (held) fails the clearing; a read-only one does not.
TEST_F(PatchUnpack, BackupAndClearReportEveryFailure) {
  ASSERT_TRUE(WriteFile(install_ / L"Documents\\pkres\\a.dat", "a"));
  ASSERT_TRUE(WriteFile(install_ / L"Documents\\subver\\locked.dat", "locked"));
  ASSERT_TRUE(WriteFile(install_ / L"Documents\\qatools\\q.dat", "q"));
  ASSERT_TRUE(ResetTmpPatch());
  HANDLE lock = ::CreateFileW((install_ / L"Documents\\subver\\locked.dat").c_str(), GENERIC_READ,
                              0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(BackupOriginalData());
  ::CloseHandle(lock);
  // the folders after the failed one are still copied
  EXPECT_EQ(ReadFile(Tmp(L"OrgPatch\\qatools\\q.dat")), "q");

  // A file someone holds cannot be deleted: the clearing stops there.
  const std::wstring held = install_ / L"Documents\\patch_cache\\h.dat";
  ASSERT_TRUE(WriteFile(held, "h"));
  lock = ::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ClearGameData());
  EXPECT_EQ(ReadFile(held), "h");
  // the clearing stops there: the folder after it is still whole
  EXPECT_EQ(ReadFile(install_ / L"Documents\\qatools\\q.dat"), "q");
  ::CloseHandle(lock);
  // A read-only file is the repair's to delete: it goes like any other.
  const std::wstring read_only = install_ / L"Documents\\patch_cache\\r.dat";
  ASSERT_TRUE(WriteFile(read_only, "r"));
  ASSERT_TRUE(::SetFileAttributesW(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(ClearGameData());
  EXPECT_FALSE(Exists(install_ / L"Documents\\patch_cache"));
}

}  // namespace
