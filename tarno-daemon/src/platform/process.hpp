#pragma once
// Runs a helper program (systemctl) found on PATH and captures its output.
// Arguments go straight to the program, never through a shell.

#include <string>
#include <vector>

#include "error.hpp"

namespace tarno::platform {

struct ProcessOutput {
  int exit_status = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
  bool succeeded() const { return exit_status == 0; }
};

// Fails only when the program cannot be started.
Result<ProcessOutput> run_capture(const std::string& program, const std::vector<std::string>& args);

}  // namespace tarno::platform
