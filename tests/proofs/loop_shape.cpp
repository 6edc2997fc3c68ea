/*
 * Judges from a program's disassembly whether its hot loop reads the matrix down the columns or
 * along the rows. objdump's text becomes instructions, backward jumps among them become loops, and
 * a LoopShape condenses one loop into its read widths, displacements, pointer steps and listing.
 * The finders choose which loop to condense, following calls and tail jumps where a function has
 * no suitable loop of its own. The fault functions then test the shape and return an empty string
 * or a reason, while the note functions name the source line and any folded functions for such a
 * message.
 */
#include "loop_shape.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "col.hpp"

namespace fs = std::filesystem;
using support::hex;
using support::runTool;
using support::Scratch;

namespace proofs {

namespace {

// One function of the binary, disassembled in AT&T syntax.
std::vector<Instruction> disassemble(const Scratch& scratch, const fs::path& program,
                                     const std::string& symbol) {
  const auto dump = runTool(
      scratch, "objdump",
      {"-d", "--no-show-raw-insn", "-M", "att", "--disassemble=" + symbol, program.string()});
  // Matches an instruction line: address, colon, mnemonic, operands. Headings and symbol lines do
  // not fit and are dropped, so a symbol that objdump cannot find gives an empty vector, which the
  // callers treat as a function without loops.
  const std::regex line(R"(^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$)");
  std::vector<Instruction> code;
  std::istringstream lines(dump.out);
  std::smatch found;
  for (std::string text; std::getline(lines, text);) {
    if (std::regex_match(text, found, line)) {
      code.push_back({hex(found[1]), found[2], found[3]});
    }
  }
  return code;
}

// The innermost loops: each span closed by a backward jump within the function that holds no
// other such span (a jump back to a part split off before it, such as GCC's main.cold, is
// none), in the order they start.
std::vector<std::vector<Instruction>> innermostLoops(const std::vector<Instruction>& code) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  const std::regex target(R"(^([0-9a-f]+)\b)");
  for (const auto& instruction : code) {
    std::smatch found;
    // Only a conditional jump closes a span: "jne 1240 <main+0x40>" at 0x1258 gives 0x1240 to
    // 0x1258. Forward jumps fail the upper bound below, and jumps to before the function fail the
    // lower one.
    if (instruction.mnemonic.starts_with('j') && instruction.mnemonic != "jmp" &&
        std::regex_search(instruction.operands, found, target)) {
      const std::uint64_t start = hex(found[1]);
      if (start >= code.front().address && start <= instruction.address) {
        spans.emplace_back(start, instruction.address);
      }
    }
  }
  std::ranges::sort(spans);
  std::vector<std::vector<Instruction>> loops;
  for (const auto& span : spans) {
    const auto holds = [&](const auto& other) {
      return other != span && other.first >= span.first && other.second <= span.second;
    };
    // A span from 0x1200 to 0x1300 holds one from 0x1240 to 0x1258 and is dropped. Of two spans
    // with the same start, the shorter one stays.
    if (std::ranges::any_of(spans, holds)) {
      continue;
    }
    auto& body = loops.emplace_back();
    std::ranges::copy_if(code, std::back_inserter(body), [&](const auto& i) {
      return i.address >= span.first && i.address <= span.second;
    });
  }
  return loops;
}

// The shortest of them.
std::vector<Instruction> shortestLoop(const std::vector<Instruction>& code) {
  auto loops = innermostLoops(code);
  if (loops.empty()) {
    return {};
  }
  // Length is the distance in bytes between the first and last instruction, not their number; on a
  // tie the loop that starts first wins.
  return *std::ranges::min_element(
      loops, {}, [](const auto& loop) { return loop.back().address - loop.front().address; });
}

// The symbol a call or jump goes to, as objdump names it: "call 1230 <_Z6colSumPA30000_i>".
std::optional<std::string> branchTarget(const Instruction& instruction) {
  std::smatch found;
  // Excluding + and @ from the name rejects jumps into the middle of a function, such as
  // <main+0x40>, and library stubs, such as <printf@plt>.
  if (std::regex_search(instruction.operands, found, std::regex(R"(<([^+>@]+)>$)"))) {
    return found[1].str();
  }
  return std::nullopt;
}

// The functions of the program that CODE calls or jumps to, in order, itself left out.
std::vector<std::string> callees(const std::vector<Instruction>& code, const std::string& self) {
  std::vector<std::string> targets;
  for (const auto& instruction : code) {
    // A jmp counts as well as a call, because a tail call leaves the function that way.
    // Conditional jumps do not, and a function called twice is listed twice.
    if (instruction.mnemonic.starts_with("call") || instruction.mnemonic.starts_with("jmp")) {
      if (const auto target = branchTarget(instruction); target && *target != self) {
        targets.push_back(*target);
      }
    }
  }
  return targets;
}

// The loop that does SYMBOL's work, and the function it is in: SYMBOL's own shortest loop, or
// that of the first function it calls or jumps to.
std::pair<std::string, std::vector<Instruction>> workingLoop(const Scratch& scratch,
                                                             const fs::path& program,
                                                             const std::string& symbol) {
  const auto code = disassemble(scratch, program, symbol);
  auto loop = shortestLoop(code);
  if (!loop.empty()) {
    return {symbol, loop};
  }
  // Follows one level only. If the first callee has no loop either, the result carries the
  // callee's name with an empty loop.
  const auto targets = callees(code, symbol);
  if (targets.empty()) {
    return {symbol, loop};
  }
  return {targets.front(), shortestLoop(disassemble(scratch, program, targets.front()))};
}

LoopShape shapeOf(const std::string& function, const std::vector<Instruction>& loop) {
  LoopShape shape(loop);
  shape.function = function;
  return shape;
}

// AddressSanitizer's shadow memory, where a sanitized build checks each read before it.
constexpr std::string_view shadowOffset = "0x7fff8000(";

// A read of the data itself, not of the sanitizer's shadow bytes.
bool readsMemory(const Instruction& instruction) {
  // In AT&T syntax parentheses mark a memory operand, but lea merely computes the address and a
  // long nop carries an operand it does not use, so both are left out.
  return instruction.operands.find('(') != std::string::npos &&
         instruction.operands.find(shadowOffset) == std::string::npos &&
         !instruction.mnemonic.starts_with("lea") && !instruction.mnemonic.starts_with("nop");
}

// Bytes one read takes: 16 for a whole SSE register (a load, or a packed operation folded
// with its load), 4 for one int, 0 where it is neither.
int readWidth(const Instruction& read) {
  static const std::unordered_set<std::string> vectorLoads{"movdqu", "movdqa", "movups", "movaps",
                                                           "lddqu"};
  // The p prefix catches a packed operation with a folded load, such as "paddd (%rax),%xmm0",
  // which has no separate mov.
  if (vectorLoads.contains(read.mnemonic) ||
      (read.mnemonic.starts_with('p') && read.operands.find("%xmm") != std::string::npos)) {
    return 16;
  }
  static const std::regex intRegister(R"(%(e[a-z]{2}|r[0-9]+d)\b)");
  // movd is named because its destination is an xmm register, which the pattern for 32-bit
  // registers would miss; "add (%rax),%edx" is caught by the pattern.
  if (read.mnemonic == "movd" || std::regex_search(read.operands, intRegister)) {
    return 4;
  }
  return 0;
}

// The constant before the parenthesis, sign kept: "-0x1d4c0(%rax),%xmm1" gives -120000, and a bare
// "(%rax)" gives 0.
std::int64_t displacement(const std::string& operands) {
  std::smatch found;
  if (std::regex_search(operands, found, std::regex(R"((-?0x[0-9a-f]+)?\()"))) {
    return found[1].matched ? std::stoll(found[1], nullptr, 16) : 0;
  }
  return 0;
}

// 30000 ints of 4 bytes are 120000 bytes, 0x1d4c0 in a listing. It is signed so that differences
// of displacements, which may be negative, divide and compare correctly.
constexpr auto rowBytes = static_cast<std::int64_t>(matrixCols * sizeof(int));

}  // namespace

