#include "catlist/converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>
#include <limits>

#include "catlist/byte_scan.h"

namespace vorsa {
namespace {

// Lines of this length or shorter, line end included, say nothing.
constexpr std::size_t kShortestLine = 10;
constexpr char kFormFeed = 0x0C;
constexpr char kChapter[] = "Chapter";
constexpr std::size_t kHeadingChapterAt = 10;
constexpr std::size_t kClosingChapterAt = 38;
constexpr std::size_t kContinuationMarkAt = 10;
constexpr std::size_t kContinuationTextAt = 12;
constexpr std::size_t kProductNameAt = 19;
constexpr std::string_view kProductNameEnd = "[***]";
constexpr std::size_t kFileNameWidth = 12;
constexpr std::size_t kSizeWidth = 7;
constexpr std::string_view kFieldGap = "  ";
// Sizes are given in thousands of bytes; larger counts are held at this many thousands, so that
// the byte count is always exact and fits.
constexpr std::int64_t kMaxSizeThousands = std::numeric_limits<std::int64_t>::max() / 1000;

// White space between words, as the C library's isspace knows it in the "C" locale.
bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;  // 0x09 to 0x0D
}

// Splits `line` into its first words, words being separated by white space as the C library's
// isspace knows it in the "C" locale: stores up to `words.size()` of them, from `words[first]`
// on, and returns `first` and how many there were. Only the words that begin at `from` or behind
// it count. A line piece is short: its white space is found in one pass as bits, and the words
// are read off the bits.
template <std::size_t N>
std::size_t split_words(std::string_view line, std::array<std::string_view, N>& words,
                        std::size_t first = 0, std::size_t from = 0) {
  std::size_t count = first;
  if (line.size() > static_cast<std::size_t>(kMostByteBits)) {
    const char* at = line.data() + from;
    const char* const end = line.data() + line.size();
    while (count < N) {
      at = find_non_space(at, end);
      if (at == end) break;
      const char* word_end = find_space(at, end);
      words[count++] = std::string_view(at, static_cast<std::size_t>(word_end - at));
      at = word_end;
    }
    return count;
  }
  const ByteBits spaces = space_bits(line.data(), line.data() + line.size());
  const ByteBits in_words = ~spaces;
  ByteBits starts = in_words & ~(in_words << 1) & (~ByteBits{0} << from);
  for (; count < N && starts != 0; starts &= starts - 1) {
    const int start = lowest_bit(starts);
    const int length = lowest_bit(spaces >> start);  // the bits behind the line are set
    words[count++] = line.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length));
  }
  return count;
}

// A field line as the catalogue lays it out: ten blanks, the keyword and a blank.
struct FieldLead {
  std::string_view text;    // e.g. "          Version: "
  std::size_t words;        // the keyword's words
};
constexpr FieldLead kVersionLead{"          Version: ", 1};
constexpr FieldLead kLookForLead{"          Look for: ", 2};
constexpr FieldLead kDownloadSizeLead{"          Download size: ", 2};

// Stores the words of `line` that begin at `from` or behind it in `words`, from `words[count]` on,
// as split_words does, and returns `count` and how many there were. REQUIRES: `line[from - 1]` is
// white space, line.size() >= 16 and the line ends fewer than 64 bytes behind `from`. The values
// behind a field's keyword are a few short words: their white space is found as the bits of one
// machine word, mostly in one step, and the words are read off the bits. That is only a few
// steps, so it is built into the rules that use it rather than called.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t split_values(std::string_view line, std::size_t from,
                                                       std::array<std::string_view, N>& words,
                                                       std::size_t count) {
  const char* const values = line.data() + from;
  const char* const end = line.data() + line.size();
  const std::uint64_t spaces = space_bits_behind(line.data(), values, end);  // bit 63 is set
  const std::uint64_t in_words = ~spaces;
  for (std::uint64_t starts = in_words & ~(in_words << 1); count < N && starts != 0;
       starts &= starts - 1) {
    const int start = std::countr_zero(starts);
    const int length = std::countr_zero(spaces >> start);
    words[count++] = std::string_view(values + start, static_cast<std::size_t>(length));
  }
  return count;
}

