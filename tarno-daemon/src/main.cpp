#include <cstdio>

int main() {
  std::puts("tarno-daemon: the daemon core is not built yet");
  return 0;
}
