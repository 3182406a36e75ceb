// qzLayoutView: the game's in-game web page window.
#include <windows.h>
#include <ole2.h>

#include "command_line.h"
#include "layout_view.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR command_line, int show_command) {
  qzview::ViewState& state = qzview::State();
  // An over-long token is refused like a wrong tag: nothing may be cut or run past its buffer.
  if (!qzview::ParseViewArgs(command_line, &state.args)) return 0;
  if (state.args.tag != qzview::kViewTag) return 0;
  state.parent_window = state.args.parent;
  // Stays initialised for the life of the process. On failure every OLE call fails and the
  // window stays empty but still closes.
  ::OleInitialize(nullptr);
  qzview::QzLayoutView& view = qzview::QzLayoutView::GetInstance();
  if (!view.InitInstance(instance, show_command)) return 0;
  return view.Run();
}