// Splits a field line into its words like split_words, but stores only the words behind the
// keyword's; `words[0 .. Lead.words)` are left as they were. A line that begins with the lead
// is split only behind it, which is where a catalogue keeps the values; any other line is split
// from its start, so that the words are counted the same way wherever the keyword stands. The
// lead is known when compiling, so the test for it is a few loads rather than a library call.
template <const FieldLead& Lead, std::size_t N>
std::size_t split_field(std::string_view line, std::array<std::string_view, N>& words) {
  constexpr std::size_t lead_size = Lead.text.size();
  static_assert(lead_size >= 16 && TextReader::kPieceCapacity < lead_size + 64);
  if (line.size() >= lead_size && std::memcmp(line.data(), Lead.text.data(), lead_size) == 0) {
    return split_values(line, lead_size, words, Lead.words);
  }
  return split_words(line, words);
}

// The machine word of type Word that starts at `at`.
template <typename Word>
Word load_word(const char* at) {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether `line` holds `text` at `position`. The text's length is known when compiling, so the
// comparison is a few loads rather than a library call. Its first character is compared on its
// own first: most lines differ there, and one byte is cheaper to test than the whole text.
// The bytes of a text of 4 to 16 characters are compared as two machine words that overlap in
// the middle, so that the comparison stays a few loads wherever it is built in (a call of
// memcmp is built in only while the code around it is small).
template <std::size_t N>
bool holds_at(std::string_view line, std::size_t position, const char (&text)[N]) {
  constexpr std::size_t length = N - 1;
  static_assert(length >= 1);
  if (line.size() < position + length || line[position] != text[0]) return false;
  const char* const at = line.data() + position;
  if constexpr (length >= 8 && length <= 16) {
    return load_word<std::uint64_t>(at) == load_word<std::uint64_t>(text) &&
           load_word<std::uint64_t>(at + length - 8) == load_word<std::uint64_t>(text + length - 8);
  } else if constexpr (length >= 4 && length < 8) {
    return load_word<std::uint32_t>(at) == load_word<std::uint32_t>(text) &&
           load_word<std::uint32_t>(at + length - 4) == load_word<std::uint32_t>(text + length - 4);
  } else {
    return std::memcmp(at, text, length) == 0;
  }
}

// The keywords of the rules, each a bit, tested in this order.
enum Keyword : unsigned {
  kVersion = 1u << 0,       // "Version: "
  kLookFor = 1u << 1,       // "Look for: "
  kDownloadSize = 1u << 2,  // "Download size: "
  kProduct = 1u << 3,       // "Product: "
  kDescription = 1u << 4,   // "Description:"
};

// The searches through a line leave out its line end, which never matters to them (it is white
// space between words, and part of no keyword): the reader has often just written that byte over
// the line's CR, and a search that loads it again so soon waits for the write to settle.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// Whether `word` ends just before position `colon` of `line`.
template <std::size_t N>
bool ends_with_at(std::string_view line, std::size_t colon, const char (&word)[N]) {
  constexpr std::size_t length = N - 1;
  return colon >= length && holds_at(line, colon - length, word);
}

// Adds to `found` the keyword that ends at position `colon` of `line`, a colon, if one does; the
// letter before a colon tells which keyword it can end.
[[gnu::always_inline]] inline void note_keyword(std::string_view line, std::size_t colon,
                                                unsigned& found) {
  if (colon == 0) return;
  const bool blank_behind = colon + 1 < line.size() && line[colon + 1] == ' ';
  switch (line[colon - 1]) {
    case 'n':
      if (blank_behind && ends_with_at(line, colon, "Version")) found |= kVersion;
      if (ends_with_at(line, colon, "Description")) found |= kDescription;
      break;
    case 'r':
      if (blank_behind && ends_with_at(line, colon, "Look for")) found |= kLookFor;
      break;
    case 'e':
      if (blank_behind && ends_with_at(line, colon, "Download size")) found |= kDownloadSize;
      break;
    case 't':
      if (blank_behind && ends_with_at(line, colon, "Product")) found |= kProduct;
      break;
  }
}

// keywords_in for a line longer than a line piece, which only a caller other than the reader
// passes: kept apart, so that the search for the pieces stays short.
[[gnu::noinline]] unsigned keywords_in_long_line(std::string_view line) {
  unsigned found = 0;
  const char* const begin = line.data();
  for_each_of<':'>(begin, begin + line.size(), [&](const char* at) {
    note_keyword(line, static_cast<std::size_t>(at - begin), found);
  });
  return found;
}

// The keywords `line` contains anywhere, case counting. Each keyword holds one colon, so only the
// places of the line's colons need looking at; most description lines have no colon at all. A
// line piece holds at most kPieceCapacity characters, so its colons are looked for in steps at
// offsets known when compiling.
unsigned keywords_in(std::string_view line) {
  line = without_line_end(line);
  if (line.size() > TextReader::kPieceCapacity) [[unlikely]] return keywords_in_long_line(line);
  unsigned found = 0;
  const char* const begin = line.data();
  const auto visit = [&](const char* at) {
    note_keyword(line, static_cast<std::size_t>(at - begin), found);
  };
  if (line.size() >= 16) {
    for_each_of_within<':', TextReader::kPieceCapacity>(begin, begin + line.size(), visit);
  } else {
    for_each_of<':'>(begin, begin + line.size(), visit);
  }
  return found;
}

std::string_view from(std::string_view line, std::size_t position) {
  return position < line.size() ? line.substr(position) : std::string_view{};
}

// Reads a decimal number the way the C library's atoi does: leading white space, an optional sign,
// then digits up to the first non-digit; 0 when there are none. The magnitude is held at
// kMaxSizeThousands.
std::int64_t parse_thousands(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && is_space(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > kMaxSizeThousands) value = kMaxSizeThousands;
  }
  return negative ? -value : value;
}

}  // namespace

