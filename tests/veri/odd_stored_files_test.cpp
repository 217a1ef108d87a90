// Whatever stands at the place of a stored file (a named pipe, a folder, a
// link to an endless device, a huge file) is read without waiting or
// without end, and is treated as a file that cannot be read.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "cizim.h"
#include "donanim/donanim.h"
#include "log.h"
#include "platform/protect.h"
#include "veri/stored_data_env.h"
#include "veri/veri.h"

namespace {

using namespace std::chrono_literals;

enum class Stored { data_file, key_list, renderer_counter, encoder_counter, protection_key };
enum class Odd { named_pipe, folder, link_to_endless_device, huge_file };

struct OddCase {
  std::string name;
  Stored file;
  Odd odd;
};
void PrintTo(const OddCase& c, std::ostream* out) { *out << c.name; }

// Runs `body` in a child process, so that a read that never ends only costs
// the child: its answer, or none when it did not end within `limit`.
std::optional<std::string> in_child(const std::function<std::string()>& body, std::chrono::seconds limit) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  std::fflush(nullptr);  // nothing buffered is written twice
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A read without end must not take the machine's memory with it.
    rlimit memory{rlim_t{2} << 30, rlim_t{2} << 30};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
    try {
      std::string answer = body();
      ssize_t ignored = ::write(pipe_ends[1], answer.data(), answer.size());
      (void)ignored;
    } catch (...) {
      ::_exit(1);  // out of memory, say: never back into the test runner
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string answer;
  bool ended = false;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{pipe_ends[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got <= 0) ended = true;
    else answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

class OddStoredFile : public testing::TestWithParam<OddCase> {
 protected:
  std::filesystem::path local() const { return env.root() / "local" / "Velmira"; }
  std::filesystem::path place_of(Stored file) const {
    switch (file) {
      case Stored::data_file: return env.data_file();
      case Stored::key_list: return env.key_file();
      case Stored::renderer_counter: return local() / "cizim.txt";
      case Stored::encoder_counter: return local() / "ekran-karti-kodlayici.txt";
      case Stored::protection_key: return local() / "koruma" / "anahtar";
    }
    return {};
  }
  static void put_odd(const std::filesystem::path& at, Odd odd, std::size_t huge_size) {
    std::filesystem::create_directories(at.parent_path());
    switch (odd) {
      case Odd::named_pipe: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case Odd::folder: std::filesystem::create_directories(at / "icerik"); break;
      case Odd::link_to_endless_device: std::filesystem::create_symlink("/dev/zero", at); break;
      case Odd::huge_file: {
        testing_support::write_file(at, "");
        std::filesystem::resize_file(at, huge_size);  // sparse: no disk is used
        break;
      }
    }
  }
  // The entry set aside beside `at` under `prefix`, if there is one.
  static std::optional<std::filesystem::path> set_aside(const std::filesystem::path& at, const std::string& prefix) {
    std::optional<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(at.parent_path()))
      if (entry.path().filename().string().starts_with(prefix)) found = entry.path();
    return found;
  }
  static bool is_odd(const std::filesystem::path& path, Odd odd) {
    auto status = std::filesystem::symlink_status(path);
    switch (odd) {
      case Odd::named_pipe: return std::filesystem::is_fifo(status);
      case Odd::folder: return std::filesystem::is_directory(status);
      case Odd::link_to_endless_device: return std::filesystem::is_symlink(status);
      case Odd::huge_file: return std::filesystem::is_regular_file(status) && std::filesystem::file_size(path) > 1024;
    }
    return false;
  }

  testing_support::StoredDataEnv env;
};

TEST_P(OddStoredFile, IsReadAtOnceAndTakenAsUnreadable) {
  const OddCase& c = GetParam();
  auto at = place_of(c.file);
  std::size_t huge = (c.file == Stored::data_file ? std::size_t{64} << 20 : std::size_t{16} << 20) + 1;
  put_odd(at, c.odd, huge);
  const std::vector<Key> keys = {{std::string(32, 'a'), std::string(32, 'b'), std::string(64, 'c')}};

  // Each reader's outcome as a line, then the warnings it logged.
  auto outcome = in_child(
      [&]() -> std::string {
        logging::ScopedCapture log(logging::Level::warn);
        std::string said;
        switch (c.file) {
          case Stored::data_file: {
            Data data = load_data();
            said = data.tahtalar.empty() && data.cihaz.id.size() == 32 ? "defaults" : "stored";
            break;
          }
          case Stored::key_list:
            said = load_keys().empty() ? "empty" : "keys";
            said += save_keys(keys) ? " saved" : " not saved";
            break;
          case Stored::renderer_counter: said = std::to_string(read_renderer_counter()); break;
          case Stored::encoder_counter: said = std::to_string(read_encoder_crash_counter()); break;
          case Stored::protection_key: {
            std::uint8_t secret[] = {'x'};
            auto sealed = platform::protect_bytes(platform::ProtectDirection::protect, secret);
            said = sealed ? "sealed" : sealed.error();
            break;
          }
        }
        for (const std::string& line : log.lines()) said += "\n" + line;
        return said;
      },
      20s);
  ASSERT_TRUE(outcome) << "the read did not end";
  std::string first_line = outcome->substr(0, outcome->find('\n'));
  auto warnings = std::count(outcome->begin(), outcome->end(), '\n');

  // What each reader makes of it: its answer, the name the odd entry is set
  // aside under (none: left alone), and the warnings.
  struct Expected {
    const char* answer;
    const char* aside_prefix;
    long warnings;
  };
  static const std::map<Stored, Expected> expected = {
      {Stored::data_file, {"defaults", "veri.bozuk-", 1}},
      {Stored::key_list, {"empty saved", "anahtarlar.bozuk-", 1}},
      {Stored::renderer_counter, {"0", nullptr, 0}},
      {Stored::encoder_counter, {"0", nullptr, 0}},
      {Stored::protection_key, {"sealed", "anahtar.bozuk-", 1}}};
  const Expected& want = expected.at(c.file);
  EXPECT_EQ(first_line, want.answer);
  EXPECT_EQ(warnings, want.warnings) << *outcome;
  if (!want.aside_prefix) return;
  auto aside = set_aside(at, want.aside_prefix);
  ASSERT_TRUE(aside) << *outcome;
  EXPECT_TRUE(is_odd(*aside, c.odd));
  // A sound file of its own now stands in its place.
  if (c.file == Stored::data_file) {
    EXPECT_TRUE(parse_data_file(testing_support::read_file(at)).has_value());
  } else if (c.file == Stored::key_list) {
    EXPECT_EQ(load_keys(), keys);
  } else {
    EXPECT_EQ(std::filesystem::file_size(at), 32u);
  }
}

std::vector<OddCase> every_case() {
  static const std::pair<Stored, const char*> files[] = {
      {Stored::data_file, "data_file"},
      {Stored::key_list, "key_list"},
      {Stored::renderer_counter, "renderer_counter"},
      {Stored::encoder_counter, "encoder_counter"},
      {Stored::protection_key, "protection_key"}};
  static const std::pair<Odd, const char*> odds[] = {{Odd::named_pipe, "named_pipe"},
                                                     {Odd::folder, "folder"},
                                                     {Odd::link_to_endless_device, "link_to_dev_zero"},
                                                     {Odd::huge_file, "huge_file"}};
  std::vector<OddCase> out;
  for (const auto& [file, file_name] : files)
    for (const auto& [odd, odd_name] : odds) out.push_back(OddCase{std::string(file_name) + "_as_" + odd_name, file, odd});
  return out;
}

INSTANTIATE_TEST_SUITE_P(EachFile, OddStoredFile, testing::ValuesIn(every_case()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
