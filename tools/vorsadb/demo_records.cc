// vorsa_demo_records: writes a deterministic catalogue of downloadable files for the demo, as
// tab-separated lines for `vorsadb import` (fields: desc, name, size, date, area).
//
// usage: vorsa_demo_records COUNT LONG_EVERY
// Every LONG_EVERY-th record gets a description far over 511 characters (600 to 1400), the
// kind of record the repair utility mends; the others get a short one. File names are
// distinct 8.3 names, so that the view keyed on the name orders them plainly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kWords[] = {"fast",    "archive", "utility", "shareware", "editor",  "viewer",   "game",
                              "modem",   "terminal", "offline", "reader",    "packer",  "graphics", "sound",
                              "driver",  "network", "door",    "bulletin",  "board",   "mail",     "scanner",
                              "printer", "font",    "library", "source",    "compiler", "tool",    "backup"};
const char* const kAreas[] = {"UTIL", "GAMES", "COMM", "GFX", "DEV", "MISC"};

std::uint32_t seed = 20261220;
std::uint32_t next_random() {
  seed = seed * 1103515245u + 12345u;
  return (seed >> 8) & 0xFFFFFF;
}

std::string words(std::size_t at_least) {
  std::string text;
  while (text.size() < at_least) {
    if (!text.empty()) text += ' ';
    text += kWords[next_random() % (sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vorsa_demo_records COUNT LONG_EVERY\n");
    return 64;
  }
  long count = std::atol(argv[1]);
  long long_every = std::atol(argv[2]);
  for (long i = 1; i <= count; ++i) {
    bool long_one = long_every > 0 && i % long_every == 0;
    std::string desc = long_one ? words(600 + next_random() % 800) : words(20 + next_random() % 100);
    desc[0] = static_cast<char>(desc[0] - 'a' + 'A');
    char name[16];
    std::snprintf(name, sizeof name, "F%05ld.ZIP", (i * 7919) % 100000);
    unsigned year = 1990 + next_random() % 8, month = 1 + next_random() % 12, day = 1 + next_random() % 28;
    std::printf("%s\t%s\t%u\t%04u-%02u-%02u\t%s\n", desc.c_str(), name, 1000 + next_random() % 900000, year, month,
                day, kAreas[next_random() % (sizeof kAreas / sizeof kAreas[0])]);
  }
  return 0;
}
