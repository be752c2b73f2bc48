#include <cstdio>

int main() {
  std::puts("0.18");
  return 0;
}
