// The lock that keeps the window to one per user.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/instance.h"
#include "support/temp_dir.h"

namespace {

TEST(InstanceLock, OneHolderAtATimeWhoseIdTheOthersRead) {
  testing_support::TempDir dir;
  auto path = dir.path() / "vedovizi.kilit";
  {
    auto held = platform::take_instance_lock(path);
    ASSERT_TRUE(held) << held.error().error.message();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto refused = platform::take_instance_lock(path);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().held_elsewhere);
    EXPECT_EQ(refused.error().holder, static_cast<unsigned>(::getpid()));
  }
  EXPECT_TRUE(platform::take_instance_lock(path)) << "free again once the holder lets go";
}

TEST(InstanceLock, NothingButARegularFileOfTheUsersOwnIsTaken) {
  testing_support::TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "boru").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.path() / "hedef", dir.path() / "bag");
  // A second name of another file of the user's.
  testing_support::write_file(dir.path() / "veri.json", "{\"surum\":1}");
  std::filesystem::create_hard_link(dir.path() / "veri.json", dir.path() / "ikinci-ad");
  for (const char* name : {"boru", "bag", "ikinci-ad"}) {
    auto refused = platform::take_instance_lock(dir.path() / name);
    ASSERT_FALSE(refused) << name;
    EXPECT_FALSE(refused.error().held_elsewhere) << name;
    EXPECT_TRUE(refused.error().error) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hedef")) << "a link is never followed";
  EXPECT_EQ(testing_support::read_file(dir.path() / "veri.json"), "{\"surum\":1}") << "nothing is written into it";
}

}  // namespace