Converter::Converter() = default;

Converter::Converter(const ProductFields& state) : Converter() {
  fields_.file_name = state.file_name;
  fields_.download_size = state.download_size;
  fields_.version_date = state.version_date;
  fields_.entry_text = state.entry_text;
  fields_.state = state.state;
}

Converter::Converter(std::function<const ProductFields&()> earlier)
    : Converter() {
  earlier_ = std::move(earlier);
  carried_ = kAllCarried;
}

void Converter::settle() {
  if (carried_ == 0) return;
  const ProductFields& earlier = earlier_();
  if (carried_ & kFileName) fields_.file_name = earlier.file_name;
  if (carried_ & kDownloadSize) fields_.download_size = earlier.download_size;
  if (carried_ & kVersionDate) fields_.version_date = earlier.version_date;
  carried_ = 0;
}

namespace {

// The rule that handles a line, before the state is looked at.
enum class Rule {
  ignore, close_entry, version, look_for, download_size, product, description, other
};

// The rules in their order: short lines, page breaks and chapter headings say nothing; a chapter
// line closes the entry; a line with keywords is handled by the first keyword in the order below,
// whatever their order in the line; any other line may continue the description. It runs for
// every line, so it is built into its callers: the call and the saving of registers around it
// cost about as much as the tests of a short line.
[[gnu::always_inline]] inline Rule rule_of(std::string_view line) {
  if (line.size() <= kShortestLine) return Rule::ignore;
  if (line[0] == kFormFeed) return Rule::ignore;
  if (holds_at(line, kHeadingChapterAt, kChapter)) return Rule::ignore;
  if (holds_at(line, kClosingChapterAt, kChapter)) return Rule::close_entry;
  const unsigned keywords = keywords_in(line);
  if (keywords == 0) return Rule::other;  // description text, mostly: one test, not five
  if (keywords & kVersion) return Rule::version;
  if (keywords & kLookFor) return Rule::look_for;
  if (keywords & kDownloadSize) return Rule::download_size;
  if (keywords & kProduct) return Rule::product;
  if (keywords & kDescription) return Rule::description;
  return Rule::other;
}

}  // namespace

