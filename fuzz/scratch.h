// Fuzz support: one scratch directory per fuzzing process, where each input is written as a
// real file before the engine opens it.
//
// The directory is /dev/shm/VF<pid> (or /tmp/VF<pid> without /dev/shm): every component is a
// short upper-case name, so that the engine's name resolution takes "<dir>/NAME" as it stands.
// It is created at the first call and removed at process exit.
//
// Invariants:
//   1. Each write replaces the whole file with exactly the given bytes. Reason: an input must
//      not see bytes of the one before. Enforced by: write_file truncates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorsa::fuzz {

// The scratch directory, without a trailing slash.
const std::string& scratch_dir();

// Writes the bytes to scratch_dir() + "/" + name. Aborts when the file cannot be written:
// that is a fault of the machine, not a finding.
std::string write_file(const std::string& name, const std::uint8_t* data, std::size_t size);

// Removes scratch_dir() + "/" + name if it is there.
void remove_file(const std::string& name);

// Little-endian 32-bit word at data (the caller checks the size).
std::uint32_t read_le32(const std::uint8_t* data);

}  // namespace vorsa::fuzz
