// The callback an extraction reports through after each file it writes: passed in by the
// unpack step, called by the archive reader.
#pragma once

// Called after each file an extraction writes: (0, files written, files in the archive).
typedef void (*ExtractProgressFn)(int zero, int done, int total);
// Calls progress with the three values when it is set.
void ReportExtractProgress(ExtractProgressFn progress, int zero, int done, int total);
