#pragma once
// The daemon's side of the control socket: the single-instance lock beside
// the socket, the accept loop, and one thread per client that reads request
// lines, answers each with one reply line and writes broadcast events between
// replies. Only clients of the daemon's own user are served.

#include <filesystem>
#include <memory>
#include <string_view>

#include "error.hpp"
#include "handlers/state.hpp"
#include "models/response.hpp"
#include "platform/fd.hpp"

namespace tarno::ipc {

// Takes the exclusive lock on `daemon.lock` beside the socket; a second daemon
// gets "Another tarno-daemon instance is already running — exiting".
Result<platform::Fd> acquire_instance_lock(const std::filesystem::path& socket_path);

// Binds the socket (replacing a stale one) and listens: clients can connect
// from here on.
Result<platform::Fd> listen(const std::filesystem::path& socket_path);
// Accepts clients for good; returns only with an error.
Error serve(platform::Fd listener, std::shared_ptr<handlers::DaemonState> state);

// Runs one client until it disconnects; an error ends the connection.
Result<void> handle_connection(platform::Fd client, handlers::DaemonState& state);

// One request line to its reply: decode, dispatch, and catch what escapes.
models::Response handle_request(std::string_view line, handlers::DaemonState& state);

}  // namespace tarno::ipc
