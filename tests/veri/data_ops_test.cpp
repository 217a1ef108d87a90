// Loading, repairing and replacing "veri.json", and the list operations.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include "log.h"
#include "platform/env.h"
#include "veri/stored_data_env.h"
#include "veri/veri.h"
#include "veri/veri_internal.h"

using nlohmann::json;
using testing_support::golden;
using testing_support::read_file;
using testing_support::StoredDataEnv;
using testing_support::write_file;

namespace {

// The id that most repair cases write into their file, to tell a kept id from a replaced one.
constexpr const char* kDeviceId = "0123456789abcdef0123456789abcdef";

// New ids have no value known beforehand, so tests check their form: 32 lowercase hex digits.
bool is_identifier(const std::string& text) {
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Keeps the nine permission bits and drops the file type. info starts zeroed, so a path that can't
// be read gives 0, which matches no mode expected here.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// A compact current file: any rewrite would show in its bytes.
std::string current_file(std::string_view device, std::string_view sessions = "[]") {
  // Both arguments are raw JSON, and doubled braces are fmt's way to write one. "ek" is a key the
  // program doesn't know; a save would print its 1.50 as 1.5 and spread it over lines.
  return fmt::format(R"({{"surum":1,"cihaz":{},"oturumlar":{},"ek":[1.50]}})", device, sessions);
}

Board board(std::string id, ExtraKeys extra = {}) {
  Board b;
  b.id = std::move(id);
  b.extra = std::move(extra);
  return b;
}

}  // namespace

TEST(LoadData, FirstStartCreatesPrivateFolderAndFile) {
  StoredDataEnv env;
  testing_support::ScopedEnv name("COMPUTERNAME", "SINIF-PC");
  Data data = load_data();
  EXPECT_EQ(data.surum, 1u);
  EXPECT_TRUE(is_identifier(data.cihaz.id));
  EXPECT_EQ(data.cihaz.tur, "bilgisayar");
  EXPECT_EQ(data.cihaz.ad, "SINIF-PC");
  EXPECT_EQ(data.ayarlar, Settings{});
  // load_data has already saved on its own: the file matches the returned data with no call to
  // save_data.
  EXPECT_EQ(read_file(env.data_file()), format_data_file(data).value());
  EXPECT_EQ(mode_of(env.data_dir()), 0700u);
  EXPECT_EQ(mode_of(env.data_dir().parent_path()), 0700u);
  EXPECT_EQ(mode_of(env.data_file()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(veri::temporary_sibling(env.data_file())));
  // The second load must find the id made by the first; a fresh id on each start would fail here.
  EXPECT_EQ(load_data(), data);
}

// check looks at the data in memory, rewritten at the file. They are separate because some repairs
// are made in memory without causing a save.
struct RepairCase {
  const char* name;
  std::string file;
  bool rewritten;
  std::function<void(const Data&)> check;
};
// GoogleTest finds this by argument lookup and prints the case's name instead of the bytes of the
// struct.
void PrintTo(const RepairCase& c, std::ostream* os) { *os << c.name; }

class LoadDataRepair : public testing::TestWithParam<RepairCase> {};

TEST_P(LoadDataRepair, RepairsAndSavesOnlyWhatNeedsIt) {
  StoredDataEnv env;
  env.write(env.data_file(), GetParam().file);
  Data data = load_data();
  GetParam().check(data);
  std::string now = read_file(env.data_file());
  if (GetParam().rewritten) {
    // A rewritten file must be exactly what formatting the returned data gives, so memory and disk
    // agree after a repair.
    EXPECT_EQ(now, format_data_file(data).value());
    EXPECT_NE(now.find("\"ek\": [\n    1.5\n  ]"), std::string::npos) << "kept keys survive";
  } else {
    EXPECT_EQ(now, GetParam().file);
  }
}

// For the device id only the length counts: 32 bytes stay even if they aren't hex, while 31 or 33
// bytes bring a new id and a save. Versions 0 and 2 both become 1. A missing or different kind is
// corrected in memory only. The lambda at the end makes the test names, which is why the case
// names hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadDataRepair,
    testing::Values(
        RepairCase{"current_file_is_not_rewritten", current_file(R"({"id":"0123456789abcdef0123456789abcdef","ad":"PC"})"),
                   false, [](const Data& d) { EXPECT_EQ(d.cihaz.id, kDeviceId); }},
        RepairCase{"kind_is_set_without_a_save",
                   current_file(R"({"id":"0123456789abcdef0123456789abcdef","tur":"telefon","ad":"PC"})"), false,
                   [](const Data& d) { EXPECT_EQ(d.cihaz.tur, "bilgisayar"); }},
        RepairCase{"id_of_32_bytes_that_is_not_hex_stays", current_file(R"({"id":"ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ","ad":"PC"})"),
                   false, [](const Data& d) { EXPECT_EQ(d.cihaz.id, std::string(32, 'Z')); }},
        RepairCase{"version_0_is_rewritten",
                   R"({"surum":0,"cihaz":{"id":"0123456789abcdef0123456789abcdef","ad":"PC"},"ek":[1.50]})", true,
                   [](const Data& d) { EXPECT_EQ(d.surum, 1u); }},
        RepairCase{"version_2_is_rewritten",
                   R"({"surum":2,"cihaz":{"id":"0123456789abcdef0123456789abcdef","ad":"PC"},"ek":[1.50]})", true,
                   [](const Data& d) { EXPECT_EQ(d.surum, 1u); }},
        RepairCase{"id_of_31_bytes_is_replaced", current_file(R"({"id":"0123456789abcdef0123456789abcde","ad":"PC"})"),
                   true, [](const Data& d) { EXPECT_TRUE(is_identifier(d.cihaz.id)); }},
        RepairCase{"id_of_33_bytes_is_replaced",
                   current_file(R"({"id":"0123456789abcdef0123456789abcdef0","ad":"PC"})"), true,
                   [](const Data& d) {
                     EXPECT_TRUE(is_identifier(d.cihaz.id));
                     // The first 32 of the 33 bytes are kDeviceId, so this rules out an id that
                     // was merely cut to length.
                     EXPECT_NE(d.cihaz.id, kDeviceId);
                   }},
        RepairCase{"empty_name_without_computer_name_is_the_host_name",
                   current_file(R"({"id":"0123456789abcdef0123456789abcdef","ad":""})"), true,
                   [](const Data& d) { EXPECT_EQ(d.cihaz.ad, platform::host_name().value_or("Bilgisayar")); }},
        RepairCase{"session_without_id_gets_one",
                   current_file(R"({"id":"0123456789abcdef0123456789abcdef","ad":"PC"})",
                                R"([{"c":"bilgisayar","t":"a","b":1,"s":30000}])"),
                   true, [](const Data& d) { EXPECT_TRUE(is_identifier(d.oturumlar.at(0).k)); }},
        RepairCase{"session_without_kind_gets_it_without_a_save",
                   current_file(R"({"id":"0123456789abcdef0123456789abcdef","ad":"PC"})",
                                R"([{"k":"cccccccccccccccccccccccccccccccc","t":"a","b":1,"s":30000}])"),
                   false, [](const Data& d) { EXPECT_EQ(d.oturumlar.at(0).c, "bilgisayar"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadData, ComputerNameIsTakenEvenWhenEmpty) {
  StoredDataEnv env;
  // Set but empty differs from not set: the empty value is taken as the name, and the host name is
  // not asked for.
  testing_support::ScopedEnv name("COMPUTERNAME", "");
  EXPECT_EQ(load_data().cihaz.ad, "");
}

TEST(LoadData, FileOfANewerVersionKeepsEveryUnknownKey) {
  StoredDataEnv env;
  env.write(env.data_file(), golden("newer.json"));
  // The result isn't needed: loading alone must rewrite the file, and the golden copy shows what
  // it has to look like.
  load_data();
  EXPECT_EQ(read_file(env.data_file()), golden("newer_saved.json"));
}

struct BrokenFile {
  const char* name;
  const char* text;
};
void PrintTo(const BrokenFile& c, std::ostream* out) { *out << c.name; }

class UnreadableDataFile : public testing::TestWithParam<BrokenFile> {};

// Loading goes on with fresh data, but the broken bytes must first be moved to a name of their
// own, since the save at the end of the load would otherwise replace them.
TEST_P(UnreadableDataFile, IsSetAsideBeforeTheFirstSave) {
  StoredDataEnv env;
  std::string broken = GetParam().text;
  env.write(env.data_file(), broken);
  // Capture starts before the load, because the warning is logged during it.
  logging::ScopedCapture log(logging::Level::warn);
  Data data = load_data();
  EXPECT_TRUE(is_identifier(data.cihaz.id));
  auto aside = env.files_containing("veri.bozuk-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].ends_with("Z.json")) << aside[0];
  EXPECT_EQ(read_file(env.data_dir() / aside[0]), broken);
  EXPECT_EQ(read_file(env.data_file()), format_data_file(data).value());
  EXPECT_TRUE(log.contains("Okunamayan veri.json dosyası " + aside[0] + " adıyla kenara alındı")) << log.joined();
  // veri.json holds good data by now, so a further save must replace it and not set it aside as
  // well.
  save_data(data);
  EXPECT_EQ(env.files_containing("veri.bozuk-").size(), 1u) << "set aside once";
}

// The second text is a complete object behind a byte order mark, so the mark alone makes it
// unreadable. In the third, the byte 0xff can't occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(Contents, UnreadableDataFile,
                         testing::Values(BrokenFile{"cut_short", "{\"tahtalar\": [{\"id\": \"a\"}],"},
                                         BrokenFile{"byte_order_mark", "\xEF\xBB\xBF{}"},
                                         BrokenFile{"not_utf8", "{\"x\": \"\xff\"}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnreadableDataFileAside, ANameAlreadyTakenGetsANumber) {
  StoredDataEnv env;
  auto target = env.root() / "veri.json";
  write_file(target, "bozuk");
  // Every name the next few seconds could give is taken already.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::vector<std::filesystem::path> taken;
  // The name carries the time in whole seconds, and the clock may tick before the file is moved.
  // Taking the names for now to now + 4 s makes the clash certain as long as the test gets there
  // within that time.
  for (int s = 0; s < 5; ++s) {
    taken.push_back(env.root() / fmt::format("veri.bozuk-{:%Y%m%dT%H%M%SZ}.json", now + std::chrono::seconds(s)));
    write_file(taken.back(), "eski");
  }
  // Marking only records that the file is unreadable; clear_for_write does the move. When it
  // returns true, the path is free for a new file.
  veri::mark_unreadable(target);
  ASSERT_TRUE(veri::clear_for_write(target));
  EXPECT_FALSE(std::filesystem::exists(target));
  for (const auto& path : taken) EXPECT_EQ(read_file(path), "eski");
  bool numbered = false;
  for (const auto& entry : std::filesystem::directory_iterator(env.root())) {
    std::string name = entry.path().filename().string();
    // With the plain name taken, "-2" goes between the stamp's Z and ".json". The content is
    // compared too, as the names already taken hold "eski" and only the moved file holds "bozuk".
    if (name.ends_with("Z-2.json")) numbered = read_file(entry.path()) == "bozuk";
  }
  EXPECT_TRUE(numbered);
}

TEST(LoadData, DataFileThatCannotBeReadIsSetAsideToo) {
  StoredDataEnv env;
  // A folder where the file should be exists but can't be read as a file. It has content, so the
  // check below can tell that it was moved whole and not made anew.
  std::filesystem::create_directories(env.data_file() / "icerik");
  load_data();
  auto aside = env.files_containing("veri.bozuk-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(env.data_dir() / aside[0] / "icerik"));
  EXPECT_TRUE(std::filesystem::is_regular_file(env.data_file()));
}

TEST(LoadData, DataFileThatCannotBeSetAsideIsNeverOverwritten) {
  StoredDataEnv env;
  // A name so long that no longer sibling name can be made for it.
  auto target = env.root() / (std::string(245, 'v') + ".json");
  // The name has 250 bytes, within the usual limit of 255, so this write works, while a stamp
  // added to the name goes past the limit.
  write_file(target, "bozuk");
  veri::mark_unreadable(target);
  logging::ScopedCapture log(logging::Level::warn);
  EXPECT_FALSE(veri::clear_for_write(target));
  // The second call must refuse as well, but without a second warning: the log holds one line
  // after both.
  EXPECT_FALSE(veri::clear_for_write(target));
  EXPECT_EQ(log.lines().size(), 1u) << log.joined();
  EXPECT_TRUE(log.contains("kenara alınamadı")) << log.joined();
  EXPECT_EQ(read_file(target), "bozuk");
}

TEST(SaveData, FailedRenameKeepsTheOldFileAndACompleteTemporary) {
  StoredDataEnv env;
  // A file can't be renamed onto a folder, so the save gets as far as its last step and fails
  // there.
  std::filesystem::create_directories(env.data_file() / "icerik");
  Data data;
  data.vedovizi.ad = "Ali";
  logging::ScopedCapture log(logging::Level::warn);
  save_data(data);
  EXPECT_TRUE(log.contains("Veri kaydedilemedi: ")) << log.joined();
  EXPECT_TRUE(std::filesystem::is_directory(env.data_file()));
  // The temporary stays behind on failure, complete, so the new data is still on disk although
  // veri.json couldn't be replaced.
  EXPECT_EQ(read_file(veri::temporary_sibling(env.data_file())), format_data_file(data).value());
  std::filesystem::remove_all(env.data_file());
  // With the obstacle gone, the same save goes through and uses up the temporary left from the
  // failed one.
  save_data(data);
  EXPECT_FALSE(std::filesystem::exists(veri::temporary_sibling(env.data_file())));
  EXPECT_EQ(mode_of(env.data_file()), 0600u);
}

TEST(SaveData, PasswordThatCannotBeProtectedWritesNothing) {
  StoredDataEnv env;
  Data data = load_data();
  std::string before = read_file(env.data_file());
  // The user's local folder is about to be "dosya", which is a plain file, so no key folder can be
  // made below it and the password can't be sealed.
  env.write(env.root() / "dosya", "bir klasör değil");
  env.switch_user("dosya");
  data.tahtalar.push_back(board("a"));
  data.tahtalar[0].sifre = "ağ şifresi";
  logging::ScopedCapture log(logging::Level::warn);
  save_data(data);
  EXPECT_TRUE(log.contains("WARN zerlavo_vedovizi::veri: Veri hazırlanamadı: ")) << log.joined();
  // The warning tells why the save failed but must not carry the password into the log.
  EXPECT_EQ(log.joined().find("ağ şifresi"), std::string::npos);
  // The failure comes before anything is written: the file keeps its old bytes, and the board
  // isn't saved without its password either.
  EXPECT_EQ(read_file(env.data_file()), before);
}

// The configuration folder copied alone, or the local data cleared: the key
// that sealed the board passwords is gone.
TEST(LostProtectionKey, APasswordSealedUnderItIsKeptByteForByteAndOpensAgainWithTheKey) {
  StoredDataEnv env;
  Data data = load_data();
  data.tahtalar = {board("a"), board("b")};
  data.tahtalar[0].sifre = "ağ şifresi";
  data.tahtalar[1].sifre = "eski";
  save_data(data);
  // The sealed text as stored, kept for comparing: sealing the same password again need not give
  // the same bytes.
  auto sealed = json::parse(read_file(env.data_file()))["tahtalar"][0]["sifre"].get<std::string>();

  // Another local folder means another key, while the data file stays the same. From here on board
  // "a" is sealed under the old key, and board "b" will be sealed under the new one.
  env.switch_user("yeni");
  Data later = load_data();
  ASSERT_EQ(later.tahtalar.size(), 2u);
  EXPECT_EQ(later.tahtalar[0].sifre, "") << "never handed on as the password";
  later.vedovizi.ad = "Ayşe";
  set_board_network(later.tahtalar[1], "Sınıf", "yeni şifre");  // the board told a new one
  save_data(later);
  // Saving twice shows that the sealed text also survives a save that follows another save, not
  // just the first one after loading.
  save_data(later);
  auto stored = json::parse(read_file(env.data_file()));
  EXPECT_EQ(stored["vedovizi"]["ad"], "Ayşe");
  EXPECT_EQ(stored["tahtalar"][0]["sifre"], sealed) << "never sealed again";
  EXPECT_EQ(load_data().tahtalar.at(1).sifre, "yeni şifre");

  // Only board "a" is checked from here, as "b" was sealed under the key of "yeni".
  env.switch_user("local");  // the key is back
  EXPECT_EQ(load_data().tahtalar.at(0).sifre, "ağ şifresi");
}

TEST(LostProtectionKey, ADamagedKeyFileIsSetAsideAndSavingGoesOn) {
  StoredDataEnv env;
  Data data = load_data();
  data.tahtalar = {board("a")};
  data.tahtalar[0].sifre = "ağ şifresi";
  save_data(data);
  // The key list is sealed under the same protection key, so damage to that one key makes both
  // files unreadable in part or whole.
  ASSERT_TRUE(save_keys({{"t", "p", "g"}}));
  auto sealed = json::parse(read_file(env.data_file()))["tahtalar"][0]["sifre"].get<std::string>();
  std::string sealed_keys = read_file(env.key_file());
  auto key_folder = env.root() / "local" / "Velmira" / "koruma";
  // Too short to be a key. The file exists, so this is damage and not a first start, and it has to
  // be set aside rather than replaced.
  write_file(key_folder / "anahtar", "kısa");

  // The marks live in the process, so they are dropped to act like a restart; otherwise what the
  // earlier calls noted could carry over.
  veri::forget_unreadable_marks();  // a new run
  logging::ScopedCapture log(logging::Level::warn);
  // Both loads come before any save, as in a real start. They yield what is still readable: the
  // boards with an empty password, and no keys.
  Data later = load_data();
  EXPECT_TRUE(load_keys().empty());
  EXPECT_EQ(later.tahtalar.at(0).sifre, "");
  later.vedovizi.ad = "Ayşe";
  later.tahtalar.push_back(board("b"));
  later.tahtalar[1].sifre = "ikinci";
  save_data(later);
  const std::vector<Key> keys = {{"t2", "p2", "g2"}};
  EXPECT_TRUE(save_keys(keys));

  Data again = load_data();
  EXPECT_EQ(again.vedovizi.ad, "Ayşe");
  EXPECT_EQ(again.tahtalar.at(1).sifre, "ikinci");
  // In the data file only the password is sealed, so the file stays in place and the old sealed
  // text is carried along, next to the second board's password under the new key.
  EXPECT_EQ(json::parse(read_file(env.data_file()))["tahtalar"][0]["sifre"], sealed);
  EXPECT_EQ(load_keys(), keys);
  // The key list can't be read at all without its key, so the whole file is set aside, byte for
  // byte, before the new list is written.
  auto keys_aside = env.files_containing("anahtarlar.bozuk-");
  ASSERT_EQ(keys_aside.size(), 1u);
  EXPECT_EQ(read_file(env.data_dir() / keys_aside[0]), sealed_keys);
  std::vector<std::filesystem::path> key_aside;
  for (const auto& entry : std::filesystem::directory_iterator(key_folder))
    if (entry.path().filename().string().starts_with("anahtar.bozuk-")) key_aside.push_back(entry.path());
  ASSERT_EQ(key_aside.size(), 1u);
  EXPECT_EQ(read_file(key_aside[0]), "kısa");
  EXPECT_TRUE(log.contains("WARN zerlavo_vedovizi::veri: Bozuk koruma anahtarı anahtar.bozuk-")) << log.joined();
  // The capture has run since the load, so these two checks cover both saves: neither may have
  // failed with a warning.
  EXPECT_FALSE(log.contains("kaydedilemedi")) << log.joined();
  EXPECT_FALSE(log.contains("hazırlanamadı")) << log.joined();
}

TEST(WriteAtomically, ReplacesALeftoverTemporaryAndAddsTheExtension) {
  StoredDataEnv env;
  auto target = env.root() / "a" / "b" / "liste";
  std::filesystem::create_directories(target.parent_path());
  auto temporary = veri::temporary_sibling(target);
  // The process id in the name keeps two processes that save the same file from writing to one
  // temporary.
  EXPECT_EQ(temporary.filename(), fmt::format("liste.{}.yaziliyor", ::getpid()));
  // The leftover is longer than the new text, so writing over it without cutting it first would
  // leave old bytes after "yeni".
  env.write(temporary, "eski ve uzun bir artık");
  // The return value is an error, so false means success.
  EXPECT_FALSE(write_atomically(target, "yeni"));
  EXPECT_EQ(read_file(target), "yeni");
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(WriteAtomically, RemovesOnlyTheOldLeftoversOfOtherSaves) {
  StoredDataEnv env;
  std::filesystem::create_directories(env.data_dir());
  // One minute past the age limit, so the files count as old however the clock falls during the
  // test.
  auto old = std::filesystem::file_time_type::clock::now() - veri::STALE_TEMPORARY_AGE - std::chrono::minutes(1);
  auto leftover = [&](const std::string& name, bool stale) {
    env.write(env.data_dir() / name, "artık");
    if (stale) std::filesystem::last_write_time(env.data_dir() / name, old);
  };
  leftover("veri.yaziliyor", true);          // an older version's
  leftover("veri.4000001.yaziliyor", true);  // a process that died
  leftover("veri.4000002.yaziliyor", false); // a save running now
  leftover("veri.yedek.yaziliyor", true);    // not a save's name
  leftover("anahtarlar.4000001.yaziliyor", true);
  // Saving veri.json clears "veri.yaziliyor" and "veri.4000001.yaziliyor", which are old and fit
  // its own pattern. 4000002 is too fresh, "yedek" is not a process number, and "anahtarlar"
  // belongs to another file.
  save_data(load_data());
  auto left = env.files_containing("yaziliyor");
  // Folder order isn't fixed, so the names are sorted before they are compared.
  std::ranges::sort(left);
  EXPECT_EQ(left,
            (std::vector<std::string>{"anahtarlar.4000001.yaziliyor", "veri.4000002.yaziliyor", "veri.yedek.yaziliyor"}))
      << "the key list's go with its own saves";
}

TEST(UpsertBoard, KeepsOneBoardFirstWithTheExtraKeysItLacked) {
  Data data;
  data.tahtalar = {board("x"), board("a", {{"eski", 1}, {"ortak", "eski"}}), board("y"), board("a", {{"ikinci", 2}})};
  // The new board takes "eski" from the first stored "a" but keeps its own "ortak". The second "a"
  // goes away together with its "ikinci". Four boards become three, with x and y in their old
  // order behind the new one.
  upsert_board(data, board("a", {{"ortak", "yeni"}}));
  ASSERT_EQ(data.tahtalar.size(), 3u);
  EXPECT_EQ(data.tahtalar[0].id, "a");
  EXPECT_EQ(data.tahtalar[0].extra, (ExtraKeys{{"eski", 1}, {"ortak", "yeni"}}));
  EXPECT_EQ(data.tahtalar[1].id, "x");
  EXPECT_EQ(data.tahtalar[2].id, "y");
}

TEST(AddSession, RecordsOnlyLongConnectionsAndKeepsTheNewest1500) {
  Data data;
  // 29,999 is one short of the limit and leaves no entry; 30,000 is just enough.
  add_session(data, "a", "Sınıf", 5, 29999);
  EXPECT_TRUE(data.oturumlar.empty());
  add_session(data, "a", "Sınıf", 5, 30000);
  ASSERT_EQ(data.oturumlar.size(), 1u);
  // This reference is good only until the next add_session, which may move the vector's elements,
  // so all checks on it come first.
  const Session& s = data.oturumlar[0];
  EXPECT_TRUE(is_identifier(s.k));
  EXPECT_EQ(s, (Session{s.k, "bilgisayar", "a", "Sınıf", 5, 30000, {}}));
  // Fills the list to the limit with starts 5, 6, 7 and so on. The next session pushes out the one
  // with start 5, so the front is then 6 and the newest is at the back.
  for (std::uint64_t start = 6; data.oturumlar.size() < MAX_SESSIONS; ++start) add_session(data, "a", "", start, 30000);
  add_session(data, "b", "", 9999, 30000);
  ASSERT_EQ(data.oturumlar.size(), MAX_SESSIONS);
  EXPECT_EQ(data.oturumlar.front().b, 6u);
  EXPECT_EQ(data.oturumlar.back().t, "b");
}

TEST(RemoveBoard, RemovesEveryBoardOfTheIdAndKeepsTheOrder) {
  std::vector<Board> boards = {board("a"), board("b"), board("a"), board("c")};
  remove_board(boards, "a");
  ASSERT_EQ(boards.size(), 2u);
  EXPECT_EQ(boards[0].id, "b");
  EXPECT_EQ(boards[1].id, "c");
}

TEST(CloneBoard, CopiesEveryField) {
  // The fields are given by position, so a change in the order of Board's members has to be
  // followed here.
  Board b{"a", "Sınıf", {"10.0.0.1"}, 1234, "ağ", "şifre", 99, {{"k", json::array({1})}}};
  Board copy = clone_board(b);
  EXPECT_EQ(copy, b);
  // Equality alone wouldn't show shared content. Growing the original's nested array to two must
  // leave the copy's at one.
  b.extra["k"].push_back(2);
  EXPECT_EQ(copy.extra.at("k").size(), 1u);
}

// A dotfiles set-up: "veri.json" and "anahtarlar.dat" are links into a
// folder of the user's, relative or through a second link, and stay so.
TEST(SaveThroughALink, ReplacesWhatTheLinkLeadsToInItsOwnFolder) {
  StoredDataEnv env;
  auto dotfiles = env.root() / "dotfiles";
  std::filesystem::create_directories(dotfiles / "ic");
  std::filesystem::create_directories(env.data_dir());
  Data first = load_data();
  std::filesystem::rename(env.data_file(), dotfiles / "ic" / "veri.json");
  std::filesystem::create_symlink(dotfiles / "ic" / "veri.json", dotfiles / "veri.json");
  // A relative link is resolved from the folder it lies in, hence the path relative to the data
  // folder. The chain is now veri.json in the data folder, then dotfiles/veri.json, then the real
  // file in "ic".
  std::filesystem::create_symlink(std::filesystem::relative(dotfiles / "veri.json", env.data_dir()), env.data_file());
  // The key list's link leads nowhere yet: its first save makes the file.
  std::filesystem::create_symlink(dotfiles / "anahtarlar.dat", env.key_file());

  Data data = load_data();
  EXPECT_EQ(data, first);
  data.vedovizi.ad = "Ayşe";
  save_data(data);
  const std::vector<Key> keys = {{"t", "p", "g"}};
  ASSERT_TRUE(save_keys(keys));

  // A rename onto the path as given would put a plain file in place of the link. The save must
  // follow the chain first and replace only the file at its end.
  EXPECT_TRUE(std::filesystem::is_symlink(env.data_file()));
  EXPECT_TRUE(std::filesystem::is_symlink(dotfiles / "veri.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(env.key_file()));
  EXPECT_EQ(read_file(dotfiles / "ic" / "veri.json"), format_data_file(data).value());
  // symlink_status doesn't follow links, so this shows that a real file was made where the
  // dangling link pointed.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dotfiles / "anahtarlar.dat")));
  EXPECT_EQ(load_data(), data);
  EXPECT_EQ(load_keys(), keys);
  EXPECT_EQ(env.files_containing("yaziliyor"), std::vector<std::string>{});
  // The dotfiles folder is searched as well, since a temporary made beside the real file would not
  // show up in the data folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dotfiles))
    EXPECT_EQ(entry.path().string().find("yaziliyor"), std::string::npos) << entry.path();
}
