// The program's own memory, as the board's files check it before the board reads or
// writes it (Board_request.h): without touching it, so that a bad pointer is an answer
// (EFAULT), never a fault of the program. Addresses are numbers, as umockdev's wire
// format carries them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim_board::board_file {

// The memory at an address.
void* at_address(std::uintptr_t at);

// Whether every page of [at, at + length) can be read (and, when writable, written: the
// byte read is written back as it was). True where the check itself is missing (an
// emulator without process_vm_readv), so that such a program runs as before.
bool accessible(std::uintptr_t at, std::size_t length, bool writable);

// Copies length bytes from the memory at `at`; false (and zeros) where they cannot be
// read. Without the check (an emulator), a plain copy when unchecked_copy, or else zeros
// and false: the caller already knows the memory is bad.
bool copy_in(void* into, std::uintptr_t at, std::size_t length, bool unchecked_copy);

} // namespace sim_board::board_file
