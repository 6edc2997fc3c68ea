/*
 * Stops a program at main under gdb, picks the MXCSR value out of gdb's output, and words any
 * difference from an expected value as a verdict.
 */
#include "mxcsr.hpp"

#include <regex>
#include <sstream>
#include <stdexcept>

namespace proofs {

unsigned mxcsrAtMain(const support::Scratch& scratch, const std::filesystem::path& program) {
  // -nx keeps gdb's init files out of the run; the raw string leaves \n for gdb's own printf to
  // expand.
  const auto outcome = support::runTool(scratch, "gdb",
                                        {"-batch", "-nx", "-ex", "break main", "-ex", "run", "-ex",
                                         R"(printf "mxcsr=%#x\n", $mxcsr)", program.string()});
  std::smatch found;
  if (!std::regex_search(outcome.out, found, std::regex("mxcsr=0x([0-9a-f]+)"))) {
    throw std::runtime_error("gdb read no MXCSR at main of " + program.string() + ":\n" +
                             outcome.out + outcome.err);
  }
  return static_cast<unsigned>(support::hex(found[1]));
}

std::string mxcsrFault(unsigned actual, unsigned expected) {
  if (actual == expected) {
    return {};
  }
  std::ostringstream why;
  // Actual 0x1f80 against expected 0x9fc0 reads "MXCSR is 0x1f80 at main, not 0x9fc0".
  why << std::hex << std::showbase << "MXCSR is " << actual << " at main, not " << expected;
  return why.str();
}

}  // namespace proofs
