#include "page_trace.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "col.hpp"
#include "elf_layout.hpp"

namespace fs = std::filesystem;
using support::hex;
using support::runTool;
using support::Scratch;

namespace proofs {

namespace {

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

// perf script's account of a recording that lost nothing. perf may drop records when the
// machine is too busy for it to drain its buffer in time; a recording that did is retried,
// since a lost record would read as a page never read.
std::string record(const Scratch& scratch, const fs::path& program,
                   const std::vector<std::string>& programArgs) {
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
      // LeakSanitizer, where the program has it, scans all of its data at exit, myArray
      // included: those reads are not the program's.
      args.insert(args.end(), {"-o", data.string(), "--", "env", "ASAN_OPTIONS=detect_leaks=0",
                               "setarch", "-R", program.string()});
      args.insert(args.end(), programArgs.begin(), programArgs.end());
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

}  // namespace

support::Requirement canTracePages() {
  for (const char* tool : {"perf", "setarch", "nm"}) {
    if (auto onPath = support::tool(tool); !onPath.met) {
      return onPath;
    }
  }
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

MatrixTrace::MatrixTrace(const Scratch& scratch, const fs::path& program,
                         const std::vector<std::string>& args) {
  // Inherited by perf and the program it starts. NOLINTNEXTLINE(*-pro-type-vararg): the API
  ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  const auto symbols = runTool(scratch, "nm", {program.string()});
  std::smatch found;
  if (!std::regex_search(symbols.out, found, std::regex(R"(([0-9a-f]+) B myArray\n)"))) {
    throw std::runtime_error("no myArray in the symbols of " + program.string());
  }
  const LoadLayout layout = readLoadLayout(program);
  parse(record(scratch, program, args), program, hex(found[1]), layout.positionIndependent,
        layout.firstSegmentAddress);
}

std::uint64_t MatrixTrace::pageCount() const { return pageOfOffset(sizeof(myArray) - 1) + 1; }

void MatrixTrace::parse(const std::string& script, const fs::path& program, std::uint64_t symbol,
                        bool positionIndependent, std::uint64_t firstSegmentAddress) {
  const std::regex mapping(R"(\[0x([0-9a-f]+)\(0x[0-9a-f]+\) @ 0 .*\]: r..p (.*)$)");
  const std::regex fault(R"(^\s*page-faults(:[a-zA-Z]+)?:\s+([0-9a-f]+)$)");
  std::unordered_set<std::uint64_t> seen;
  std::istringstream lines(script);
  std::smatch found;
  for (std::string line; std::getline(lines, line);) {
    if (start_ == 0 && std::regex_search(line, found, mapping) && found[2] == program.string()) {
      start_ = symbol;
      if (positionIndependent) {
        start_ += hex(found[1]) - firstSegmentAddress;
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

std::string unreadPagesFault(const MatrixTrace& trace) {
  // Every page that holds nothing but myArray is first touched by the program's reads of it;
  // a shared end page may have been touched before, for the data beside it.
  const std::uint64_t pages = trace.pageCount();
  std::unordered_set<std::uint64_t> unread;
  for (std::uint64_t page = 0; page < pages; ++page) {
    unread.insert(page);
  }
  for (const std::uint64_t page : trace.firstTouches()) {
    unread.erase(page);
  }
  std::erase_if(unread, [&](std::uint64_t page) { return trace.sharedPages().contains(page); });
  if (unread.empty()) {
    return {};
  }
  return std::to_string(unread.size()) + " of " + std::to_string(pages) +
         " pages of myArray are never read, page " + std::to_string(*unread.begin()) +
         " among them";
}

std::string columnOrderFault(const MatrixTrace& trace) {
  // One vectorised step may read its few rows in any order (Clang's reads eight rows per step,
  // from the fourth row back); beyond that the first touches follow column order exactly. Row
  // order would put most pages tens of thousands of places away from it.
  constexpr std::uint64_t reorderWindow = 16;
  // Predicted positions among the pages the trace shows, in column order.
  const std::unordered_set<std::uint64_t> traced(trace.firstTouches().begin(),
                                                 trace.firstTouches().end());
  const auto columnOrder = columnOrderFirstTouches(trace);
  if (columnOrder.size() != trace.pageCount()) {
    return "column order as predicted touches " + std::to_string(columnOrder.size()) + " of " +
           std::to_string(trace.pageCount()) + " pages";
  }
  std::vector<std::uint64_t> predictedIndex(trace.pageCount());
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
  if (worst <= reorderWindow) {
    return {};
  }
  return "page " + std::to_string(worstPage) + " is first read " + std::to_string(worst) +
         " places out of column order (" + std::to_string(reorderWindow) + " allowed)";
}

}  // namespace proofs
