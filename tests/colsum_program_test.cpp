// The built colsum and colsum_fastmath: what they print, how they start, and how they walk the
// Matrix, read off the binaries and their runs.

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "col.hpp"
#include "program_run.hpp"

namespace fs = std::filesystem;
using support::Scratch;

namespace {

// MXCSR as the x86-64 psABI starts a process: every exception masked, round to nearest.
constexpr unsigned platformMxcsr = 0x1F80;
// Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned ftzDaz = 0x8040;

struct MatrixProgram {
  const char* name;
  fs::path path;
  unsigned mxcsrAtMain;

  friend void PrintTo(const MatrixProgram& param, std::ostream* os) { *os << param.name; }
};

const MatrixProgram colsum{.name = "colsum", .path = COLSUM_PATH, .mxcsrAtMain = platformMxcsr};
const MatrixProgram colsumFastmath{
    .name = "colsum_fastmath", .path = COLSUM_FASTMATH_PATH, .mxcsrAtMain = platformMxcsr | ftzDaz};

// Runs a tool found on PATH, which the test has required.
support::Outcome runTool(const Scratch& scratch, const std::string& tool,
                         const std::vector<std::string>& args) {
  return scratch.run(support::toolPath(tool), args);
}

std::uint64_t hex(const std::string& digits) { return std::stoull(digits, nullptr, 16); }

class MatrixProgramTest : public ::testing::TestWithParam<MatrixProgram> {};

TEST_P(MatrixProgramTest, PrintsZeroWhateverTheArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"1", "--help", "x y"}}) {
    const Scratch scratch;
    const auto outcome = scratch.run(GetParam().path, args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "0\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_P(MatrixProgramTest, ReportsAFailingStandardOutput) {
  const Scratch scratch;
  const auto outcome = scratch.run(GetParam().path, {}, support::withStdoutTo("/dev/full"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, std::string("colsum: cannot write to standard output: ") +
                             std::strerror(ENOSPC) + "\n");
}

TEST_P(MatrixProgramTest, MxcsrWhenMainBegins) {
  REQUIRE(support::tool("gdb"));
  const Scratch scratch;
  const auto outcome = runTool(scratch, "gdb",
                               {"-batch", "-nx", "-ex", "break main", "-ex", "run", "-ex",
                                R"(printf "mxcsr=%#x\n", $mxcsr)", GetParam().path.string()});
  std::smatch found;
  ASSERT_TRUE(std::regex_search(outcome.out, found, std::regex("mxcsr=0x([0-9a-f]+)")))
      << outcome.out << outcome.err;
  EXPECT_EQ(hex(found[1]), GetParam().mxcsrAtMain);
}

// Where an ELF executable puts its data: a position-independent one is loaded at an address of
// the system's choosing, so its symbols are offsets from where its first segment is mapped;
// any other is loaded at the addresses its program headers give.
struct LoadLayout {
  bool positionIndependent = false;
  std::uint64_t firstSegmentAddress = 0;  // of the segment that starts the file
};

LoadLayout readLoadLayout(const fs::path& program) {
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

// Whether the kernel lets perf record this user's own page faults.
support::Requirement perfRecordsOwnPageFaults() {
  if (::geteuid() == 0) {
    return {};
  }
  int paranoid = 0;
  std::istringstream(support::readFile("/proc/sys/kernel/perf_event_paranoid")) >> paranoid;
  if (paranoid <= 2) {
    return {};
  }
  return {.met = false,
          .unmetBecause = "perf may not record your page faults: kernel.perf_event_paranoid is " +
                          std::to_string(paranoid) +
                          "; allow it until the next boot with, as root, "
                          "'sysctl kernel.perf_event_paranoid=2'"};
}

// perf's count of events it lost while recording, from the recording's own statistics.
std::uint64_t lostEvents(const Scratch& scratch, const fs::path& data) {
  const auto stats = runTool(scratch, "perf", {"report", "--stats", "-i", data.string()});
  if (stats.status != 0) {
    throw std::runtime_error("perf report --stats failed: " + stats.err);
  }
  std::uint64_t lost = 0;
  const std::regex line(R"(LOST(_SAMPLES)? events:\s+([0-9]+))");
  for (std::sregex_iterator it(stats.out.begin(), stats.out.end(), line), end; it != end; ++it) {
    lost += std::stoull((*it)[2]);
  }
  return lost;
}

// The order in which the run first touches the Matrix's pages. Every page of myArray starts
// as the kernel's zero page, so each first read of one is a page fault whose address perf
// records; huge pages are off for the run so that a fault maps exactly one 4 KiB page. Only
// faults in user mode count, as an unprivileged perf sees them: the one the kernel takes in
// exec, zeroing the rest of the data segment's last file page, is not the program's read.
class MatrixTrace {
 public:
  static constexpr std::uint64_t pageSize = 4096;

  MatrixTrace(const Scratch& scratch, const fs::path& program) {
    // Inherited by perf and the program it starts. NOLINTNEXTLINE(*-pro-type-vararg): the API
    ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    const auto symbols = runTool(scratch, "nm", {program.string()});
    std::smatch found;
    if (!std::regex_search(symbols.out, found, std::regex(R"(([0-9a-f]+) B myArray\n)"))) {
      throw std::runtime_error("no myArray in the symbols of " + program.string());
    }
    parse(record(scratch, program), program, hex(found[1]), readLoadLayout(program));
  }

  // Pages in the order the program's reads of myArray first touch them.
  [[nodiscard]] const std::vector<std::uint64_t>& firstTouches() const { return firstTouches_; }
  // The pages at myArray's ends that it shares with other data, which may be touched first for
  // that data, or by the kernel.
  [[nodiscard]] const std::unordered_set<std::uint64_t>& sharedPages() const {
    return sharedPages_;
  }
  [[nodiscard]] std::uint64_t pageCount() const { return pageOfOffset(sizeof(myArray) - 1) + 1; }

  // Page index within the Matrix's pages of the byte at this offset from the Matrix's start.
  [[nodiscard]] std::uint64_t pageOfOffset(std::uint64_t byteOffset) const {
    return ((start_ + byteOffset) / pageSize) - (start_ / pageSize);
  }

 private:
  // perf script's account of a recording that lost nothing. perf may drop records when the
  // machine is too busy for it to drain its buffer in time; a recording that did is retried,
  // since a lost record would read as a page never read.
  static std::string record(const Scratch& scratch, const fs::path& program) {
    constexpr int attempts = 3;
    const fs::path data = scratch.work() / "faults.data";
    std::uint64_t lost = 0;
    for (int attempt = 0; attempt < attempts; ++attempt) {
      // A buffer for every fault of the run (about 6 MB), where the user may lock that much;
      // otherwise perf's default one.
      for (const std::vector<std::string>& buffer :
           {std::vector<std::string>{"-m", "16M"}, std::vector<std::string>{}}) {
        std::vector<std::string> args{"record", "-q", "-e", "page-faults:u", "-c", "1", "-d"};
        args.insert(args.end(), buffer.begin(), buffer.end());
        args.insert(args.end(), {"-o", data.string(), "--", "setarch", "-R", program.string()});
        const auto recorded = runTool(scratch, "perf", args);
        if (recorded.status == 0 && recorded.out == "0\n") {
          break;
        }
        if (buffer.empty()) {
          throw std::runtime_error("perf record failed: " + recorded.err);
        }
      }
      lost = lostEvents(scratch, data);
      if (lost == 0) {
        return runTool(scratch, "perf",
                       {"script", "-i", data.string(), "--show-mmap-events", "-F", "event,addr"})
            .out;
      }
      std::cerr << "perf lost " << lost << " events; recording again\n";
    }
    throw std::runtime_error("perf lost events in each of " + std::to_string(attempts) +
                             " recordings (" + std::to_string(lost) +
                             " in the last): the machine is too busy to trace the run");
  }

  void parse(const std::string& script, const fs::path& program, std::uint64_t symbol,
             const LoadLayout& layout) {
    const std::regex mapping(R"(\[0x([0-9a-f]+)\(0x[0-9a-f]+\) @ 0 .*\]: r..p (.*)$)");
    const std::regex fault(R"(^\s*page-faults(:[a-zA-Z]+)?:\s+([0-9a-f]+)$)");
    std::unordered_set<std::uint64_t> seen;
    std::istringstream lines(script);
    std::smatch found;
    for (std::string line; std::getline(lines, line);) {
      if (start_ == 0 && std::regex_search(line, found, mapping) && found[2] == program.string()) {
        start_ = symbol;
        if (layout.positionIndependent) {
          start_ += hex(found[1]) - layout.firstSegmentAddress;
        }
        continue;
      }
      // Every fault from the program's mapping on counts, whatever the process is called at
      // the time.
      if (start_ == 0 || !std::regex_match(line, found, fault)) {
        continue;
      }
      const std::uint64_t address = hex(found[2]);
      const std::uint64_t end = start_ + sizeof(myArray);
      const std::uint64_t firstPage = start_ / pageSize;
      if (address / pageSize < firstPage || address / pageSize > (end - 1) / pageSize ||
          !seen.insert(address / pageSize).second) {
        continue;
      }
      const std::uint64_t page = (address / pageSize) - firstPage;
      if (address >= start_ && address < end) {
        firstTouches_.push_back(page);
      }
    }
    if (start_ == 0) {
      throw std::runtime_error("perf saw no mapping of " + program.string());
    }
    if (start_ % pageSize != 0) {
      sharedPages_.insert(0);
    }
    if ((start_ + sizeof(myArray)) % pageSize != 0) {
      sharedPages_.insert(pageCount() - 1);
    }
  }

  std::uint64_t start_ = 0;
  std::vector<std::uint64_t> firstTouches_;
  std::unordered_set<std::uint64_t> sharedPages_;
};

// The pages in the order a pass down each column, then the next, first touches them.
std::vector<std::uint64_t> columnOrderFirstTouches(const MatrixTrace& trace) {
  std::vector<std::uint64_t> order;
  std::unordered_set<std::uint64_t> seen;
  for (std::uint64_t col = 0; col < matrixCols; ++col) {
    for (std::uint64_t row = 0; row < matrixRows; ++row) {
      const std::uint64_t page = trace.pageOfOffset((row * matrixCols + col) * sizeof(int));
      if (seen.insert(page).second) {
        order.push_back(page);
      }
    }
  }
  return order;
}

// Each configuration proves the page trace on the layout it is there for: the no-pie one on a
// program linked at a fixed address, the others on a position-independent one.
TEST_P(MatrixProgramTest, IsLinkedAsItsConfigurationSays) {
  EXPECT_EQ(readLoadLayout(GetParam().path).positionIndependent, PROGRAMS_POSITION_INDEPENDENT != 0)
      << GetParam().path << (PROGRAMS_POSITION_INDEPENDENT != 0 ? " is not" : " is")
      << " position-independent";
}

TEST_P(MatrixProgramTest, WalksDownTheColumnsAndTouchesEveryPage) {
  REQUIRE(support::tool("perf"));
  REQUIRE(support::tool("setarch"));
  REQUIRE(support::tool("nm"));
  REQUIRE(perfRecordsOwnPageFaults());
  const Scratch scratch;
  const MatrixTrace trace(scratch, GetParam().path);

  // Every page that holds nothing but myArray is first touched by the program's reads of it;
  // a shared end page may have been touched before, for the data beside it.
  const auto columnOrder = columnOrderFirstTouches(trace);
  const std::uint64_t pages = trace.pageCount();
  ASSERT_EQ(columnOrder.size(), pages);
  std::unordered_set<std::uint64_t> unread;
  for (std::uint64_t page = 0; page < pages; ++page) {
    unread.insert(page);
  }
  for (const std::uint64_t page : trace.firstTouches()) {
    unread.erase(page);
  }
  std::erase_if(unread, [&](std::uint64_t page) { return trace.sharedPages().contains(page); });
  if (!unread.empty()) {
    FAIL() << unread.size() << " of " << pages << " pages of myArray are never read, page "
           << *unread.begin() << " among them";
  }

  // One vectorised step may read its few rows in any order (Clang's reads eight rows per step,
  // from the fourth row back); beyond that the first touches follow column order exactly. Row
  // order would put most pages tens of thousands of places away from it.
  constexpr std::uint64_t reorderWindow = 16;
  // Predicted positions among the pages the trace shows, in column order.
  std::unordered_set<std::uint64_t> traced(trace.firstTouches().begin(),
                                           trace.firstTouches().end());
  std::vector<std::uint64_t> predictedIndex(pages);
  std::uint64_t index = 0;
  for (const std::uint64_t page : columnOrder) {
    if (traced.contains(page)) {
      predictedIndex[page] = index++;
    }
  }
  std::uint64_t worst = 0;
  std::uint64_t worstPage = 0;
  for (std::uint64_t i = 0; i < trace.firstTouches().size(); ++i) {
    const std::uint64_t page = trace.firstTouches()[i];
    const std::uint64_t expected = predictedIndex[page];
    const std::uint64_t distance = i > expected ? i - expected : expected - i;
    if (distance > worst) {
      worst = distance;
      worstPage = page;
    }
  }
  EXPECT_LE(worst, reorderWindow) << "page " << worstPage << " is first read out of column order";
}

struct Instruction {
  std::uint64_t address;
  std::string mnemonic;
  std::string operands;
};

// One function of the binary, disassembled in AT&T syntax.
std::vector<Instruction> disassemble(const Scratch& scratch, const fs::path& program,
                                     const std::string& symbol) {
  const auto dump = runTool(
      scratch, "objdump",
      {"-d", "--no-show-raw-insn", "-M", "att", "--disassemble=" + symbol, program.string()});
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

// The instructions of the innermost loop: the shortest span closed by a backward jump within
// the function (a jump back to a part split off before it, such as GCC's main.cold, is none).
std::vector<Instruction> innermostLoop(const std::vector<Instruction>& code) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> best;
  if (code.empty()) {
    return {};
  }
  const std::regex target(R"(^([0-9a-f]+)\b)");
  for (const auto& instruction : code) {
    std::smatch found;
    if (instruction.mnemonic.starts_with('j') && instruction.mnemonic != "jmp" &&
        std::regex_search(instruction.operands, found, target)) {
      const std::uint64_t start = hex(found[1]);
      if (start >= code.front().address && start <= instruction.address &&
          (!best || instruction.address - start < best->second - best->first)) {
        best = {start, instruction.address};
      }
    }
  }
  std::vector<Instruction> body;
  if (best) {
    std::ranges::copy_if(code, std::back_inserter(body), [&](const auto& i) {
      return i.address >= best->first && i.address <= best->second;
    });
  }
  return body;
}

// The symbol a call or jump goes to, as objdump names it: "call 1230 <_Z6colSumPA30000_i>".
std::optional<std::string> branchTarget(const Instruction& instruction) {
  std::smatch found;
  if (std::regex_search(instruction.operands, found, std::regex(R"(<([^+>@]+)>$)"))) {
    return found[1].str();
  }
  return std::nullopt;
}

// The loop that does a function's work: its own innermost loop, or, where it has none, that of
// the first function of the program it calls or jumps to (identical code folding may leave one
// kernel a jump to the other; main may call the kernel or have it expanded in place).
std::vector<Instruction> workingLoop(const Scratch& scratch, const fs::path& program,
                                     const std::string& symbol) {
  const auto code = disassemble(scratch, program, symbol);
  auto loop = innermostLoop(code);
  if (!loop.empty()) {
    return loop;
  }
  for (const auto& instruction : code) {
    if (instruction.mnemonic.starts_with("call") || instruction.mnemonic.starts_with("jmp")) {
      if (const auto target = branchTarget(instruction); target && *target != symbol) {
        return innermostLoop(disassemble(scratch, program, *target));
      }
    }
  }
  return {};
}

// AddressSanitizer's shadow memory, where a sanitized build checks each read before it.
constexpr std::string_view shadowOffset = "0x7fff8000(";

// A read of the data itself, not of the sanitizer's shadow bytes.
bool readsMemory(const Instruction& instruction) {
  return instruction.operands.find('(') != std::string::npos &&
         instruction.operands.find(shadowOffset) == std::string::npos &&
         !instruction.mnemonic.starts_with("lea") && !instruction.mnemonic.starts_with("nop");
}

// Bytes one read takes: 16 for a whole SSE register (a load, or a packed operation folded
// with its load), 4 for one int, 0 where it is neither.
int readWidth(const Instruction& read) {
  static const std::unordered_set<std::string> vectorLoads{"movdqu", "movdqa", "movups", "movaps",
                                                           "lddqu"};
  if (vectorLoads.contains(read.mnemonic) ||
      (read.mnemonic.starts_with('p') && read.operands.find("%xmm") != std::string::npos)) {
    return 16;
  }
  static const std::regex intRegister(R"(%(e[a-z]{2}|r[0-9]+d)\b)");
  if (read.mnemonic == "movd" || std::regex_search(read.operands, intRegister)) {
    return 4;
  }
  return 0;
}

std::int64_t displacement(const std::string& operands) {
  std::smatch found;
  if (std::regex_search(operands, found, std::regex(R"((-?0x[0-9a-f]+)?\()"))) {
    return found[1].matched ? std::stoll(found[1], nullptr, 16) : 0;
  }
  return 0;
}

constexpr auto rowBytes = static_cast<std::int64_t>(matrixCols * sizeof(int));

// What a traversal's innermost loop does, read off its instructions: how wide its reads are,
// how far apart, and how far each pass moves on.
struct LoopShape {
  std::string listing;
  std::vector<int> readWidths;
  std::vector<std::int64_t> displacements;
  std::vector<std::int64_t> steps;  // constants added to a register each pass
  bool packedAdd = false;

  explicit LoopShape(const std::vector<Instruction>& loop) {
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

  [[nodiscard]] bool allReads(int width) const {
    return !readWidths.empty() &&
           std::ranges::all_of(readWidths, [=](int w) { return w == width; });
  }
  // Every read a whole number of rows from every other, and each pass some rows on.
  [[nodiscard]] bool goesDownTheRows() const {
    const auto rowsFromFirst = [&](std::int64_t d) {
      return (d - displacements.front()) % rowBytes == 0;
    };
    const auto wholeRows = [](std::int64_t step) { return step % rowBytes == 0; };
    return std::ranges::all_of(displacements, rowsFromFirst) &&
           std::ranges::any_of(steps, wholeRows);
  }
  // Every read within one row's length of the others, and no pass a row or more on.
  [[nodiscard]] bool staysWithinARow() const {
    if (displacements.empty()) {
      return false;
    }
    const auto [low, high] = std::ranges::minmax(displacements);
    const auto rowOrMore = [](std::int64_t step) { return step >= rowBytes; };
    return high - low < rowBytes && std::ranges::none_of(steps, rowOrMore);
  }
};

// Under a sanitizer each element's shadow byte is checked before the read, which keeps the loop
// scalar.
bool shadowChecked(const LoopShape& shape) {
  return shape.listing.find(shadowOffset) != std::string::npos;
}

// What the compiler made of colSum, read off the innermost loop of the traversal that main runs.
TEST_P(MatrixProgramTest, TraversalLoopGoesDownTheRows) {
  REQUIRE(support::tool("objdump"));
  const Scratch scratch;
  const LoopShape shape(workingLoop(scratch, GetParam().path, "main"));
  ASSERT_FALSE(shape.readWidths.empty()) << "no loop in the traversal";
  const auto& listing = shape.listing;
  EXPECT_TRUE(shape.goesDownTheRows()) << "the reads do not step a row at a time:\n" << listing;

  if (TRAVERSAL_SANITIZED) {
    // One 4-byte element a row, still a row apart.
    EXPECT_TRUE(shadowChecked(shape)) << "no shadow check:\n" << listing;
    EXPECT_FALSE(shape.packedAdd) << listing;
    return;
  }
  ASSERT_TRUE(shape.packedAdd) << "no 128-bit integer addition in the loop:\n" << listing;
  if (shape.readWidths.size() == 1) {
    // Four adjacent columns per pass (GCC): one 16-byte read per row, separate or folded into
    // the addition.
    EXPECT_TRUE(shape.allReads(16)) << listing;
  } else {
    // Down one column (Clang): 4-byte reads a whole number of rows apart, packed four to a
    // paddd. Still column order, but not four columns per pass.
    EXPECT_GE(shape.readWidths.size(), 4U) << listing;
    EXPECT_TRUE(shape.allReads(4)) << listing;
  }
}

// rowSum, which the benchmarks measure beside colSum: its innermost loop walks along a row.
TEST_P(MatrixProgramTest, RowKernelLoopGoesAlongTheRow) {
  REQUIRE(support::tool("objdump"));
  const Scratch scratch;
  const LoopShape shape(workingLoop(scratch, GetParam().path, "_Z6rowSumPA30000_i"));
  ASSERT_FALSE(shape.readWidths.empty()) << "no loop in rowSum";
  EXPECT_TRUE(shape.staysWithinARow()) << "the reads step a row or more:\n" << shape.listing;
  if (TRAVERSAL_SANITIZED) {
    EXPECT_TRUE(shadowChecked(shape)) << shape.listing;
    return;
  }
  EXPECT_TRUE(shape.packedAdd) << shape.listing;
  EXPECT_TRUE(shape.allReads(16)) << "not 16 bytes at a time:\n" << shape.listing;
}

INSTANTIATE_TEST_SUITE_P(Programs, MatrixProgramTest, ::testing::Values(colsum, colsumFastmath),
                         support::ParamName());

TEST(MatrixPrograms, PrintTheSameBytes) {
  const Scratch scratch;
  const auto plain = scratch.run(colsum.path);
  const auto fastmath = scratch.run(colsumFastmath.path);
  EXPECT_EQ(plain.out, fastmath.out);
  EXPECT_EQ(plain.status, fastmath.status);
}

}  // namespace
