#include "program_run.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <system_error>
#endif

namespace fs = std::filesystem;

namespace support {
namespace {

// One word of the command line, as the platform's shell reads it back.
std::string quoted(const std::string& word) {
#ifdef _WIN32
  // cmd.exe has no escape inside quotes; the tests pass no quote characters on Windows.
  return '"' + word + '"';
#else
  std::string result = "'";
  for (const char c : word) {
    result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return result + "'";
#endif
}

int decodeStatus(int raw) {
#ifdef _WIN32
  return raw;
#else
  if (WIFEXITED(raw)) {
    return WEXITSTATUS(raw);
  }
  return WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
#endif
}

std::string uniqueName() {
  static std::atomic<unsigned> counter{0};
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name()
                                     : std::string("scratch");
  std::ranges::replace(name, '/', '_');
#ifdef _WIN32
  const long pid = 0;
#else
  const long pid = static_cast<long>(::getpid());
#endif
  return name + "-" + std::to_string(pid) + "-" + std::to_string(counter++);
}

#ifndef _WIN32
// For as long as it lives: the write end of a pipe without a reader, as descriptor `number`
// for the commands std::system starts, and SIGPIPE at its default action, which a child inherits
// (a test runner may ignore it, and an ignored signal stays ignored across exec).
class ClosedPipe {
 public:
  static constexpr int number = 9;  // a one-digit descriptor, which every shell redirects

  ClosedPipe() {
    std::array<int, 2> ends{};
    if (::pipe(ends.data()) != 0 || ::dup2(ends[1], number) != number) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    ::close(ends[0]);
    if (ends[1] != number) {
      ::close(ends[1]);
    }
    previous_ = std::signal(SIGPIPE, SIG_DFL);
  }
  ClosedPipe(const ClosedPipe&) = delete;
  ClosedPipe& operator=(const ClosedPipe&) = delete;
  ClosedPipe(ClosedPipe&&) = delete;
  ClosedPipe& operator=(ClosedPipe&&) = delete;
  ~ClosedPipe() {
    std::signal(SIGPIPE, previous_);
    ::close(number);
  }

 private:
  void (*previous_)(int) = SIG_DFL;
};
#endif

}  // namespace

fs::path Scratch::scratchRoot() { return {TEST_SCRATCH_ROOT}; }

Scratch::Scratch(const fs::path& root) : base_(root / uniqueName()), work_(base_ / "work") {
  fs::remove_all(base_);
  fs::create_directories(work_);
}

Scratch::~Scratch() {
  std::error_code ignored;
  fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(base_, ignored);
}

Outcome Scratch::run(const fs::path& program, const std::vector<std::string>& args,
                     const RunOptions& options) const {
  const fs::path outFile = options.stdoutTo.value_or(base_ / "stdout");
  const fs::path errFile = base_ / "stderr";

  std::string command;
  for (const auto& word : options.prefix) {
    command += quoted(word) + ' ';
  }
  command += quoted(program.string());
  for (const auto& arg : args) {
    command += ' ' + quoted(arg);
  }
#ifndef _WIN32
  std::optional<ClosedPipe> closedPipe;
  if (options.stdoutToClosedPipe) {
    closedPipe.emplace();
    command += " >&" + std::to_string(ClosedPipe::number);
  } else {
    command += " >" + quoted(outFile.string());
  }
#else
  command += " >" + quoted(outFile.string());
#endif
  command += " 2>" + quoted(errFile.string());
#ifdef _WIN32
  // cmd.exe /c drops the first and last quote of a line that starts with one.
  command = '"' + command + '"';
#endif

  // The child inherits the working folder; the test runner's own is restored afterwards.
  const fs::path previous = fs::current_path();
  fs::current_path(work_);
  const int raw = std::system(command.c_str());
  fs::current_path(previous);

  Outcome outcome;
  outcome.status = decodeStatus(raw);
  if (!options.stdoutTo && !options.stdoutToClosedPipe) {
    outcome.out = readFile(outFile);
  }
  outcome.err = readFile(errFile);
  return outcome;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + file.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

std::optional<fs::path> findTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return std::nullopt;
  }
#ifdef _WIN32
  const char separator = ';';
#else
  const char separator = ':';
#endif
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, separator);) {
    fs::path candidate = fs::path(folder) / name;
    std::error_code ignored;
    if (!folder.empty() && fs::is_regular_file(candidate, ignored)) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool inCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0' && std::string(ci) != "false" && std::string(ci) != "0";
}

Requirement tool(const std::string& name) {
  if (findTool(name)) {
    return {};
  }
  return {.met = false, .unmetBecause = "required tool not on PATH: " + name};
}

fs::path toolPath(const std::string& name) {
  if (auto found = findTool(name)) {
    return *found;
  }
  throw std::runtime_error(tool(name).unmetBecause);
}

Outcome runTool(const Scratch& scratch, const std::string& name,
                const std::vector<std::string>& args) {
  return scratch.run(toolPath(name), args);
}

std::uint64_t hex(const std::string& digits) { return std::stoull(digits, nullptr, 16); }

}  // namespace support
