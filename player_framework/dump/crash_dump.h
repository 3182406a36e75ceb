// Minidumps of unhandled exceptions, written through the DbgHelp that ships beside the
// executable (never the system's copy, whose version the player cannot choose).
#pragma once

#include <windows.h>

#include <string>

// Chooses the file-name prefix of the dumps ("LorvexApp", "Quellam"). Without a call the
// executable's base name is used.
void SetDumpPrefix(const wchar_t* prefix);
// The application-data folder + "\VX\logs\playersdk", the folder of the trace log.
std::wstring GetDumpDir();
// prefix + "%04d%02d%02d%02d%02d%02d%03d.dmp" of the given local time.
std::wstring DumpFileName(const std::wstring& prefix, const SYSTEMTIME& time);

// The unhandled-exception filter: writes a dump into GetDumpDir() and lets the system's own
// handling end the process (EXCEPTION_CONTINUE_SEARCH).
LONG WINAPI TopLevelFilter(EXCEPTION_POINTERS* info);
// Writes one dump into folder (the executable's folder when null or empty). True once the
// dump call was made, false when "DBGHELP.DLL" or its MiniDumpWriteDump is missing.
bool WriteDump(std::wstring* out_path, const wchar_t* folder, EXCEPTION_POINTERS* info);
// HKCU "Software\Kalmora\VX" "DumpType" is exactly "a-w-p".
bool IsFullMemoryDump();
// Reads a value of an HKCU subkey as text up to its first NUL; false when unreadable.
bool ReadRegistryString(const wchar_t* value_name, std::wstring& out, const wchar_t* subkey);
std::wstring GetDumpExeDir();
