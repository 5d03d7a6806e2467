// Placeholder entry of the stand-in Gorvane server; replaced as it grows.
#include <cstdio>

int main() {
  std::puts("gorv-stand-in: no endpoints yet");
  return 1;
}
