// A process that holds a temporary file while a test looks at it: reads a folder from its first
// input line, writes a temporary there as an export does, prints its name, and holds it until its
// input ends; a test kills it to leave the file behind as a dead process's.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/paths.h"
#include "platform/temporary_file.h"

namespace {

void hold_until_input_ends() {
  for (std::string line; std::getline(std::cin, line);) {
  }
}

}  // namespace

int main() {
  std::string line;
  if (!std::getline(std::cin, line)) return 2;
  auto temporary = veldrane::create_temporary_beside(veldrane::path_from_utf8(line) / "Kick.wav");
  if (!temporary) {
    std::cout << "error " << temporary.error().full_text() << std::endl;
    return 1;
  }
  std::fputs("samples", temporary->stream.get());
  std::fflush(temporary->stream.get());
  // Released from deletion as a finished file is just before its move: on Windows a file still
  // marked would go with the process, and a sweep would have nothing to find.
  if (!temporary->hold.keep()) return 3;
  std::cout << veldrane::path_display(temporary->path.filename()) << std::endl;
  hold_until_input_ends();
  return 0;
}