LoopShape::LoopShape(const std::vector<Instruction>& loop) {
  if (!loop.empty()) {
    start = loop.front().address;
  }
  // Takes a constant added to or subtracted from a register whose name starts with r, as in "add
  // $0x1d4c0,%rax". The value is stored without regard to direction, so a subtraction also gives a
  // positive step.
  const std::regex stepPattern(R"(^\$(0x[0-9a-f]+),%r)");
  for (const auto& instruction : loop) {
    listing += instruction.mnemonic + " " + instruction.operands + "\n";
    packedAdd = packedAdd || instruction.mnemonic == "paddd";
    if (readsMemory(instruction)) {
      readWidths.push_back(readWidth(instruction));
      displacements.push_back(displacement(instruction.operands));
    }
    std::smatch found;
    if ((instruction.mnemonic == "add" || instruction.mnemonic == "sub") &&
        std::regex_search(instruction.operands, found, stepPattern)) {
      steps.push_back(std::stoll(found[1], nullptr, 16));
    }
  }
}

// False for a loop without reads, where all_of alone would be true.
bool LoopShape::allReads(int width) const {
  return !readWidths.empty() && std::ranges::all_of(readWidths, [=](int w) { return w == width; });
}
bool LoopShape::goesDownTheRows() const {
  if (displacements.empty()) {
    return false;
  }
  // Displacements are compared with the first one, since the base register may point anywhere in a
  // row. Reads at 0, 120000, 240000 and 360000 with a step of 480000 pass; a read at 16 beside one
  // at 0 fails. One whole-row step is enough, as other registers may step differently.
  const auto rowsFromFirst = [&](std::int64_t d) {
    return (d - displacements.front()) % rowBytes == 0;
  };
  const auto wholeRows = [](std::int64_t step) { return step % rowBytes == 0; };
  return std::ranges::all_of(displacements, rowsFromFirst) && std::ranges::any_of(steps, wholeRows);
}
bool LoopShape::staysWithinARow() const {
  if (displacements.empty()) {
    return false;
  }
  const auto [low, high] = std::ranges::minmax(displacements);
  const auto rowOrMore = [](std::int64_t step) { return step >= rowBytes; };
  // Reads at 0 and 16 with a step of 32 pass; a single step of 120000 fails. A loop with no
  // recorded step passes on its displacements alone.
  return high - low < rowBytes && std::ranges::none_of(steps, rowOrMore);
}
bool LoopShape::shadowChecked() const { return listing.find(shadowOffset) != std::string::npos; }

