// Moving one block between a buffer's data area and its file.
#include <cstdint>
#include <limits>

#include "engine/cache/cache_internal.h"
#include "engine/platform/file_io.h"

namespace vorsa {
namespace {

// Byte position of block `block` in a file of `block_size` bytes per block, or -1 when it is
// negative or does not fit in the 32-bit positions of the file format.
std::int32_t block_position(std::int32_t block, std::int16_t block_size) {
  if (block < 0 || block_size <= 0) return -1;
  std::int64_t position = static_cast<std::int64_t>(block) * block_size;
  if (position > std::numeric_limits<std::int32_t>::max()) return -1;
  return static_cast<std::int32_t>(position);
}

}  // namespace

bool bc_read_block(int descriptor, std::int32_t block, std::int16_t block_size, std::uint8_t* data) {
  std::int32_t position = block_position(block, block_size);
  if (position < 0) return false;
  return host_read_at(descriptor, position, data, static_cast<std::size_t>(block_size)) == block_size;
}

bool bc_write_block(int descriptor, std::int32_t block, std::int16_t block_size, const std::uint8_t* data) {
  std::int32_t position = block_position(block, block_size);
  if (position < 0) return false;
  return host_write_at(descriptor, position, data, static_cast<std::size_t>(block_size)) == block_size;
}

void bc_offer_copy(const BlockBuffer* buffer) {
  std::int32_t position = block_position(buffer->block, buffer->block_size);
  if (position < 0 || buffer->dirty || !buffer->matches_file) return;
  host_keep_block(buffer->descriptor, position, buffer->data, static_cast<std::size_t>(buffer->block_size));
}

bool bc_write_back(BlockBuffer* buffer) {
  if (!bc_write_block(buffer->descriptor, buffer->block, buffer->block_size, buffer->data)) return false;
  buffer->dirty = 0;
  buffer->matches_file = true;
  return true;
}

}  // namespace vorsa
