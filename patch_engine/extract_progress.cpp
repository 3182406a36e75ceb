/*
 * Calls the extraction progress callback only when one is set.
 */
#include "extract_progress.h"

void ReportExtractProgress(ExtractProgressFn progress, int zero, int done, int total) {
  if (progress) progress(zero, done, total);
}
