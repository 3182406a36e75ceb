// A library a URL can name that is not a loader: its one export is a near miss of the name the
// plug-in looks up, so only an exact lookup turns it away.
extern "C" __declspec(dllexport) void* __cdecl OpenVXVideoLoader(const char*) {
  return nullptr;
}
