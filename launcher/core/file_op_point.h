// A point just before one file operation of the backup, the replacement, the restore or their
// records. Test builds end the process at the k-th point when QZ_KILL_AT_FILE_OP is k, as a kill
// at that moment would, so that a test can walk every moment of an update; with
// QZ_PAUSE_AT_FILE_OP k and QZ_PAUSE_FLAG a file path they create that file at the k-th point
// and wait until the test deletes it, so that the test acts (starts a second launcher) at that
// very moment. The shipped images do nothing here.
#pragma once

void FileOperationPoint();