bool Converter::begins_product(std::string_view line) { return rule_of(line) == Rule::product; }

void Converter::take_line(std::string_view line, std::string& out) {
  switch (rule_of(line)) {
    case Rule::ignore:
      break;
    case Rule::close_entry:
      fields_.state = EntryState::entry_done;
      break;
    case Rule::version:
      take_version(line);
      break;
    case Rule::look_for:
      take_look_for(line);
      break;
    case Rule::download_size:
      take_download_size(line);
      break;
    case Rule::product:
      take_product(line, out);
      break;
    case Rule::description:
      take_description(out);
      break;
    case Rule::other:
      if (fields_.state == EntryState::collecting) take_continuation(line);
      break;
  }
}

// The second word is the version number, the third the date in brackets. A line without a third
// word leaves the date as it was; one without a second word adds nothing to the text.
void Converter::take_version(std::string_view line) {
  std::array<std::string_view, 3> words;
  const std::size_t count = split_field<kVersionLead>(without_line_end(line), words);
  if (count >= 3) {
    fields_.version_date.assign(words[2].substr(0, words[2].size() - 1));
    carried_ &= ~kVersionDate;
  }
  if (count >= 2) {
    fields_.entry_text.append(' ');
    fields_.entry_text.append(words[1]);
  }
}

// The third word names the file. When a catalogue says the file's "availability" instead, the
// name follows as the seventh word; without one the product cannot be listed.
// Most lines name the file, so the line is split up to the seventh word only for "availability".
void Converter::take_look_for(std::string_view line) {
  line = without_line_end(line);
  std::array<std::string_view, 3> words;
  if (split_field<kLookForLead>(line, words) < 3) return;
  carried_ &= ~kFileName;
  if (words[2] != "availability") {
    fields_.file_name.assign(words[2]);
    return;
  }
  std::array<std::string_view, 7> all_words;
  if (split_field<kLookForLead>(line, all_words) == 7) {
    fields_.file_name.assign(all_words[6]);
  } else {
    fields_.file_name.assign(words[2]);
    fields_.state = EntryState::skip_product;
  }
}

// The third word is the size in thousands of bytes with a unit letter behind it ("250K").
void Converter::take_download_size(std::string_view line) {
  std::array<std::string_view, 3> words;
  if (split_field<kDownloadSizeLead>(without_line_end(line), words) < 3) return;
  fields_.download_size = parse_thousands(words[2].substr(0, words[2].size() - 1)) * 1000;
  carried_ &= ~kDownloadSize;
}

// A new product begins: the previous entry's text is written if it has its header or was closed
// by a chapter line; the product's name starts the new entry text.
void Converter::take_product(std::string_view line, std::string& out) {
  if (fields_.state == EntryState::entry_done || fields_.state == EntryState::collecting) {
    write_entry_text(out);
  }
  line = without_line_end(line);
  const std::size_t marker = line.find(kProductNameEnd);
  if (marker != std::string_view::npos) line = line.substr(0, marker);
  fields_.entry_text.clear();
  fields_.entry_text.append(from(line, kProductNameAt));
  fields_.state = EntryState::header_pending;
}

void Converter::take_description(std::string& out) {
  if (fields_.state != EntryState::header_pending) return;
  write_header(out);
  fields_.state = EntryState::collecting;
}