// Returns the first tool that is not met, so its reason reaches the caller. addr2line is not asked
// for here, because whereFrom does without it.
support::Requirement canReadLoops() {
  auto objdump = support::tool("objdump");
  return objdump.met ? support::tool("nm") : objdump;
}

LoopShape kernelLoop(const Scratch& scratch, const fs::path& program, const std::string& symbol) {
  const auto [function, loop] = workingLoop(scratch, program, symbol);
  return shapeOf(function, loop);
}

// Looks for a loop that goes down the rows, first in the function itself, where a kernel may have
// been inlined, then in what it calls. If none does, it falls back on the function's working loop,
// so the caller must still test the shape it gets.
LoopShape traversalLoop(const Scratch& scratch, const fs::path& program,
                        const std::string& function) {
  const auto code = disassemble(scratch, program, function);
  for (const auto& loop : innermostLoops(code)) {
    if (LoopShape shape = shapeOf(function, loop); shape.goesDownTheRows()) {
      return shape;
    }
  }
  for (const auto& callee : callees(code, function)) {
    if (LoopShape shape = kernelLoop(scratch, program, callee); shape.goesDownTheRows()) {
      return shape;
    }
  }
  return kernelLoop(scratch, program, function);
}

std::optional<std::string> foldedInto(const Scratch& scratch, const fs::path& program,
                                      const std::string& symbol) {
  const auto symbols = runTool(scratch, "nm", {program.string()});
  const std::regex entry(R"(^([0-9a-f]+) [Tt] (\S+)$)");
  std::optional<std::uint64_t> address;
  std::vector<std::pair<std::uint64_t, std::string>> functions;
  std::istringstream lines(symbols.out);
  std::smatch found;
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, found, entry)) {
      functions.emplace_back(hex(found[1]), found[2]);
      if (found[2] == symbol) {
        address = hex(found[1]);
      }
    }
  }
  // Runs after the whole table is read, because the other name at this address may be listed
  // before the symbol. Without an address for the symbol it finds nothing.
  for (const auto& [at, name] : functions) {
    if (address && at == *address && name != symbol) {
      return name;
    }
  }
  const auto code = disassemble(scratch, program, symbol);
  const auto targets = callees(code, symbol);
  // The other form of folding keeps a separate address but leaves just a jump to the shared code.
  // The single target also proves that code is not empty, which front() relies on.
  if (shortestLoop(code).empty() && code.size() <= 2 && targets.size() == 1 &&
      code.front().mnemonic.starts_with("jmp")) {
    return targets.front();
  }
  return std::nullopt;
}

std::string readableName(const std::string& symbol) {
  int status = 0;
  // The demangler allocates its result with malloc, so it is released with free. A name it cannot
  // demangle, such as main, is returned unchanged.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : symbol;
}

