// A file being extracted: created empty, written in pieces, and deleted again unless it is
// committed whole, so that an entry that fails half-way leaves nothing behind.
#pragma once

#include <windows.h>

#include <string>

#include "base/scoped_handle.h"

class PartialFile {
 public:
  PartialFile() = default;
  ~PartialFile() { Discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates (or empties) the file; false when it cannot be opened for writing.
  bool Create(const std::wstring& path);
  bool IsOpen() const { return file_.IsValid(); }
  bool Write(const unsigned char* data, size_t size);
  // Closes the file for good; false, and the file is gone, when the close fails.
  bool Commit();
  // Closes and deletes the file made by Create, if any.
  void Discard();

 private:
  kit::ScopedHandle file_;
  std::wstring path_;
};
