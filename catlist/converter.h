// The catalogue converter: the rules that turn the lines of a shareware catalogue, in the published
// ASP catalogue text layout, into the entries of a file list.
//
// A Converter is fed the catalogue one line piece at a time (as TextReader delivers them) and keeps
// the fields of the product at hand. Each entry of the list is written in two steps: its header when
// the product's "Description:" line arrives, its wrapped text and line end when the next product
// begins or the input ends. Output is appended to a string the caller passes in, with the list's
// CR LF line ends, ready to be written as it stands; the caller empties it into the list file.
//
// Positions within a line count from 0:
//
//   position | test or take
//   ---------+--------------------------------------------------------------------------
//    0       | a form feed (0x0C) marks a page break line
//   10       | "Chapter" marks a heading line; a blank marks a description continuation
//   12       | first character of description text on a continuation line
//   19       | first character of the product name on a "Product: " line
//   38       | "Chapter" marks a chapter line that closes the current entry
//
// Entry layout: a header made as by the format "%-12s  %7ld  %s  " from the file name (padded to
// 12, never cut), the download size and the version date less its first character; directly
// behind it the entry text as wrap_text lays it out from column 34; then a line end.
//
// Ownership: the Converter owns its fields; the entry text, its layout and the word fields are
// fixed buffers, so a run allocates nothing per line. A line passed
// in is only read during the call.
//
// Invariants:
//   1. The fields persist from product to product: a product whose lines do not set a field shows
//      the previous product's value. Reason: that is what the list has always shown. Enforced by:
//      only the rule for a field's own line ever assigns it.
//   2. The entry text never holds more than kMaxEntryText characters; what would pass the limit is
//      dropped and nothing before it is lost. Enforced by: the entry text is a BoundedText of that
//      capacity.
//   3. A header is written only in `header_pending`, and only a "Description:" line leaves it for
//      `collecting`. Enforced by: take_line's rule for "Description:".
//   4. Memory does not grow with the catalogue: one line piece and one entry are held at a time.
//      Enforced by: no line is kept once take_line returns, and the fields are bounded (invariant 2
//      and the word length of a piece).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "catlist/bounded_text.h"
#include "catlist/text_stream.h"
#include "catlist/wrap_text.h"

namespace vorsa {

enum class EntryState : int {
  header_pending = -1,  // a product has begun (or the run has just started); no header yet
  skip_product = -2,    // the product is left out of the list
  collecting = 1,       // header written; continuation lines are added to the entry text
  entry_done = 0,       // the entry text is complete and waits to be written
};

constexpr std::size_t kMaxEntryText = 9999;
constexpr int kTextStartColumn = 34;

// The fields of the product at hand. At the start of a run the texts are empty, the size is 0
// and the state is `header_pending`.
struct ProductFields {
  // The word fields each hold a word of a line piece, so at most kPieceCapacity characters.
  // Third word of a "Look for: " line (or its seventh, see there).
  BoundedText<TextReader::kPieceCapacity> file_name;
  std::int64_t download_size = 0;  // bytes
  // Third word of a "Version: " line less its last character.
  BoundedText<TextReader::kPieceCapacity> version_date;
  BoundedText<kMaxEntryText> entry_text;  // product name, then version numbers and description text
  EntryState state = EntryState::header_pending;
};

class Converter {
 public:
  // Converts a catalogue from its start.
  Converter();
  // Goes on where the conversion of the catalogue's earlier lines stopped; `state` is the
  // fields() it ended with.
  explicit Converter(const ProductFields& state);
  // Converts a part of a catalogue that begins with a product line without waiting for the parts
  // before it: such a line starts the entry text and state afresh, and writing the entry it ends
  // is left to the part before (its finish()). Only the file name, the download size and the
  // version date carry over; those the part has not set itself by the time a header needs them,
  // or by settle(), are taken from `earlier()`, which gives the fields the parts before ended
  // with (and may wait for them). It is called at most once.
  explicit Converter(std::function<const ProductFields&()> earlier);

  // True when `line` (a line piece) is handled as a product line, whatever the state.
  static bool begins_product(std::string_view line);

  // Applies the first rule that fits `line` (one line piece, with its line feed if it has one) and
  // appends any list output to `out`. Nothing in a line is an error: a line that fits no rule is
  // ignored.
  void take_line(std::string_view line, std::string& out);

  // The end of input, or of a part followed by one that begins with a product line: writes the
  // pending entry's text, if there is one, to `out`.
  void finish(std::string& out);

  // Takes the fields still carried over from the parts before; after it, fields() is where the
  // conversion stands. A no-op for a converter that carries nothing over.
  void settle();

  const ProductFields& fields() const { return fields_; }
  // Entry texts written so far, each closing one entry of the list with its line end.
  long entries_written() const { return entries_written_; }

 private:
  void take_version(std::string_view line);
  void take_look_for(std::string_view line);
  void take_download_size(std::string_view line);
  void take_product(std::string_view line, std::string& out);
  void take_description(std::string& out);
  void take_continuation(std::string_view line);
  void write_header(std::string& out);
  void write_entry_text(std::string& out);

  // Fields carried over from the parts before and not yet known, as bits.
  enum Carried : unsigned { kFileName = 1, kDownloadSize = 2, kVersionDate = 4, kAllCarried = 7 };

  ProductFields fields_;
  std::function<const ProductFields&()> earlier_;
  unsigned carried_ = 0;
  ListLayout laid_out_;
  long entries_written_ = 0;
};

// What a conversion of a whole catalogue gives besides the list.
struct ConvertResult {
  long entries_written = 0;
  bool read_failed = false;   // the input ended early on a read error
  bool write_failed = false;  // the list could not be written completely
};

}  // namespace vorsa
