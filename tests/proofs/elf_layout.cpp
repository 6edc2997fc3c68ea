/*
 * Reads an ELF file whole and walks its program headers to find how, and at what address, its
 * first bytes are mapped, throwing where the file does not say.
 */
#include "elf_layout.hpp"

#include <elf.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "program_run.hpp"

namespace proofs {

LoadLayout readLoadLayout(const std::filesystem::path& program) {
  const std::string image = support::readFile(program);
  Elf64_Ehdr header{};
  if (image.size() < sizeof header || !image.starts_with(ELFMAG)) {
    throw std::runtime_error(program.string() + " is not an ELF file");
  }
  std::memcpy(&header, image.data(), sizeof header);
  LoadLayout layout{.positionIndependent = header.e_type == ET_DYN};
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment{};
    const std::size_t at = header.e_phoff + (i * header.e_phentsize);
    // Checked before the copy, since the offset comes from the file itself. The memcpy also spares
    // the header from having to be aligned within the string.
    if (at + sizeof segment > image.size()) {
      throw std::runtime_error(program.string() + ": program headers past the end of the file");
    }
    std::memcpy(&segment, &image[at], sizeof segment);
    if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
      layout.firstSegmentAddress = segment.p_vaddr;
      return layout;
    }
  }
  throw std::runtime_error(program.string() + " has no segment that starts the file");
}

}  // namespace proofs
