// Quellam.exe: the video player the client library starts for PlayVideo.
#include <windows.h>

#include "quellam_app.h"

// Constructed before the entry point runs; RunPlayerApp drives it.
QuellamApp g_quellam_app;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return PlayerProcessMain(L"Quellam"); }
