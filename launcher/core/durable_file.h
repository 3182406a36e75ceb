// Writes that hold when the writer is killed: a file is on disk before anything that depends on
// it is recorded, and a small record is replaced whole or not at all.
#pragma once

#include <string>
#include <vector>

// Pushes the file's data from the system cache to the disk. False when it cannot be opened.
bool FlushFileToDisk(const std::wstring& path);

// FlushFileToDisk for every path, in one pass after all of them were written, several at a
// time: each flush waits for the disk, and flushes that wait together are served together
// (one journal commit or log write for many), which flushing each file as it is written never
// allows. True when every flush succeeded.
bool FlushFilesToDisk(const std::vector<std::wstring>& paths);

// Replaces path with text, each LF written as CR LF (what a text-mode write gives). The text goes
// to path + ".tmp", is flushed, and is renamed over path, so that a reader finds the old content
// or the new one, never a part. False, with path unchanged, when any of it fails.
bool WriteTextFileAtomically(const std::wstring& path, const std::string& text);
