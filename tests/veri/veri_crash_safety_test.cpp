// A save killed at any moment leaves "veri.json" whole: the old or the new file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <gtest/gtest.h>

#include "veri/stored_data_env.h"
#include "veri/veri.h"

using testing_support::read_file;

namespace {

Data data_with_sessions(std::size_t count, const std::string& teacher) {
  Data data;
  data.surum = 1;
  data.cihaz = {"0123456789abcdef0123456789abcdef", "bilgisayar", "PC", {}};
  data.vedovizi.ad = teacher;
  for (std::size_t i = 0; i < count; ++i) add_session(data, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "Sınıf", i, 30000 + i);
  return data;
}

}  // namespace

TEST(SaveData, AKilledSaveAlwaysLeavesTheOldOrTheNewFile) {
  testing_support::StoredDataEnv env;
  // Large enough that a kill often lands inside the write.
  const Data old_data = data_with_sessions(MAX_SESSIONS, "Eski");
  const Data new_data = data_with_sessions(MAX_SESSIONS / 2, "Yeni");
  const std::string old_text = format_data_file(old_data).value(), new_text = format_data_file(new_data).value();
  save_data(old_data);
  std::mt19937 random(20261221);
  for (int round = 0; round < 150; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      bool started = false;
      for (;;) {
        save_data(new_data);
        save_data(old_data);
        if (!started) {
          started = ::write(ready[1], "x", 1) == 1;
        }
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::usleep(static_cast<useconds_t>(random() % 4000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::string now = read_file(env.data_file());
    ASSERT_TRUE(now == old_text || now == new_text) << "round " << round << ": " << now.size() << " bytes";
  }
}