std::string whereFrom(const Scratch& scratch, const fs::path& program, const LoopShape& shape) {
  std::string where = readableName(shape.function.empty() ? "?" : shape.function);
  // A start of 0 means that no loop was found, so there is no address to look up.
  if (shape.start != 0 && support::findTool("addr2line")) {
    std::ostringstream address;
    address << std::hex << shape.start;
    const auto line = runTool(scratch, "addr2line", {"-e", program.string(), address.str()});
    const std::string source = line.out.substr(0, line.out.find('\n'));
    if (line.status == 0 && !source.starts_with("??")) {
      // Cuts the suffix addr2line may add: "./main.cpp:12 (discriminator 3)" becomes
      // "main.cpp:12". Without a suffix the search gives npos and the text stays whole.
      std::string file = source.substr(0, source.find(" ("));
      where += " (" + (file.starts_with("./") ? file.substr(2) : file) + ")";
    }
  }
  return where;
}

// Starts with a semicolon because it is meant to be appended to another message.
std::string traversalNote(const Scratch& scratch, const fs::path& program) {
  const auto traversal = traversalLoop(scratch, program, "main");
  std::string note = "; main's traversal: " + whereFrom(scratch, program, traversal);
  const auto symbols = runTool(scratch, "nm", {program.string()}).out;
  if (traversal.function == "_Z6rowSumPA30000_i" &&
      symbols.find(" _Z6colSumPA30000_i\n") != std::string::npos) {
    note +=
        "; main runs rowSum where it should run colSum: identical code folding sends calls "
        "to one of two functions whose code is the same, so colSum compiled to rowSum's code";
  }
  for (const std::string kernel : {"_Z6colSumPA30000_i", "_Z6rowSumPA30000_i"}) {
    // The space before and the newline after make this match a whole name at the end of an nm
    // line, not part of a longer symbol.
    if (symbols.find(" " + kernel + "\n") == std::string::npos) {
      continue;
    }
    if (const auto folded = foldedInto(scratch, program, kernel)) {
      note += "; " + readableName(kernel) + " is one function with " + readableName(*folded) +
              " (identical code folding)";
    }
  }
  return note;
}

std::string loopAlignmentFault(const LoopShape& shape) {
  // Tested first, since an empty shape starts at 0, which would pass as aligned.
  if (shape.readWidths.empty()) {
    return "no loop to judge";
  }
  if (shape.start % loopAlignment != 0) {
    std::ostringstream at;
    at << "the loop starts at 0x" << std::hex << shape.start << ", " << std::dec
       << shape.start % loopAlignment << " bytes past a " << loopAlignment << "-byte boundary";
    return at.str();
  }
  return {};
}

// The checks run from the general to the particular, and a reason ends with the loop's listing.
// Under the sanitizer neither width nor number of reads is judged, only the row step, the shadow
// check and the absence of a packed addition.
std::string columnTraversalFault(const LoopShape& shape, bool sanitized) {
  const std::string listing = ":\n" + shape.listing;
  if (shape.readWidths.empty()) {
    return "no loop in the traversal" + listing;
  }
  if (!shape.goesDownTheRows()) {
    return "the reads do not step a row at a time" + listing;
  }
  if (sanitized) {
    // One 4-byte element a row, still a row apart.
    if (!shape.shadowChecked()) {
      return "no shadow check" + listing;
    }
    return shape.packedAdd ? "a packed addition under the sanitizer" + listing : "";
  }
  if (!shape.packedAdd) {
    return "no 128-bit integer addition in the loop" + listing;
  }
  if (shape.readWidths.size() == 1) {
    // Four adjacent columns per pass (GCC): one 16-byte read per row, separate or folded into
    // the addition.
    return shape.allReads(16) ? "" : "one read per row, but not of 16 bytes" + listing;
  }
  // Down one column (Clang): 4-byte reads a whole number of rows apart, packed four to a paddd.
  // Still column order, but not four columns per pass.
  if (shape.readWidths.size() < 4 || !shape.allReads(4)) {
    return "neither one 16-byte read per row nor four 4-byte reads a row apart" + listing;
  }
  return {};
}

// The counterpart for rows. The number of reads is left open: two 16-byte reads at 0 and 16 pass
// as well as one, provided the loop adds with paddd.
std::string rowTraversalFault(const LoopShape& shape, bool sanitized) {
  const std::string listing = ":\n" + shape.listing;
  if (shape.readWidths.empty()) {
    return "no loop in the kernel" + listing;
  }
  if (!shape.staysWithinARow()) {
    return "the reads step a row or more" + listing;
  }
  if (sanitized) {
    return shape.shadowChecked() ? "" : "no shadow check" + listing;
  }
  if (!shape.packedAdd) {
    return "no 128-bit integer addition in the loop" + listing;
  }
  return shape.allReads(16) ? "" : "not 16 bytes at a time" + listing;
}

}  // namespace proofs
