#include "error.hpp"

#include <cstring>

namespace tarno {

Error posix_error(std::string_view context, int err) {
  return Error(std::strerror(err)).context(std::string(context));
}

}  // namespace tarno
