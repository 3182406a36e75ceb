// LorvexApp.exe: the live player the client library starts for live streams.
#include <windows.h>

#include "lorvex_app.h"

// Constructed before the entry point runs; RunPlayerApp drives it.
LorvexApp g_lorvex_app;

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return PlayerProcessMain(L"LorvexApp"); }
