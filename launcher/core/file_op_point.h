// A point just before one file operation of the backup, the replacement, the restore or their
// records. Test builds act at the k-th point, so that a test can walk every moment of an update;
// the shipped images do nothing here:
// - QZ_KILL_AT_FILE_OP=k ends the process there, as a kill at that moment would;
// - QZ_PAUSE_AT_FILE_OP=k with QZ_PAUSE_FLAG=<path> creates that file there and waits until the
//   test deletes it (at most ten minutes), so that a test acts while the process is held at that
//   moment (starts a second program, fills the disk) rather than at a guess of time.
#pragma once

void FileOperationPoint();
