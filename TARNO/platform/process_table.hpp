#pragma once
// Which processes the Live backend looks at: on the desktop, every process of
// this user; a test hands in the ones it started, so a musician's own Live
// beside it is never seen, let alone asked to quit.

#include <sys/types.h>

#include <vector>

namespace tarno::app::platform {

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The pids that may be Live's, as they are now.
  virtual std::vector<pid_t> processes() = 0;
};

// This user's processes from /proc, the app's own left out.
class UserProcesses : public ProcessTable {
 public:
  std::vector<pid_t> processes() override;
};

}  // namespace tarno::app::platform
