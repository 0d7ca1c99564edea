// bench_gen_records: writes the benchmark's file records as tab-separated lines, in the form
// `vorsadb import` reads and the SQLite loader reads too (fields: desc, name, size, date, area).
//
// usage: bench_gen_records COUNT
// Every tenth record has a description of 512 to 2,000 characters, the kind the repair cuts;
// the others have one of 20 to 120. File names are distinct 8.3 names in scattered order, so a
// view keyed on the name is filled at random positions. The output depends on COUNT only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* const kWords[] = {"fast",    "archive", "utility", "shareware", "editor",   "viewer",   "game",
                              "modem",   "terminal", "offline", "reader",    "packer",   "graphics", "sound",
                              "driver",  "network", "door",    "bulletin",  "board",    "mail",     "scanner",
                              "printer", "font",    "library", "source",    "compiler", "tool",     "backup"};
const char* const kAreas[] = {"UTIL", "GAMES", "COMM", "GFX", "DEV", "MISC"};
constexpr long kLongEvery = 10;
constexpr long kNameSpace = 10000000;  // 7 digits behind the "F"
constexpr long kNameStep = 7919;       // prime, so i * step is distinct modulo the name space

std::uint64_t state = 0x9E3779B97F4A7C15ull;
std::uint32_t next_random() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>(state >> 11);
}

// Words until the text holds exactly `length` characters (the last word may be cut).
std::string words(std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[next_random() % (sizeof kWords / sizeof kWords[0])];
  }
  text.resize(length);
  if (text.back() == ' ') text.back() = '.';
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_gen_records COUNT\n");
    return 64;
  }
  const long count = std::atol(argv[1]);
  if (count <= 0 || count > kNameSpace) {
    std::fprintf(stderr, "bench_gen_records: COUNT must be 1 to %ld\n", kNameSpace);
    return 64;
  }
  std::string line;
  for (long i = 1; i <= count; ++i) {
    const bool long_one = i % kLongEvery == 0;
    line = long_one ? words(512 + next_random() % 1489) : words(20 + next_random() % 101);
    line[0] = static_cast<char>(line[0] - 'a' + 'A');
    char rest[96];
    const unsigned year = 1990 + next_random() % 8, month = 1 + next_random() % 12, day = 1 + next_random() % 28;
    std::snprintf(rest, sizeof rest, "\tF%07ld.ZIP\t%u\t%04u-%02u-%02u\t%s\n", (i * kNameStep) % kNameSpace,
                  1000 + next_random() % 900000, year, month, day,
                  kAreas[next_random() % (sizeof kAreas / sizeof kAreas[0])]);
    line += rest;
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
