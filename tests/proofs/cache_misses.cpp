/*
 * Runs a program under valgrind's cachegrind and judges from the counts how its reads walk the
 * matrix. underCachegrind fixes the cache geometry, checks what the program printed, then sums the
 * reads and misses that the profile lists under the named functions. The two verdict functions
 * work on that sum alone and turn it into an empty string or a reason that quotes the counts.
 */
#include "cache_misses.hpp"

#include <cctype>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "col.hpp"

namespace fs = std::filesystem;

namespace proofs {

namespace {

constexpr double elementCount = double{matrixRows} * matrixCols;
constexpr int lineBytes = 64;

// A 32 KiB, 8-way first-level data cache of 64-byte lines (and caches of the same lines behind
// it), rather than whatever cachegrind would read off this machine.
const std::vector<std::string> cacheGeometry{"--cache-sim=yes", "--I1=32768,8,64",
                                             "--D1=32768,8,64", "--LL=8388608,16,64"};

// The data reads and first-level read misses that cachegrind counted in these functions.
Reads countedIn(const fs::path& out, const std::unordered_set<std::string>& functions) {
  std::istringstream lines(support::readFile(out));
  std::vector<std::string> events;
  Reads counted;
  bool inFunction = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("events: ")) {
      std::istringstream names(line.substr(8));
      for (std::string name; names >> name;) {
        events.push_back(name);
      }
    } else if (line.starts_with("fn=")) {
      // Cost lines carry no function name, so this flag holds from one fn= line to the next. The
      // name must match in full, parameter list included.
      inFunction = functions.contains(line.substr(3));
    } else if (inFunction && !line.empty() && std::isdigit(line.front()) != 0) {
      std::istringstream numbers(line);
      std::uint64_t lineNumber = 0;
      // A cost line is a source line number, then counts in the order of the events line, so that
      // line has to come first. Counts left off the end of a line are taken as 0.
      numbers >> lineNumber;
      for (const auto& event : events) {
        std::uint64_t value = 0;
        numbers >> value;
        if (event == "Dr") {
          counted.reads += value;
        } else if (event == "D1mr") {
          counted.misses += value;
        }
      }
    }
  }
  return counted;
}

std::string counts(const Reads& counted) {
  return std::to_string(counted.misses) + " misses in " + std::to_string(counted.reads) + " reads";
}

}  // namespace

Reads underCachegrind(const support::Scratch& scratch, const fs::path& program,
                      const std::vector<std::string>& args,
                      const std::unordered_set<std::string>& functions) {
  const fs::path out = scratch.work() / "cachegrind.out";
  std::vector<std::string> valgrind{"--tool=cachegrind", "--cachegrind-out-file=" + out.string()};
  valgrind.insert(valgrind.end(), cacheGeometry.begin(), cacheGeometry.end());
  valgrind.push_back(program.string());
  valgrind.insert(valgrind.end(), args.begin(), args.end());
  const auto run = support::runTool(scratch, "valgrind", valgrind);
  // A failed run, or one that printed another sum, is rejected before its profile is read.
  if (run.status != 0 || run.out != "0\n") {
    throw std::runtime_error("cachegrind failed: " + run.err);
  }
  return countedIn(out, functions);
}

std::string columnMissFault(const Reads& counted) {
  if (counted.reads == 0) {
    return "no reads counted";
  }
  const double perRead = static_cast<double>(counted.misses) / static_cast<double>(counted.reads);
  if (std::abs(perRead - 1.0) > 1e-6) {
    return "not every read misses: " + counts(counted);
  }
  // One miss per four ints is 30,000,000 misses over 120,000,000 elements, or 0.25; one per int
  // gives 1.
  if (static_cast<double>(counted.misses) / elementCount < 0.25 - 1e-6) {
    return "fewer misses than one per 16 bytes, reads wider than 16 bytes: " + counts(counted);
  }
  return {};
}

std::string rowMissFault(const Reads& counted) {
  const double perElement = static_cast<double>(counted.misses) / elementCount;
  // 4 / 64 is 0.0625 misses per element, 7,500,000 in all; the slack is 16 misses either way.
  constexpr double fewLines = 16 / elementCount;
  if (std::abs(perElement - (double{sizeof(int)} / lineBytes)) > fewLines) {
    return "not one miss per 64-byte line: " + counts(counted);
  }
  return {};
}

}  // namespace proofs
