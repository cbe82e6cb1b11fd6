// The floor of a command's start: a program of the C++ standard library alone that prints a line.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
