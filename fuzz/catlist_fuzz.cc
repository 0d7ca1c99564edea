// Fuzz target: catlist's conversion of a catalogue, from the bytes of the catalogue file to the
// file list. A crash, an out-of-bounds access or a hang is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "catlist/converter.h"
#include "catlist/text_stream.h"
#include "fuzz/scratch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = vorsa::fuzz::write_file("CAT.TXT", data, size);
  static const int list = ::open("/dev/null", O_WRONLY);
  int in = ::open(path.c_str(), O_RDONLY);
  if (in < 0) return 0;
  {
    // Small buffers, so that pieces and lines cross buffer ends.
    vorsa::TextReader reader(in, 61);
    vorsa::TextWriter writer(list, 37);
    vorsa::convert_catalogue(reader, writer);
  }
  ::close(in);
  return 0;
}
