// Fuzz target: catlist's conversion of a catalogue, from the bytes of the catalogue file to the
// file list. A crash, an out-of-bounds access or a hang is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "catlist/parallel_conversion.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = vorsa::fuzz::write_file("CAT.TXT", data, size);
  static const int list = ::open("/dev/null", O_WRONLY);
  int in = ::open(path.c_str(), O_RDONLY);
  if (in < 0) return 0;
  // Small parts on two workers, so that pieces, lines and entries cross the ends of parts.
  vorsa::convert_in_parts(in, list, {2 * vorsa::TextReader::kPieceCapacity, 2});
  ::close(in);
  return 0;
}
