// The built colsum and colsum_fastmath: what they print, how they start, and how they walk the
// Matrix, read off the binaries and their runs.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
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

const MatrixProgram colsum{"colsum", COLSUM_PATH, platformMxcsr};
const MatrixProgram colsumFastmath{"colsum_fastmath", COLSUM_FASTMATH_PATH, platformMxcsr | ftzDaz};

// Runs a tool found on PATH; the caller has checked it with REQUIRE_TOOL.
support::Outcome runTool(const Scratch& scratch, const std::string& tool,
                         const std::vector<std::string>& args) {
  return scratch.run(support::findTool(tool).value(), args);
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
  const auto outcome = scratch.run(GetParam().path, {}, {.prefix = {}, .stdoutTo = "/dev/full"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, std::string("colsum: cannot write to standard output: ") +
                             std::strerror(ENOSPC) + "\n");
}

TEST_P(MatrixProgramTest, MxcsrWhenMainBegins) {
  REQUIRE_TOOL("gdb");
  const Scratch scratch;
  const auto outcome = runTool(scratch, "gdb",
                               {"-batch", "-nx", "-ex", "break main", "-ex", "run", "-ex",
                                R"(printf "mxcsr=%#x\n", $mxcsr)", GetParam().path.string()});
  std::smatch found;
  ASSERT_TRUE(std::regex_search(outcome.out, found, std::regex("mxcsr=0x([0-9a-f]+)")))
      << outcome.out << outcome.err;
  EXPECT_EQ(hex(found[1]), GetParam().mxcsrAtMain);
}

// The order in which the run first touches the Matrix's pages. Every page of myArray starts
// as the kernel's zero page, so each first read of one is a page fault whose address perf
// records; huge pages are off for the run so that a fault maps exactly one 4 KiB page.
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
    const std::uint64_t offset = hex(found[1]);

    const fs::path data = scratch.work() / "faults.data";
    const auto recorded = runTool(scratch, "perf",
                                  {"record", "-q", "-e", "page-faults", "-c", "1", "-d", "-o",
                                   data.string(), "--", "setarch", "-R", program.string()});
    if (recorded.status != 0 || recorded.out != "0\n") {
      throw std::runtime_error("perf record failed: " + recorded.err);
    }
    const auto script = runTool(
        scratch, "perf", {"script", "-i", data.string(), "--show-mmap-events", "-F", "event,addr"});
    parse(script.out, program, offset);
  }

  // Pages in the order the program's reads of myArray first touch them.
  [[nodiscard]] const std::vector<std::uint64_t>& firstTouches() const { return firstTouches_; }
  // The pages at myArray's ends that it shares with other data, brought in by that data first.
  [[nodiscard]] const std::unordered_set<std::uint64_t>& sharedPages() const {
    return sharedPages_;
  }

  // Page index within the Matrix's pages of the byte at this offset from the Matrix's start.
  [[nodiscard]] std::uint64_t pageOfOffset(std::uint64_t byteOffset) const {
    return (start_ + byteOffset) / pageSize - start_ / pageSize;
  }

 private:
  void parse(const std::string& script, const fs::path& program, std::uint64_t offset) {
    const std::regex mapping(R"(\[0x([0-9a-f]+)\(0x[0-9a-f]+\) @ 0 .*\]: r..p (.*)$)");
    const std::regex fault(R"(^\s*page-faults:\s+([0-9a-f]+)$)");
    std::unordered_set<std::uint64_t> seen;
    std::istringstream lines(script);
    std::smatch found;
    for (std::string line; std::getline(lines, line);) {
      if (start_ == 0 && std::regex_search(line, found, mapping) && found[2] == program.string()) {
        start_ = hex(found[1]) + offset;
        continue;
      }
      // Every fault from the program's mapping on counts, whatever the process is called at
      // the time: the tail of the last file page is zeroed during exec, under setarch's name.
      if (start_ == 0 || !std::regex_match(line, found, fault)) {
        continue;
      }
      const std::uint64_t address = hex(found[1]);
      const std::uint64_t end = start_ + sizeof(myArray);
      const std::uint64_t firstPage = start_ / pageSize;
      if (address / pageSize < firstPage || address / pageSize > (end - 1) / pageSize ||
          !seen.insert(address / pageSize).second) {
        continue;
      }
      const std::uint64_t page = address / pageSize - firstPage;
      if (address >= start_ && address < end) {
        firstTouches_.push_back(page);
      } else {
        sharedPages_.insert(page);
      }
    }
    if (start_ == 0) {
      throw std::runtime_error("perf saw no mapping of " + program.string());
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

TEST_P(MatrixProgramTest, WalksDownTheColumnsAndTouchesEveryPage) {
  REQUIRE_TOOL("perf");
  REQUIRE_TOOL("setarch");
  REQUIRE_TOOL("nm");
  const Scratch scratch;
  const MatrixTrace trace(scratch, GetParam().path);

  const auto columnOrder = columnOrderFirstTouches(trace);
  const std::uint64_t pages = trace.pageOfOffset(sizeof(myArray) - 1) + 1;
  ASSERT_EQ(columnOrder.size(), pages);
  ASSERT_LE(trace.sharedPages().size(), 2U) << "only the end pages are shared with other data";
  ASSERT_EQ(trace.firstTouches().size() + trace.sharedPages().size(), pages)
      << "every page of myArray is read";

  // One vectorised step may read its few rows in any order (Clang's reads eight rows per step,
  // from the fourth row back); beyond that the first touches follow column order exactly. Row
  // order would put most pages tens of thousands of places away from it.
  constexpr std::uint64_t reorderWindow = 16;
  std::vector<std::uint64_t> predictedIndex(pages);
  std::uint64_t index = 0;
  for (const std::uint64_t page : columnOrder) {
    if (!trace.sharedPages().contains(page)) {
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

// The instructions of the innermost loop: the shortest span closed by a backward jump.
std::vector<Instruction> innermostLoop(const std::vector<Instruction>& code) {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> best;
  const std::regex target(R"(^([0-9a-f]+)\b)");
  for (const auto& instruction : code) {
    std::smatch found;
    if (instruction.mnemonic.starts_with('j') && instruction.mnemonic != "jmp" &&
        std::regex_search(instruction.operands, found, target)) {
      const std::uint64_t start = hex(found[1]);
      if (start <= instruction.address &&
          (!best || instruction.address - start < best->second - best->first)) {
        best = {start, instruction.address};
      }
    }
  }
  std::vector<Instruction> body;
  if (best) {
    std::copy_if(code.begin(), code.end(), std::back_inserter(body), [&](const auto& i) {
      return i.address >= best->first && i.address <= best->second;
    });
  }
  return body;
}

bool readsMemory(const Instruction& instruction) {
  return instruction.operands.find('(') != std::string::npos &&
         !instruction.mnemonic.starts_with("lea") && !instruction.mnemonic.starts_with("nop");
}

std::int64_t displacement(const std::string& operands) {
  std::smatch found;
  if (std::regex_search(operands, found, std::regex(R"((-?0x[0-9a-f]+)?\()"))) {
    return found[1].matched ? std::stoll(found[1], nullptr, 16) : 0;
  }
  return 0;
}

// What the compiler made of the traversal, read off its innermost loop.
TEST_P(MatrixProgramTest, TraversalLoopGoesDownTheRows) {
  REQUIRE_TOOL("objdump");
  const Scratch scratch;
  const std::string colSumSymbol = "_Z6colSumPA30000_i";
  // main either calls colSum or has the traversal expanded in place.
  const auto mainCode = disassemble(scratch, GetParam().path, "main");
  const bool callsColSum = std::any_of(mainCode.begin(), mainCode.end(), [&](const auto& i) {
    return i.mnemonic.starts_with("call") && i.operands.find(colSumSymbol) != std::string::npos;
  });
  const auto loop =
      innermostLoop(callsColSum ? disassemble(scratch, GetParam().path, colSumSymbol) : mainCode);
  ASSERT_FALSE(loop.empty()) << "no loop in the traversal";

  std::string listing;
  std::vector<Instruction> loads;
  for (const auto& instruction : loop) {
    listing += instruction.mnemonic + " " + instruction.operands + "\n";
    if (readsMemory(instruction)) {
      loads.push_back(instruction);
    }
  }
  const auto has = [&](const std::string& mnemonic) {
    return std::any_of(loop.begin(), loop.end(),
                       [&](const auto& i) { return i.mnemonic == mnemonic; });
  };
  constexpr auto rowBytes = static_cast<std::int64_t>(matrixCols * sizeof(int));
  const bool stepsOneRow = std::any_of(loop.begin(), loop.end(), [&](const auto& i) {
    std::ostringstream stride;
    stride << "$0x" << std::hex << rowBytes << ",";
    return i.mnemonic == "add" && i.operands.starts_with(stride.str());
  });

  if (TRAVERSAL_SANITIZED) {
    // A sanitizer checks each element's shadow byte before the read, and so keeps the loop
    // scalar: one 4-byte element a row, still a row apart.
    EXPECT_TRUE(stepsOneRow) << listing;
    EXPECT_NE(listing.find("0x7fff8000("), std::string::npos) << "no shadow check:\n" << listing;
    EXPECT_FALSE(has("paddd")) << listing;
    return;
  }
  ASSERT_TRUE(has("paddd")) << "no 128-bit integer addition in the loop:\n" << listing;
  const std::string compiler = CXX_COMPILER_ID;
  // cppcheck-suppress knownConditionTrueFalse ; one compiler per build, and the test says which
  if (compiler == "GNU") {
    // GCC builds four adjacent columns per pass: one 16-byte load per row, a row apart.
    ASSERT_EQ(loads.size(), 1U) << listing;
    EXPECT_TRUE(loads[0].mnemonic == "movdqu" || loads[0].mnemonic == "movdqa") << listing;
    EXPECT_TRUE(stepsOneRow) << "the load does not step one row:\n" << listing;
  } else if (compiler == "Clang") {
    // Clang vectorises down one column instead: 4-byte loads a whole number of rows apart,
    // packed four to a paddd. Still column order, but not four columns per pass.
    ASSERT_GE(loads.size(), 4U) << listing;
    for (const auto& load : loads) {
      EXPECT_EQ(load.mnemonic, "movd") << listing;
      EXPECT_EQ(displacement(load.operands) % rowBytes, 0) << load.operands;
    }
  } else {
    FAIL() << "no expectation for the compiler " << compiler << ":\n" << listing;
  }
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
