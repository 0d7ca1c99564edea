#include "catlist/converter.h"

#include <cassert>
#include <charconv>
#include <limits>

#include "catlist/wrap_text.h"

namespace vorsa {
namespace {

// Lines of this length or shorter, line end included, say nothing.
constexpr std::size_t kShortestLine = 10;
constexpr char kFormFeed = 0x0C;
constexpr std::string_view kChapter = "Chapter";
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
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The n-th word (1-based) of `line`, words being separated by white space; empty when the line
// has fewer than n words.
std::string_view nth_word(std::string_view line, int n) {
  std::size_t at = 0;
  for (int i = 1;; ++i) {
    while (at < line.size() && is_space(line[at])) ++at;
    if (at == line.size()) return {};
    std::size_t end = at;
    while (end < line.size() && !is_space(line[end])) ++end;
    if (i == n) return line.substr(at, end - at);
    at = end;
  }
}

bool holds_at(std::string_view line, std::size_t position, std::string_view text) {
  return line.size() >= position + text.size() && line.substr(position, text.size()) == text;
}

// The keywords of the rules, each a bit, tested in this order.
enum Keyword : unsigned {
  kVersion = 1u << 0,       // "Version: "
  kLookFor = 1u << 1,       // "Look for: "
  kDownloadSize = 1u << 2,  // "Download size: "
  kProduct = 1u << 3,       // "Product: "
  kDescription = 1u << 4,   // "Description:"
};

// The keywords `line` contains anywhere, case counting. Each keyword holds one colon, so only the
// places of the line's colons need looking at; most description lines have none.
unsigned keywords_in(std::string_view line) {
  unsigned found = 0;
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    const std::string_view before = line.substr(0, colon);
    if (colon + 1 < line.size() && line[colon + 1] == ' ') {
      if (before.ends_with("Version")) found |= kVersion;
      if (before.ends_with("Look for")) found |= kLookFor;
      if (before.ends_with("Download size")) found |= kDownloadSize;
      if (before.ends_with("Product")) found |= kProduct;
    }
    if (before.ends_with("Description")) found |= kDescription;
  }
  return found;
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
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

Converter::Converter() {
  fields_.file_name.reserve(TextReader::kPieceCapacity);
  fields_.version_date.reserve(TextReader::kPieceCapacity);
  fields_.entry_text.reserve(kMaxEntryText);
  laid_out_.reserve(kMaxLaidOutText);
}

// The rules in their order: short lines, page breaks and chapter headings say nothing; a chapter
// line closes the entry; a line with keywords is handled by the first keyword in the order below,
// whatever their order in the line; any other line may continue the description.
void Converter::take_line(std::string_view line, std::string& out) {
  if (line.size() <= kShortestLine) return;
  if (line[0] == kFormFeed) return;
  if (holds_at(line, kHeadingChapterAt, kChapter)) return;
  if (holds_at(line, kClosingChapterAt, kChapter)) {
    fields_.state = EntryState::entry_done;
    return;
  }
  const unsigned keywords = keywords_in(line);
  if (keywords & kVersion) {
    take_version(line);
  } else if (keywords & kLookFor) {
    take_look_for(line);
  } else if (keywords & kDownloadSize) {
    take_download_size(line);
  } else if (keywords & kProduct) {
    take_product(line, out);
  } else if (keywords & kDescription) {
    take_description(out);
  } else if (fields_.state == EntryState::collecting) {
    take_continuation(line);
  }
}

// The second word is the version number, the third the date in brackets. A line without a third
// word leaves the date as it was; one without a second word adds nothing to the text.
void Converter::take_version(std::string_view line) {
  const std::string_view number = nth_word(line, 2);
  const std::string_view date = nth_word(line, 3);
  if (!date.empty()) fields_.version_date.assign(date.substr(0, date.size() - 1));
  if (!number.empty()) {
    append_entry_text(" ");
    append_entry_text(number);
  }
}

// The third word names the file. When a catalogue says the file's "availability" instead, the
// name follows as the seventh word; without one the product cannot be listed.
void Converter::take_look_for(std::string_view line) {
  const std::string_view name = nth_word(line, 3);
  if (name.empty()) return;
  fields_.file_name.assign(name);
  if (name != "availability") return;
  const std::string_view seventh = nth_word(line, 7);
  if (!seventh.empty()) {
    fields_.file_name.assign(seventh);
  } else {
    fields_.state = EntryState::skip_product;
  }
}

// The third word is the size in thousands of bytes with a unit letter behind it ("250K").
void Converter::take_download_size(std::string_view line) {
  const std::string_view size = nth_word(line, 3);
  if (size.empty()) return;
  fields_.download_size = parse_thousands(size.substr(0, size.size() - 1)) * 1000;
}

// A new product begins: the previous entry's text is written if it has its header or was closed
// by a chapter line; the product's name starts the new entry text.
void Converter::take_product(std::string_view line, std::string& out) {
  if (fields_.state == EntryState::entry_done || fields_.state == EntryState::collecting) {
    write_entry_text(out);
  }
  const std::size_t marker = line.find(kProductNameEnd);
  line = marker != std::string_view::npos ? line.substr(0, marker) : without_line_end(line);
  fields_.entry_text.clear();
  append_entry_text(from(line, kProductNameAt));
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
  append_entry_text(" ");
  append_entry_text(from(without_line_end(line), kContinuationTextAt));
}

void Converter::append_entry_text(std::string_view text) {
  std::string& entry = fields_.entry_text;
  entry.append(text.substr(0, kMaxEntryText - entry.size()));
}

void Converter::write_header(std::string& out) const {
  const std::string& name = fields_.file_name;
  out.append(name);
  if (name.size() < kFileNameWidth) out.append(kFileNameWidth - name.size(), ' ');
  out.append(kFieldGap);

  char digits[24];
  const auto [end, error] =
      std::to_chars(digits, digits + sizeof digits, fields_.download_size);
  assert(error == std::errc());
  const std::size_t length = static_cast<std::size_t>(end - digits);
  if (length < kSizeWidth) out.append(kSizeWidth - length, ' ');
  out.append(digits, length);
  out.append(kFieldGap);

  // The date is kept with its opening bracket; the header leaves it out.
  out.append(from(fields_.version_date, 1));
  out.append(kFieldGap);
}

// A word too long for a line shortens the entry: what was laid out before it is written.
void Converter::write_entry_text(std::string& out) {
  wrap_text(kTextStartColumn, fields_.entry_text, laid_out_);
  out.append(laid_out_);
  out.push_back('\n');
  ++entries_written_;
}

void Converter::finish(std::string& out) {
  if (fields_.state == EntryState::entry_done || fields_.state == EntryState::collecting) {
    write_entry_text(out);
  }
}

ConvertResult convert_catalogue(TextReader& in, TextWriter& out) {
  Converter converter;
  std::string pending;
  pending.reserve(2 * kMaxLaidOutText);
  std::string_view piece;
  while (!out.failed() && in.next_piece(piece)) {
    converter.take_line(piece, pending);
    if (!pending.empty()) {
      out.write(pending);
      pending.clear();
    }
  }
  converter.finish(pending);
  out.write(pending);

  ConvertResult result;
  result.entries_written = converter.entries_written();
  result.read_failed = in.read_failed();
  result.write_failed = !out.flush();
  return result;
}

}  // namespace vorsa
