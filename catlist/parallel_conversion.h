// Converting a catalogue on several threads at once, part by part, into the same list.
//
// The catalogue is read a block of part_size bytes at a time; a regular file by two threads at
// once, each block from its own place in the file, anything else (a pipe) in order. A cutter
// thread puts each part together from the bytes the part before left over and the next block, and
// cuts it before a product line (see catalogue_parts.h); worker threads convert the parts, each
// with a Converter of its own, into list text with CR LF line ends; the calling thread writes the
// parts' texts to the list in catalogue order, those that are ready together in one write. A part
// that begins with a product line is converted without waiting for the parts before it, except
// where it needs the file name, size or date they ended with; a part that continues the one
// before it waits for that part's end state. Each part's converter writes the pending entry at
// its end exactly when the next part begins with a product line (or the catalogue ends), which is
// what that product line would have done.
//
// Memory: two part buffers of part_size bytes (and a quarter more for the bytes carried over) per
// worker and two more, with their list texts, whatever the catalogue's size (about 17 MB with 8
// workers and blocks of 512 KiB). Blocks that large keep the hand-overs between the threads,
// each a wake-up that costs the system far more than the bytes it hands over, few.
//
// Invariants:
//   1. The list is byte for byte the list the catalogue gives when converted line by line.
//      Reason: every part gives the pieces and starts from the state the whole run would have
//      there (catalogue_parts.h, Converter). Enforced by: the cut rules and the hand-over of end
//      states from part to part.
//   2. Parts are written in catalogue order, each whole. Enforced by: the writer takes part n only
//      once it is converted, and n + 1 after n.
//   3. A part buffer is reused only after its text is written and the next part, which may read
//      its end state, is converted. Enforced by: freed_ trails the parts written by one.
//   4. After a failed write nothing more is written and the reading stops; the parts under way
//      are still converted so that every thread ends. Enforced by: stop_ and the writer.
//   5. The catalogue ends at the first block that holds its end: the end of the file, a read
//      error or the end mark. Blocks a fetcher has read beyond it are never used. Enforced by:
//      the cutter stops at that block; input_end_ stops the fetchers.
#pragma once

#include <cstddef>

#include "catlist/converter.h"

namespace vorsa {

struct PartOptions {
  std::size_t part_size = std::size_t{1} << 19;
  int workers = 0;  // 0: one for each processor, at most 8
};

// Converts the catalogue read from `in` into the list written to `out`. A read error ends the
// input like the end of the file; a write error stops the run. Either is reported in the result.
// REQUIRES: options.part_size >= 2 * TextReader::kPieceCapacity.
ConvertResult convert_in_parts(int in, int out, const PartOptions& options = {});

}  // namespace vorsa
