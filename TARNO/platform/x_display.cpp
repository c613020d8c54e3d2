#include "platform/x_display.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace tarno::app::platform {
namespace {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
using Connection = std::unique_ptr<xcb_connection_t, FreeWith<xcb_disconnect>>;
template <class T>
using Reply = std::unique_ptr<T, FreeWith<free>>;

// The host and number of a display name; the screen part and a "unix/"
// protocol left out.
struct DisplayName {
  QByteArray host;
  QByteArray number;
};

std::optional<DisplayName> displayName(QByteArray name) {
  if (name.startsWith("unix/")) name = name.mid(5);
  const qsizetype colon = name.lastIndexOf(':');
  if (colon < 0) return std::nullopt;
  QByteArray host = name.left(colon);
  QByteArray number = name.mid(colon + 1);
  if (const qsizetype dot = number.indexOf('.'); dot >= 0) {
    const QByteArray screen = number.mid(dot + 1);
    if (screen.isEmpty() || !std::all_of(screen.begin(), screen.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    number = number.left(dot);
  }
  if (number.isEmpty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Leading zeros name the same number.
  while (number.size() > 1 && number.front() == '0') number.remove(0, 1);
  if (host == "unix") host.clear();
  return DisplayName{.host = host, .number = number};
}

Connection connectToDisplay() {
  int screen = 0;
  Connection c(xcb_connect(nullptr, &screen));
  if (!c || xcb_connection_has_error(c.get())) return nullptr;
  return c;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A text property of up to 4 KiB: UTF-8 for _NET_WM_NAME, Latin-1 for WM_NAME.
QString textProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, bool utf8) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
  if (!reply || reply->format != 8) return {};
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  return utf8 ? QString::fromUtf8(bytes, length) : QString::fromLatin1(bytes, length);
}

bool acceptsDelete(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t deleteAtom) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 32), nullptr));
  if (!reply) return false;
  auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
  int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
  return std::find(atoms, atoms + count, deleteAtom) != atoms + count;
}

void collectWindows(xcb_connection_t* c, xcb_window_t parent, std::vector<xcb_window_t>& out, int depth) {
  if (depth > 8) return;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
  if (!tree) return;
  xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    out.push_back(children[i]);
    collectWindows(c, children[i], out, depth + 1);
  }
}

// Every window of every screen, each with the pid it names (0 for none).
std::vector<std::pair<xcb_window_t, uint32_t>> windowsWithPids(xcb_connection_t* c) {
  const xcb_atom_t netWmPid = atom(c, "_NET_WM_PID");
  std::vector<xcb_window_t> windows;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
    collectWindows(c, it.data->root, windows, 0);
  // Every request first, then every reply: one round trip, not one per window.
  std::vector<xcb_get_property_cookie_t> cookies;
  cookies.reserve(windows.size());
  for (xcb_window_t window : windows)
    cookies.push_back(xcb_get_property(c, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1));
  std::vector<std::pair<xcb_window_t, uint32_t>> found;
  found.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookies[i], nullptr));
    const bool named = reply && xcb_get_property_value_length(reply.get()) >= 4;
    found.emplace_back(windows[i], named ? *static_cast<uint32_t*>(xcb_get_property_value(reply.get())) : 0);
  }
  return found;
}

}  // namespace

bool sameDisplay(const QByteArray& a, const QByteArray& b) {
  if (a == b) return true;
  const auto first = displayName(a);
  const auto second = displayName(b);
  return first && second && first->host == second->host && first->number == second->number;
}

std::map<pid_t, QStringList> windowTitles(const std::vector<pid_t>& pids) {
  std::map<pid_t, QStringList> titles;
  if (pids.empty() || qEnvironmentVariableIsEmpty("DISPLAY")) return titles;
  Connection c = connectToDisplay();
  if (!c) return titles;
  const xcb_atom_t netWmName = atom(c.get(), "_NET_WM_NAME");
  const xcb_atom_t utf8String = atom(c.get(), "UTF8_STRING");
  for (const auto& [window, pid] : windowsWithPids(c.get())) {
    if (std::find(pids.begin(), pids.end(), pid_t(pid)) == pids.end()) continue;
    QString title = textProperty(c.get(), window, netWmName, utf8String, true);
    if (title.isEmpty()) title = textProperty(c.get(), window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, false);
    if (!title.isEmpty()) titles[pid_t(pid)].append(title);
  }
  return titles;
}

void setWindowBackground(quint32 window, quint32 rgb) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) return;
  Connection c = connectToDisplay();
  if (!c) return;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c.get(), xcb_get_window_attributes(c.get(), window), nullptr));
  if (!attributes) return;
  // The pixel of that colour in the window's visual.
  const xcb_visualtype_t* visual = nullptr;
  for (auto screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())); screen.rem && !visual; xcb_screen_next(&screen))
    for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem && !visual; xcb_depth_next(&depth))
      for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem; xcb_visualtype_next(&type))
        if (type.data->visual_id == attributes->visual) {
          visual = type.data;
          break;
        }
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return;
  const auto scaled = [](quint32 value, quint32 mask) -> quint32 {
    if (mask == 0) return 0;
    const int shift = __builtin_ctz(mask);
    const quint32 top = mask >> shift;
    return ((value * top + 127) / 255) << shift & mask;
  };
  const quint32 pixel = scaled((rgb >> 16) & 0xff, visual->red_mask) | scaled((rgb >> 8) & 0xff, visual->green_mask) |
                        scaled(rgb & 0xff, visual->blue_mask);
  xcb_change_window_attributes(c.get(), window, XCB_CW_BACK_PIXEL, &pixel);
  // Taken before the connection ends.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
}

Result<int> askWindowsToClose(pid_t pid) {
  if (qEnvironmentVariableIsEmpty("DISPLAY"))
    return Failure{QStringLiteral("No X display to ask Ableton Live to quit on")};
  Connection c = connectToDisplay();
  if (!c) return Failure{QStringLiteral("Cannot open the X display to ask Ableton Live to quit")};
  const xcb_atom_t protocols = atom(c.get(), "WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = atom(c.get(), "WM_DELETE_WINDOW");
  int asked = 0;
  for (const auto& [window, owner] : windowsWithPids(c.get())) {
    if (owner != uint32_t(pid)) continue;
    if (!acceptsDelete(c.get(), window, protocols, deleteWindow)) continue;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    ++asked;
  }
  // A round trip before the connection ends: the X server closes a client
  // that has hung up without handling the requests it has not read yet, so
  // the close messages could be lost.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  if (asked > 0 && !sync)
    return Failure{QStringLiteral("The X display closed while asking Ableton Live to quit")};
  return asked;
}

}  // namespace tarno::app::platform
