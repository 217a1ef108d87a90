// A save killed at any moment leaves "veri.json" and "anahtarlar.dat" whole:
// each holds the old or the new content, never a part.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "platform/protect.h"
#include "veri/stored_data_env.h"
#include "veri/veri.h"

using testing_support::read_file;

namespace {

Data data_with_sessions(std::size_t count, const std::string& teacher) {
  Data data;
  data.surum = 1;
  data.cihaz = {"0123456789abcdef0123456789abcdef", "bilgisayar", "PC", {}};
  data.vedovizi.ad = teacher;
  Board board;
  board.id = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  board.sifre = teacher + " ağ şifresi";
  data.tahtalar.push_back(board);
  for (std::size_t i = 0; i < count; ++i) add_session(data, board.id, "Sınıf", i, 30000 + i);
  return data;
}

// The fill character tells the old list from the new one, and the index keeps the entries within a
// list distinct: entry 12 with 'a' gets "12" followed by 31 times 'a' as its second value.
std::vector<Key> keys_of(std::size_t count, char fill) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < count; ++i)
    keys.push_back({std::string(32, fill), std::to_string(i) + std::string(31, fill), std::string(64, fill)});
  return keys;
}

// The key list in the file, or none when it is not a whole sealed list.
std::optional<std::vector<Key>> stored_keys(const std::filesystem::path& file) {
  std::string sealed = read_file(file);
  // Unseals and parses by hand because load_keys answers an unreadable file with an empty list,
  // which would hide the damage this test looks for.
  auto plain = platform::protect_bytes(platform::ProtectDirection::unprotect,
                                       std::span(reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size()));
  if (!plain) return std::nullopt;
  auto keys = parse_key_list(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!keys) return std::nullopt;
  return *keys;
}

}  // namespace

TEST(StoredFiles, AKilledSaveAlwaysLeavesTheOldOrTheNewFiles) {
  testing_support::StoredDataEnv env;
  // Large enough that a kill often lands inside a write.
  const Data old_data = data_with_sessions(MAX_SESSIONS, "Eski"), new_data = data_with_sessions(MAX_SESSIONS / 2, "Yeni");
  const auto old_keys = keys_of(400, 'a'), new_keys = keys_of(150, 'b');
  save_data(old_data);
  ASSERT_TRUE(save_keys(old_keys));
  std::mt19937 random(20261221);
  constexpr int kKills = 1000;
  int data_old = 0, data_new = 0, keys_old = 0, keys_new = 0;
  auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kKills; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child never leaves this loop and ends only by SIGKILL, so it can't run the destructor of
    // env or go on to later rounds of the test.
    if (child == 0) {
      ::close(ready[0]);
      bool told = false;
      for (;;) {
        save_data(new_data);
        save_keys(new_keys);
        // Signals once, after the first full pair of saves; a failed write is tried again on the
        // next pass.
        if (!told) told = ::write(ready[1], "x", 1) == 1;
        save_data(old_data);
        save_keys(old_keys);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child is saving, so the random delay of 0 to 19999 microseconds isn't spent
    // on its start. The parent has closed its own write end, so if the child dies early the read
    // returns 0 and the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    // A random moment inside the child's loop of saves.
    ::usleep(static_cast<useconds_t>(random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    // The kill takes effect at its own pace; waiting for the child's end ensures that nothing is
    // still writing when the files are read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    auto data = parse_data_file(read_file(env.data_file()));
    ASSERT_TRUE(data.has_value()) << "round " << round << ": veri.json is not whole";
    ASSERT_TRUE(*data == old_data || *data == new_data) << "round " << round;
    (*data == old_data ? data_old : data_new)++;
    // Judged apart from veri.json, since a kill between the two saves may rightly leave one file
    // new and the other old.
    auto keys = stored_keys(env.key_file());
    ASSERT_TRUE(keys.has_value()) << "round " << round << ": anahtarlar.dat is not whole";
    ASSERT_TRUE(*keys == old_keys || *keys == new_keys) << "round " << round;
    (*keys == old_keys ? keys_old : keys_new)++;
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%d kills in %.1f s: veri.json old %d / new %d, anahtarlar.dat old %d / new %d\n", kKills, seconds,
              data_old, data_new, keys_old, keys_new);
}

// Two programs saving at once (a second start, another session of the same
// user): every save succeeds, and whatever a reader finds is one of the two
// whole files.
TEST(StoredFiles, TwoProcessesSavingAtOnceNeverPublishATornFile) {
  // In memory where the machine has it: the flushes cost nothing there, so
  // many saves overlap in a short run.
  std::optional<testing_support::ScopedEnv> memory;
  if (std::filesystem::is_directory("/dev/shm")) memory.emplace("TMPDIR", "/dev/shm");
  testing_support::StoredDataEnv env;
  Data first = data_with_sessions(MAX_SESSIONS, "Birinci"), second = data_with_sessions(MAX_SESSIONS, "İkinci");
  // No password: a sealed one differs at every save, and the texts are compared.
  first.tahtalar[0].sifre.clear();
  second.tahtalar[0].sifre.clear();
  const std::string first_text = format_data_file(first).value(), second_text = format_data_file(second).value();
  save_data(first);
  constexpr int kSaves = 3000;
  std::vector<pid_t> savers;
  for (const std::string* text : {&first_text, &second_text}) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failed = 0;
      for (int i = 0; i < kSaves; ++i) failed += write_atomically(env.data_file(), *text) ? 1 : 0;
      ::_exit(std::min(failed, 255));
    }
    savers.push_back(child);
  }
  int reads = 0, torn = 0, failed_saves = 0;
  std::size_t running = savers.size();
  while (running > 0) {
    std::string text = read_file(env.data_file());
    ++reads;
    if (text != first_text && text != second_text) ++torn;
    for (pid_t& child : savers) {
      int status = 0;
      if (child < 0 || ::waitpid(child, &status, WNOHANG) != child) continue;
      failed_saves += WIFEXITED(status) ? WEXITSTATUS(status) : 255;
      child = -1;
      --running;
    }
  }
  std::printf("%d reads while two processes saved %d times each\n", reads, kSaves);
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(env.files_containing("yaziliyor").empty()) << "each save took its own temporary file along";
}
