/*
 * Serves the daemon's control socket. acquire_instance_lock takes a non-blocking exclusive flock
 * on daemon.lock beside the socket, and listen binds the socket and restricts it to its owner.
 * serve accepts clients forever, refuses those whose uid differs from the daemon's effective uid,
 * and starts a detached thread per client. Each thread subscribes to the state's event broadcast.
 * It then splits the input on line feeds, answers each line through handle_request with one reply
 * line, and writes pending events after each reply and whenever the event descriptor is readable.
 * Taking the lock before listen keeps a second daemon from unlinking a running daemon's socket.
 */
#include "ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "config.hpp"
#include "handlers/dispatch.hpp"
#include "models/command.hpp"
#include "threads/thread.hpp"
#include "utf8.hpp"

namespace tarno::ipc {
namespace {

// Bytes taken per read; a request longer than this is assembled over several reads in the
// connection's buffer.
constexpr std::size_t kReadBlock = 8192;

// A bare file name has no parent to create; otherwise the directory is created, which also places
// daemon.lock's directory.
Result<void> create_socket_parent(const std::filesystem::path& socket_path) {
  if (!socket_path.has_parent_path()) return success();
  auto created = config::create_private_dirs(socket_path.parent_path());
  if (!created) return std::move(created).error().context("Failed to create socket parent directory");
  return success();
}

// send may write only part of the bytes, so the loop continues until all are out, and EINTR
// retries the same bytes. MSG_NOSIGNAL turns a write to a closed client into an EPIPE error
// instead of a SIGPIPE signal.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return posix_error("Failed to write to client", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

// Accept errors that say nothing about the listener itself: retry them.
bool is_transient_accept_error(int err) {
  // Any errno not listed here, such as EBADF or EINVAL, ends serve with that error.
  switch (err) {
    case EINTR: case ECONNABORTED: case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM:
    case EPROTO: case EPERM: case EAGAIN: case ENETDOWN: case ENOPROTOOPT: case EHOSTDOWN:
    case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Compares the peer's uid from SO_PEERCRED with the daemon's effective uid; when the credentials
// cannot be read, the peer counts as another user and is refused.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Each taken event becomes one line. Events the receiver dropped are only counted in the log; the
// client is not told. The first failed write returns, and the rest of the batch is not sent.
Result<void> write_events(int fd, threads::Broadcast<models::Event>::Receiver& events) {
  auto received = events.take();
  if (received.dropped > 0) spdlog::warn("Client lagged — dropped events n={}", received.dropped);
  for (const auto& event : received.items) TARNO_TRY(write_all(fd, models::event_line(event)));
  return success();
}

}  // namespace

// The lock lasts as long as the returned descriptor stays open, because a flock goes with the open
// file; the caller must keep it for the daemon's lifetime. LOCK_NB makes a second instance fail at
// once instead of waiting, and O_CREAT with mode 0600 lets the first start create the file.
Result<platform::Fd> acquire_instance_lock(const std::filesystem::path& socket_path) {
  TARNO_TRY(create_socket_parent(socket_path));
  auto lock_path = socket_path.parent_path() / "daemon.lock";
  platform::Fd fd(::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return posix_error(lock_path.string(), errno).context("Failed to open daemon lock file");
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
    return Error("Another tarno-daemon instance is already running — exiting");
  return fd;
}

Result<platform::Fd> listen(const std::filesystem::path& socket_path) {
  if (auto r = create_socket_parent(socket_path); !r) return std::move(r).error();

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& path_text = socket_path.native();
  // sun_path needs room for the terminating NUL, so a path of exactly sizeof sun_path bytes is
  // refused; the memcpy copies size()+1 bytes to include that NUL.
  if (path_text.size() >= sizeof address.sun_path)
    return Error(fmt::format("Socket path is too long ({} bytes, at most {})", path_text.size(),
                             sizeof address.sun_path - 1))
        .context("Failed to bind Unix socket");
  std::memcpy(address.sun_path, path_text.c_str(), path_text.size() + 1);

  // Only unlink: whatever else sits there (a folder) makes the bind fail.
  struct stat st {};
  // lstat looks at the path itself, so a symlink left there is unlinked rather than followed to
  // its target.
  if (::lstat(path_text.c_str(), &st) == 0) {
    if (::unlink(path_text.c_str()) != 0)
      return posix_error(path_text, errno).context("Failed to remove stale socket");
    spdlog::info("Removed stale socket file");
  }

  platform::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return posix_error("socket", errno).context("Failed to bind Unix socket");
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return posix_error(path_text, errno).context("Failed to bind Unix socket");
  // Owner only, before any client can connect.
  if (::chmod(path_text.c_str(), 0600) != 0)
    return posix_error(path_text, errno).context("Failed to bind Unix socket");
  // 128 is the queue length for connections the kernel has completed but serve has not yet
  // accepted.
  if (::listen(listener.get(), 128) != 0)
    return posix_error(path_text, errno).context("Failed to bind Unix socket");
  spdlog::info("IPC server listening path={}", path_text);
  return listener;
}

// Returns only through a non-transient accept error. Each connection thread gets its own copy of
// the shared_ptr, so the state stays alive while any client is still served.
Error serve(platform::Fd listener, std::shared_ptr<handlers::DaemonState> state) {
  for (;;) {
    int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      int err = errno;
      if (!is_transient_accept_error(err)) return posix_error("Failed to accept a connection", err);
      // Out of descriptors: give closing connections a moment instead of spinning.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Wrapping the descriptor right away means a refused connection is closed when `connection`
    // leaves scope at the continue below.
    platform::Fd connection(client);
    if (!peer_is_same_user(connection.get())) {
      spdlog::warn("Refused a connection from another user");
      continue;
    }
    // Out of threads is one client's failure, not the server's: the client
    // is closed and accepting goes on.
    try {
      // The Fd travels in a shared_ptr and is moved out into handle_connection when the thread
      // runs. The thread is detached, so nothing joins it, and its errors reach only the log.
      threads::start_thread("connection", [state, fd = std::make_shared<platform::Fd>(
                                                      std::move(connection))](std::stop_token) {
        if (auto r = handle_connection(std::move(*fd), *state); !r)
          spdlog::error("Connection handler error: {}", r.error().message());
      }).detach();
    } catch (const std::system_error& e) {
      spdlog::error("Connection handler error: {}", e.what());
    }
  }
}

// Every failure becomes an error reply rather than an exception. A line that does not decode as a
// Command gets 'Invalid command: ...', and anything escaping dispatch, standard exception or not,
// becomes 'Handler panicked', so one request cannot end the connection thread.
models::Response handle_request(std::string_view line, handlers::DaemonState& state) {
  try {
    auto command = models::Command::deserialize(line);
    if (!command) return models::error_response("Invalid command: " + command.error().message());
    return handlers::dispatch(std::move(*command), state);
  } catch (const std::exception& e) {
    return models::error_response(std::string("Handler panicked: ") + e.what());
  } catch (...) {
    return models::error_response("Handler panicked: unknown failure");
  }
}

// Replies come strictly in request order, one line each. The subscription is made before the first
// read, so events broadcast from then on can reach this client; if subscribing fails, the
// connection ends before anything is read.
Result<void> handle_connection(platform::Fd client, handlers::DaemonState& state) {
  TARNO_TRY_ASSIGN(events, state.events.subscribe());
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no line feed
  bool input_open = true;

  auto answer = [&](std::string line) -> Result<void> {
    // A trailing CR is dropped, so a client ending lines with CRLF is read the same as one sending
    // LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that is no text is one bad request: answered, and the client
    // goes on with the next line.
    if (!utf8::is_valid(line))
      return write_all(client.get(), models::reply_line(models::error_response(
                                         "Invalid command: the request is not valid UTF-8")));
    return write_all(client.get(), models::reply_line(handle_request(line, state)));
  };

  for (;;) {
    // A whole line waiting in the buffer is served before reading more.
    auto newline = buffer.find('\n', scanned);
    // The search starts at `scanned`, so a long line arriving in many blocks is scanned once
    // rather than from the start each time. Example: after 8192 bytes with no line feed, scanned
    // is 8192 and the next search begins there.
    if (newline != std::string::npos) {
      std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      scanned = 0;
      TARNO_TRY(answer(std::move(line)));
      // Events pending after a reply go out right behind it, between reply lines and never inside
      // one.
      TARNO_TRY(write_events(client.get(), events));
      continue;
    }
    scanned = buffer.size();
    // At end of input, a last line without a line feed is still answered before the connection is
    // closed.
    if (!input_open) {
      if (!buffer.empty()) TARNO_TRY(answer(std::exchange(buffer, {})));
      spdlog::info("Client disconnected");
      return success();
    }

    pollfd fds[2] = {{client.get(), POLLIN, 0}, {events.fd(), POLLIN, 0}};
    // Waits with no timeout for client data, a hangup or an event. On EINTR the loop restarts, and
    // scanned has already been advanced, so no bytes are searched again.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return posix_error("Failed to wait for the client", errno);
    }
    if (fds[1].revents & POLLIN) TARNO_TRY(write_events(client.get(), events));
    // POLLHUP and POLLERR also lead to a read, which returns 0 or an error, so a hangup is seen
    // even when no data comes.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char block[kReadBlock];
      ssize_t n = ::read(client.get(), block, sizeof block);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return posix_error("Failed to read from client", errno);
      }
      // A zero-byte read marks end of input; the loop then runs once more to answer what is left
      // in the buffer and return.
      if (n == 0) input_open = false;
      buffer.append(block, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace tarno::ipc
