// bench_gen_catalogue: writes a large shareware catalogue for the catlist benchmark by
// repeating a sample catalogue until the output holds at least MEGABYTES million bytes.
//
// usage: bench_gen_catalogue SAMPLE OUTPUT MEGABYTES
// The sample's end-of-file byte (0x1A) is dropped from each copy and written once at the end;
// each copy is followed by a line that ends its last product's description, so that every
// copy gives the sample's own entries.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_gen_catalogue SAMPLE OUTPUT MEGABYTES\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string sample;
  if (in) sample.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (sample.empty()) {
    std::fprintf(stderr, "bench_gen_catalogue: cannot read %s\n", argv[1]);
    return 2;
  }
  if (sample.back() == '\x1A') sample.pop_back();
  sample += "          End of part\r\n";
  const double wanted = std::atof(argv[3]) * 1e6;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  double written = 0;
  long copies = 0;
  for (; written < wanted && out; written += static_cast<double>(sample.size()), ++copies) out << sample;
  out << '\x1A';
  out.close();
  if (!out) {
    std::fprintf(stderr, "bench_gen_catalogue: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%ld copies, %.0f bytes\n", copies, written + 1);
  return 0;
}
