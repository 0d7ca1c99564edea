// catlist CATALOGUE LIST: converts a shareware catalogue into a file list.
//
// Exit status 1 with no message for a wrong argument count; 1 with a message (no line end) when a
// file cannot be opened or the list cannot be written; 0 after a complete run, which ends with a
// one-line notice of the entries written.
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "catlist/list_file.h"
#include "catlist/parallel_conversion.h"

int main(int argc, char** argv) {
  if (argc != 3) return 1;
  // The input is opened first, so that the list is never created or touched for nothing.
  const int input = ::open(argv[1], O_RDONLY);
  if (input < 0) {
    std::fputs("Could not open input file", stdout);
    return 1;
  }
  const int output = vorsa::open_list(argv[2], input);
  if (output < 0) {
    std::fputs("Could not open output file", stdout);
    return 1;
  }

  const vorsa::ConvertResult result = vorsa::convert_in_parts(input, output);
  ::close(input);
  const bool closed = vorsa::close_list(output);
  if (result.write_failed || !closed) {
    std::fputs("Could not write output file", stdout);
    return 1;
  }
  std::printf("%ld %s written\n", result.entries_written,
              result.entries_written == 1 ? "entry" : "entries");
  return 0;
}
