// A small timestamped text log. Nothing in the repair flow writes to it; it is there for
// diagnostics builds.
#pragma once

#include <cstdio>

// Path of the log; at most 63 characters are kept.
extern wchar_t LogFilePath[64];

class TextLogFile {
 public:
  TextLogFile() { Open(); }
  ~TextLogFile() { Close(); }
  TextLogFile(const TextLogFile&) = delete;
  TextLogFile& operator=(const TextLogFile&) = delete;

  // Appends to LogFilePath, created when missing.
  void Open();
  void Close();
  // Empties the log: reopens LogFilePath for writing. Only when it is open.
  void Reset();
  FILE* File() const { return file_; }

 private:
  FILE* file_ = nullptr;
};

// The process's one log, opened on first use.
TextLogFile& GetTextLog();

// "[hh:mm.ss] " + the formatted text + "\n", flushed. -1 when the log is not open, else 0.
int WriteLogLine(TextLogFile& log, const wchar_t* format, ...);

void SetLogFilePath(const wchar_t* path);