// A description line is indented with a blank at position 10; any other line ends the description.
void Converter::take_continuation(std::string_view line) {
  assert(fields_.state == EntryState::collecting);
  if (line[kContinuationMarkAt] != ' ') {
    fields_.state = EntryState::entry_done;
    return;
  }
  fields_.entry_text.append(' ');
  fields_.entry_text.append(from(without_line_end(line), kContinuationTextAt));
}

// The header's length is known before it is written, so the list grows once and the fields are
// copied into place.
void Converter::write_header(std::string& out) {
  settle();
  // A size is mostly a count of thousands of bytes as the catalogue gives it: its last three
  // digits are then written as they are known, and only the thousands are converted.
  char digits[24];
  const std::int64_t bytes = fields_.download_size;
  char* digits_end;
  if (bytes != 0 && bytes % 1000 == 0) {
    digits_end = std::to_chars(digits, digits + sizeof digits, bytes / 1000).ptr;
    std::memcpy(digits_end, "000", 3);
    digits_end += 3;
  } else {
    digits_end = std::to_chars(digits, digits + sizeof digits, bytes).ptr;
  }
  const std::string_view size(digits, static_cast<std::size_t>(digits_end - digits));
  const std::string_view name = fields_.file_name;
  // The date is kept with its opening bracket; the header leaves it out.
  const std::string_view date = from(fields_.version_date, 1);

  const std::size_t length = std::max(name.size(), kFileNameWidth) + kFieldGap.size() +
                             std::max(size.size(), kSizeWidth) + kFieldGap.size() + date.size() +
                             kFieldGap.size();
  // The list grows by the header's length in blanks, and the fields are copied over them: the
  // padding and the gaps are the blanks left.
  static_assert(kFieldGap.find_first_not_of(' ') == std::string_view::npos);
  const std::size_t start = out.size();
  out.append(length, ' ');
  char* at = out.data() + start;
  // The fields are mostly 4 to 16 characters long (a file name, a count, a date): such a field is
  // copied as two machine words that overlap in the middle, in place of a library call.
  const auto put = [&](std::string_view text) {
    const std::size_t n = text.size();
    const char* const from = text.data();
    if (n >= 8 && n <= 16) {
      const std::uint64_t head = load_word<std::uint64_t>(from);
      const std::uint64_t tail = load_word<std::uint64_t>(from + n - 8);
      std::memcpy(at, &head, 8);
      std::memcpy(at + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      const std::uint32_t head = load_word<std::uint32_t>(from);
      const std::uint32_t tail = load_word<std::uint32_t>(from + n - 4);
      std::memcpy(at, &head, 4);
      std::memcpy(at + n - 4, &tail, 4);
    } else if (n != 0) {  // an empty view may have no data at all
      std::memcpy(at, from, n);
    }
    at += n;
  };
  const auto skip = [&](std::size_t width, std::size_t used) {
    if (used < width) at += width - used;
  };
  put(name);
  skip(kFileNameWidth, name.size());
  at += kFieldGap.size();
  skip(kSizeWidth, size.size());
  put(size);
  at += kFieldGap.size();
  put(date);
  at += kFieldGap.size();
  assert(at == out.data() + out.size());
}

// A word too long for a line shortens the entry: what was laid out before it is written. The layout
// is made with the list's CR LF line ends and its closing line end, and goes to the list in one
// piece. The entry text holds no line feed: every piece it is made of is taken without its line
// end, and a piece holds a line feed only as its last character.
void Converter::write_entry_text(std::string& out) {
  wrap_text(kTextStartColumn, fields_.entry_text, laid_out_);
  laid_out_.end_line();
  out.append(laid_out_.view());
  ++entries_written_;
}

void Converter::finish(std::string& out) {
  if (fields_.state == EntryState::entry_done || fields_.state == EntryState::collecting) {
    write_entry_text(out);
  }
}

}  // namespace vorsa
