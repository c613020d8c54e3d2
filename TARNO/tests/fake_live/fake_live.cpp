// A stand-in for Ableton Live on X11: records the file it was opened with
// (and its pid in "<record file>.pids", so that a test ends only its own),
// shows one window that names its pid, and on WM_DELETE_WINDOW either quits
// ("quit") or stays, as Live does while its save dialog waits ("stay").
//   fake_live quit|stay <record file> [set file]
// Run under the name wine or wine64, it stands in for Wine running a Windows
// program: it shows that program as its command line, as Wine's loader does.
//   wine <Windows program> quit|stay <record file> [set file]
// "hidden" records and waits without a display or a window, as a Live shown
// where this desktop cannot reach it.
// Its window is titled as Live's: "<set> [<its folder>] - Ableton Live", or
// "Untitled - Ableton Live" with no set; FAKE_LIVE_TITLE, when set, is the
// title instead (empty: none). FAKE_LIVE_OPEN names a file it holds open, as
// Live holds the files of the set it has loaded.
// A shortcut (.lnk), given as it is or through start.exe /Unix, starts the
// program it stands for: C:\ProgramData\Ableton\<name>\Program\<name>.exe.
//   wine [start.exe /Unix] <shortcut>.lnk quit|stay <record file> [set file]

#include <xcb/xcb.h>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
  xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  free(reply);
  return result;
}

int main(int argc, char** argv) {
  const char* slash = strrchr(argv[0], '/');
  const char* name = slash ? slash + 1 : argv[0];
  if ((strcmp(name, "wine") == 0 || strcmp(name, "wine64") == 0) && argc > 1) {
    char** program = argv + 1;
    const std::string first = program[0];
    if (first.size() >= 9 && strcasecmp(first.c_str() + first.size() - 9, "start.exe") == 0 && argc > 3 &&
        strcmp(program[1], "/Unix") == 0)
      program += 2;
    std::string shown = program[0];
    if (shown.size() > 4 && strcasecmp(shown.c_str() + shown.size() - 4, ".lnk") == 0) {
      const std::size_t cut = shown.find_last_of("/\\");
      const std::size_t from = cut == std::string::npos ? 0 : cut + 1;
      const std::string stem = shown.substr(from, shown.size() - 4 - from);
      shown = "C:\\ProgramData\\Ableton\\" + stem + "\\Program\\" + stem + ".exe";
    }
    for (char& c : shown)
      if (c == '/') c = '\\';  // Wine shows the program's Windows path
    program[0] = shown.data();
    execv("/proc/self/exe", program);
    return 127;
  }
  if (argc < 3) return 2;
  if (const char* held = getenv("FAKE_LIVE_OPEN")) {
    if (open(held, O_RDONLY) < 0) return 3;  // kept open until it ends
  }
  bool quits = strcmp(argv[1], "quit") == 0;
  const bool hidden = strcmp(argv[1], "hidden") == 0;
  if (FILE* pids = fopen((std::string(argv[2]) + ".pids").c_str(), "a")) {
    fprintf(pids, "%d\n", int(getpid()));
    fclose(pids);
  }
  if (hidden) {
    if (FILE* record = fopen(argv[2], "a")) {
      fprintf(record, "%s\n", argc > 3 ? argv[3] : "");
      fclose(record);
    }
    for (;;) pause();
  }
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
  xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
  uint32_t pid = uint32_t(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &deleteWindow);
  std::string title = "Untitled - Ableton Live";
  if (argc > 3) {
    const std::string set = argv[3];
    const std::size_t cut = set.find_last_of('/');
    std::string setName = set.substr(cut == std::string::npos ? 0 : cut + 1);
    if (setName.size() > 4 && strcasecmp(setName.c_str() + setName.size() - 4, ".als") == 0)
      setName.resize(setName.size() - 4);
    const std::string folder = cut == std::string::npos || cut == 0 ? std::string() : set.substr(0, cut);
    const std::size_t folderCut = folder.find_last_of('/');
    const std::string project = folder.substr(folderCut == std::string::npos ? 0 : folderCut + 1);
    title = setName + (project.empty() ? "" : " [" + project + "]") + " - Ableton Live";
  }
  if (const char* given = getenv("FAKE_LIVE_TITLE")) title = given;
  if (!title.empty()) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8,
                        uint32_t(title.size()), title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
  }
  xcb_map_window(c, window);
  // A round trip, so the window and its properties exist before the record says so.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (FILE* record = fopen(argv[2], "a")) {
    fprintf(record, "%s\n", argc > 3 ? argv[3] : "");
    fclose(record);
  }
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    bool close = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                 reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == deleteWindow;
    free(event);
    if (close && quits) break;
  }
  xcb_disconnect(c);
  return 0;
}
