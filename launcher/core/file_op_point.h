// A point just before one file operation of the backup, the replacement, the restore or their
// records. Test builds end the process at the k-th point when QZ_KILL_AT_FILE_OP is k, as a kill
// at that moment would, so that a test can walk every moment of an update; the shipped images
// do nothing here.
#pragma once

void FileOperationPoint();
