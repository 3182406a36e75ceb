// The players' trace log: one file per executable name that every process of that program
// appends to. A named mutex derived from the path serialises whole lines between processes,
// and each write first moves to the end, so lines never tear or overwrite each other.
//
// Any thread may log at any time; before OpenTraceLog and after CloseTraceLog nothing is
// written. Lines below level 3 are dropped. Each line is made whole by its own thread before
// that thread takes the mutex, and only the file is written under it: a thread stuck in an
// allocation never holds the log.
#pragma once

#include <cstdio>  // __MINGW_PRINTF_FORMAT: the printf flavour vsnprintf implements
#include <string>

constexpr int kTraceLevel = 3;
// A log larger than this is emptied by the next process that opens it.
constexpr unsigned long long kTraceLogMaxBytes = 4194304;
// The longest line: its text (with a terminator) is cut to this many bytes, or half as many
// wide characters, whatever one input holds.
constexpr size_t kTraceLineBufferBytes = 2097152;
// Within a run the log does not grow past its cap either: a line is written only while the
// file holds at most kTraceLogMaxBytes, and the line that takes it over is followed by a
// note that the log is full. Over the cap, it is emptied by the next process that opens it,
// so the log starts afresh then, and never holds more than this: the cap, one whole line
// (time stamp, prefix, text, line end), the note, and the last line of a process ending
// itself that went in beside it (TraceLogNoHeap).
constexpr unsigned long long kTraceLogBoundBytes = kTraceLogMaxBytes + kTraceLineBufferBytes + 1024;

// prefix lands in every line as "[prefix] " (the players pass their process id).
void OpenTraceLog(const char* prefix, const wchar_t* path);
void TraceLog(int level, bool flush, const char* format, ...)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)));
// Formatted wide, written in the ANSI code page. Use %ls for wide string arguments.
void TraceLogW(int level, bool flush, const wchar_t* format, ...);
// One flushed line at level 3 whose text is written as it is, made without the heap: the
// line a process writes just before it ends itself because a thread of it is stuck, maybe
// holding the heap's lock. A text longer than a few hundred characters is cut. When the
// mutex cannot be had within its usual wait, the line still goes in, with one write through a
// handle opened for appending, unless the log is full.
void TraceLogNoHeap(const char* text);
void CloseTraceLog();

bool IsTraceLogOpen();
// "Global\VX_TRACE_EVENT_" + MD5 of the lower-cased path's UTF-16LE bytes.
std::wstring TraceMutexName(const std::wstring& path);
