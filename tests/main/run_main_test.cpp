/*
 * Checks how the program picks its mode from the command line, then runs built programs as child
 * processes and judges them by exit code, console output, log text and files on disk. The fixtures
 * point the child at a temporary home through environment variables, so the test and the child
 * must agree on the paths below it. For the installer, a loopback server is built first and its
 * address goes into the codec source; what is served or put on disk before the run decides the
 * outcome the test expects. The encoder self-test, the exit-time encryption check and the failed
 * window start use the same run-and-compare pattern.
 */
#include "main/run_main.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

// GCC 12 warns falsely inside <regex> when built with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/instance.h"
#include "support/codec_files.h"
#include "support/codec_home.h"
#include "support/http_server.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/turkish_locale.h"

namespace {

using testing::HasSubstr;
using testing_support::built_program;
using testing_support::ProgramResult;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::TempDir;
using testing_support::write_file;

// A command line with the program name first, as in argv, and the mode and argument that parsing
// it must give.
struct CommandCase {
  std::vector<std::string> arguments;
  CommandMode mode;
  std::string argument;
};

// The option is compared byte for byte and looked for right after the program name: upper case, a
// leading space, a longer word or an "x" in front all give the window mode. A missing value gets
// the mode's default, "kodlayici-sinav.txt" or ".", and words after the value are ignored, as
// "extra" shows.
TEST(CommandLine, OnlyTheFirstArgumentExactlyCounts) {
  const std::vector<CommandCase> cases = {
      {{"p"}, CommandMode::window, ""},
      {{"p", "--kodlayici-sina"}, CommandMode::encoder_test, "kodlayici-sinav.txt"},
      {{"p", "--kodlayici-sina", "r.txt", "extra"}, CommandMode::encoder_test, "r.txt"},
      {{"p", "--kodlayici-hazirla"}, CommandMode::codec_install, "."},
      {{"p", "--kodlayici-hazirla", "/k"}, CommandMode::codec_install, "/k"},
      {{"p", "x", "--kodlayici-hazirla"}, CommandMode::window, ""},
      {{"p", "--KODLAYICI-HAZIRLA"}, CommandMode::window, ""},
      {{"p", " --kodlayici-sina"}, CommandMode::window, ""},
      {{"p", "--kodlayici-hazirlama"}, CommandMode::window, ""},
  };
  for (const auto& c : cases) {
    Command got = parse_command_line(c.arguments);
    // A failed EXPECT does not stop the loop and many rows expect the same mode, so the arguments
    // in the message tell which row failed.
    EXPECT_EQ(got.mode, c.mode) << testing::PrintToString(c.arguments);
    EXPECT_EQ(got.argument, c.argument) << testing::PrintToString(c.arguments);
  }
}

// Base for tests that start a child process with its data, settings and home folders all below one
// temporary folder.
class StartUp : public testing::Test {
 protected:
  // An entry without a value stands for a variable the child must not have. The two log variables
  // are listed so, because a value set in the developer's shell would change which log lines
  // appear and how they look.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"XDG_DATA_HOME", (home.path() / "local").string()},
            {"XDG_CONFIG_HOME", (home.path() / "roaming").string()},
            {"HOME", home.path().string()},
            {LOG_FILTER_VARIABLE, std::nullopt},
            {LOG_STYLE_VARIABLE, std::nullopt}};
  }
  // Built from the same "local" folder that env() hands over as XDG_DATA_HOME; if the two drift
  // apart, the tests read a file the child does not write.
  std::filesystem::path log_path() const { return home.path() / "local" / "Velmira" / "vedovizi.log"; }

  // Lives in the base class, so it is built before the members of the derived fixtures and
  // destroyed after them.
  TempDir home;
};

// The installer mode runs in a test build of the program that fetches the
// codec library only from the loopback server (or refused port) it is given.
class InstallerMode : public StartUp {
 protected:
  // The source takes its address from the running server and its digest from the very bytes the
  // tests serve or put on disk, so a correct copy passes the installer's check.
  InstallerMode()
      : source(testing_support::loopback_codec_source(server.base_address(),
                                                      testing_support::sha256_hex(library()))) {}
  // A codec file beside the test program would outlast the temporary home, so it is removed here.
  // The error_code overload matters: an exception leaving a destructor would end the whole test
  // process.
  ~InstallerMode() override {
    std::error_code ignored;
    std::filesystem::remove(built_program("program_with_test_codec").parent_path() / source.file_name, ignored);
  }
  static const std::string& library() { return testing_support::system_openh264(); }
  // The base address is a parameter while digest and file name come from the source, so a test can
  // aim the child at a refusing port or an outside address and leave the rest valid. Tests that
  // need another digest change the returned copy.
  std::map<std::string, std::optional<std::string>> installer_env(const std::string& base_address) const {
    auto environment = env();
    environment["SINAMA_KODLAYICI_ADRESI"] = base_address;
    environment["SINAMA_KODLAYICI_OZETI"] = source.digest;
    environment["SINAMA_KODLAYICI_DOSYASI"] = source.file_name;
    return environment;
  }
  // The working directory is part of the setup: without a folder argument the installer's target
  // is ".", which the child resolves against it.
  ProgramResult run_installer(const std::vector<std::string>& arguments, const std::string& base_address,
                              const std::filesystem::path& working_dir) const {
    return run_program(built_program("program_with_test_codec"), arguments, installer_env(base_address),
                       working_dir);
  }
  static void put(const std::filesystem::path& path, std::string_view bytes) { testing_support::put_file(path, bytes); }

  // Must stay above the source: members are built in the order of declaration, and the source's
  // initialiser asks the server for its address.
  testing_support::HttpServer server;
  CodecSource source;
};

// Every line of the log in the logger's one form, each ended by a line break.
void expect_log_form(const std::string& log) {
  // The level field is five characters wide, so INFO and WARN carry one space of padding and then
  // the separator; hence the two spaces in the log texts expected below. The module may go on with
  // lower-case letters and colons, and the message after the bracket may not be empty.
  static const std::regex line_form(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ [A-Z ]{5} zerlavo_vedovizi[:a-z]*\] .+)");
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, line_form)) << line;
  // getline returns the last line with or without its line break, so the loop cannot notice a
  // missing one. An empty log passes the loop with nothing to match and fails here.
  EXPECT_TRUE(log.ends_with("\n"));
}

// Where the library is before the run: packed on the server, in the target folder, in the local
// data folder, or nowhere, with an address that refuses the connection.
enum class Ready { served, in_folder, in_local_folder, refused };

// A start state for the installer and whether the target folder is passed as an argument; the
// outcome expected from it is in the test's second switch.
struct InstallerCase {
  const char* name;
  Ready ready;
  bool folder_given;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages instead
// of the struct's bytes.
void PrintTo(const InstallerCase& c, std::ostream* out) { *out << c.name; }

// InstallerMode is already a test fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second testing::Test base.
class InstallerOutcome : public InstallerMode, public testing::WithParamInterface<InstallerCase> {};

TEST_P(InstallerOutcome, PrintsLogsAndExitsAsTheCaseSays) {
  const auto& c = GetParam();
  // Serves both as the folder argument and as the child's working directory, so the file is at
  // folder / file_name in either case, even when the program prints it with "." in front.
  auto folder = home.path() / "hedef";
  std::filesystem::create_directories(folder);
  // Without a folder argument the current folder is the target.
  auto target = (c.folder_given ? folder : std::filesystem::path(".")) / source.file_name;
  auto local = home.path() / "local" / "Velmira" / source.file_name;
  testing_support::RefusingPort refusing;
  std::string base = server.base_address();
  switch (c.ready) {
    case Ready::served:
      // Served packed and under the ".bz2" name, while the folder must end up with the unpacked
      // bytes under the plain name.
      server.serve("/" + source.file_name + ".bz2", {testing_support::HttpServer::Kind::answer, 200,
                                                     testing_support::bzip2(library())});
      break;
    case Ready::in_folder: put(folder / source.file_name, library()); break;
    case Ready::in_local_folder: put(local, library()); break;
    case Ready::refused: base = refusing.base_address(); break;
  }
  // A line from an earlier run; its absence afterwards shows that a run starts the log afresh
  // instead of appending.
  put(log_path(), "eski çalışmanın satırı\n");
  std::vector<std::string> arguments = {"--kodlayici-hazirla"};
  if (c.folder_given) arguments.push_back(folder.string());

  auto result = run_installer(arguments, base, folder);

  std::string log = read_file(log_path());
  EXPECT_EQ(log.find("eski"), std::string::npos);
  expect_log_form(log);
  // Printed before the connection is tried, so the refused case shows it too. The cases that find
  // a copy print no such line.
  const std::string downloading = "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\n";
  switch (c.ready) {
    case Ready::served:
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, downloading + "Kuruldu: " + target.string() +
                                "\nOpenH264 Video Codec provided by Cisco Systems, Inc.\n");
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print the whole binary library on a
      // mismatch.
      EXPECT_TRUE(read_file(folder / source.file_name) == library());
      EXPECT_THAT(log, HasSubstr("INFO  zerlavo_vedovizi] Görüntü kodlayıcı hazır: " + target.string() + "\n"));
      break;
    case Ready::in_folder:
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, "Görüntü çözücü zaten kurulu: " + target.string() + "\n");
      EXPECT_THAT(log, HasSubstr("INFO  zerlavo_vedovizi] Görüntü kodlayıcı hazır: " + target.string() + "\n"));
      break;
    // A copy in the local data folder counts as ready although the target folder has none: the run
    // succeeds, prints nothing, and the log names the local path.
    case Ready::in_local_folder:
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, "");
      EXPECT_THAT(log, HasSubstr("INFO  zerlavo_vedovizi] Görüntü kodlayıcı hazır: " + local.string() + "\n"));
      break;
    case Ready::refused:
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, downloading);
      EXPECT_EQ(result.err, "Görüntü kodlayıcı indirilemedi: internete bağlanılamadı\n") << "why, on the console";
      EXPECT_THAT(log, HasSubstr("WARN  zerlavo_vedovizi] Görüntü kodlayıcı indirilemedi: internete bağlanılamadı\n"));
      // Nothing may stand under the final name after a failed download. The check can use this
      // path because the refused case gives an absolute folder; "." would be looked up in the
      // test's own working directory.
      EXPECT_FALSE(std::filesystem::exists(target));
      break;
  }
  // A copy on disk must be enough without asking the server. In the refused case the child was
  // given another address, so this server sees nothing either.
  if (c.ready != Ready::served) {
    EXPECT_TRUE(server.requests().empty());
  }
}

// The generator turns each case's name into part of the test name, so names may hold only letters,
// digits and underscores and must differ from one another.
INSTANTIATE_TEST_SUITE_P(Installer, InstallerOutcome,
                         testing::Values(InstallerCase{"downloads_into_the_folder", Ready::served, true},
                                         InstallerCase{"downloads_into_the_current_folder", Ready::served, false},
                                         InstallerCase{"finds_the_copy_in_the_folder", Ready::in_folder, true},
                                         InstallerCase{"finds_the_copy_in_the_local_folder", Ready::in_local_folder,
                                                       true},
                                         InstallerCase{"cannot_connect", Ready::refused, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallerMode, WithoutALocalFolderLogsGoToStandardError) {
  testing_support::RefusingPort refusing;
  auto environment = installer_env(refusing.base_address());
  environment["XDG_DATA_HOME"] = (home.path() / "file-not-folder").string();
  // A regular file where a folder is needed: nothing can be created below it, not even by root,
  // whom permission bits would not stop.
  write_file(home.path() / "file-not-folder", "");
  auto result = run_program(built_program("program_with_test_codec"), {"--kodlayici-hazirla"}, environment,
                            home.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, testing::HasSubstr("WARN  zerlavo_vedovizi] Görüntü kodlayıcı indirilemedi: "));
}

// Anything but a regular file where the log belongs is left as it is, and
// never waited for: the log goes to standard error, its first line saying why.
struct OddLogCase {
  // An object to put at the log's path before the run, and the file type that must still be there
  // afterwards.
  const char* name;
  std::function<void(const std::filesystem::path& log)> make;
  std::filesystem::file_type stays;
};

void PrintTo(const OddLogCase& c, std::ostream* out) { *out << c.name; }

class OddLog : public InstallerMode, public testing::WithParamInterface<OddLogCase> {};

// The library is already in the target folder, so the run needs no download and its log is short:
// first the reason for the fallback, then the codec line.
TEST_P(OddLog, IsPassedOverForStandardError) {
  auto folder = home.path() / "hedef";
  put(folder / source.file_name, library());
  std::filesystem::create_directories(log_path().parent_path());
  GetParam().make(log_path());
  // Opening a named pipe for writing waits until a reader comes, and here none does; the 30-second
  // limit turns such a wait into a failure.
  auto result = run_program(built_program("program_with_test_codec"), {"--kodlayici-hazirla", folder.string()},
                            installer_env(server.base_address()), folder, std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::istringstream lines(result.err);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_THAT(first, testing::EndsWith("WARN  zerlavo_vedovizi] Günlük dosyası " + log_path().string() +
                                       " kullanılamıyor (sıradan bir dosya değil); kayıtlar standart hataya yazılıyor"));
  EXPECT_THAT(second, HasSubstr("INFO  zerlavo_vedovizi] Görüntü kodlayıcı hazır: "));
  expect_log_form(result.err);
  // symlink_status does not follow links. With status, the link to /dev/null would be reported as
  // a character device and the test could not tell whether the link itself survived.
  EXPECT_EQ(std::filesystem::symlink_status(log_path()).type(), GetParam().stays);
}

// Each place breaks a naive open differently: the pipe blocks, the folder cannot be opened for
// writing, and the link to /dev/null opens without an error and swallows the log.
INSTANTIATE_TEST_SUITE_P(
    Places, OddLog,
    testing::Values(
        OddLogCase{"named_pipe", [](const auto& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); },
                   std::filesystem::file_type::fifo},
        OddLogCase{"folder", [](const auto& log) { std::filesystem::create_directory(log); },
                   std::filesystem::file_type::directory},
        OddLogCase{"link_to_a_device", [](const auto& log) { std::filesystem::create_symlink("/dev/null", log); },
                   std::filesystem::file_type::symlink}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's own texts come in the user's language; the program's texts,
// its log's form and its numbers stay as they are.
TEST_F(InstallerMode, TheSystemsTextsComeInTheUsersLanguage) {
  server.serve("/" + source.file_name + ".bz2",
               {testing_support::HttpServer::Kind::answer, 200, testing_support::bzip2(library())});
  auto environment = installer_env(server.base_address());
  // Laid over the installer's variables one by one, so the locale's values win where both set the
  // same name.
  for (const auto& [name, value] : testing_support::turkish_locale_environment()) environment[name] = value;
  // A folder name longer than the file system takes.
  auto folder = home.path() / std::string(300, 'k');
  auto result = run_program(built_program("program_with_test_codec"), {"--kodlayici-hazirla", folder.string()},
                            environment, home.path());
  EXPECT_EQ(result.exit_code, 1);
  std::string log = read_file(log_path());
  // The text up to the last colon is the program's own; what follows is the system's message for a
  // name that is too long, in Turkish.
  EXPECT_THAT(log, HasSubstr("WARN  zerlavo_vedovizi] Görüntü kodlayıcı indirilemedi: klasör oluşturulamadı: "
                             "Dosya ismi çok uzun\n"));
  expect_log_form(log);
}

TEST_F(InstallerMode, RunsWhileAWindowHoldsTheLock) {
  // window_lock_path() is called in this process, so this process needs the same data folder as
  // the child; otherwise the lock would be taken on a path the child has no interest in.
  testing_support::ScopedEnv local("XDG_DATA_HOME", (home.path() / "local").string());
  auto lock_path = window_lock_path();
  ASSERT_TRUE(lock_path);
  std::filesystem::create_directories(lock_path->parent_path());
  // Held in a variable to the end of the test, so the lock is still taken while the child runs.
  auto window = platform::take_instance_lock(*lock_path);
  ASSERT_TRUE(window);
  auto folder = home.path() / "hedef";
  put(folder / source.file_name, library());
  auto result = run_installer({"--kodlayici-hazirla", folder.string()}, server.base_address(), folder);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "Görüntü çözücü zaten kurulu: " + (folder / source.file_name).string() + "\n");
}

// Three installers into one folder at once, a few rounds: a download's
// temporary file is each one's own, so all of them end with the library.
TEST_F(InstallerMode, InstallersAtOnceIntoOneFolderAllSucceed) {
  // A large stand-in packed small (the installer only checks its digest):
  // the three get it at once and spend long enough writing it to meet there.
  constexpr std::size_t size = 8u << 20;
  server.serve("/" + source.file_name + ".bz2",
               {testing_support::HttpServer::Kind::answer, 200, testing_support::bzip2_of_zeros(size)});
  auto environment = installer_env(server.base_address());
  // The fixture's digest belongs to the real library; the zeros served here need their own, or the
  // check would refuse them.
  environment["SINAMA_KODLAYICI_OZETI"] = testing_support::sha256_hex(std::string(size, '\0'));
  for (int round = 0; round < 5; ++round) {
    auto folder = home.path() / "hedef";
    std::filesystem::create_directories(folder);
    // Sized before the threads start and not resized after, so each thread can write to its own
    // element without a lock.
    std::vector<ProgramResult> results(3);
    std::vector<std::thread> installers;
    // The lambda captures the loop's reference by reference, which binds it to the vector element
    // and not to the loop variable, so it stays valid after the iteration ends.
    for (auto& result : results)
      installers.emplace_back([&] {
        result = run_program(built_program("program_with_test_codec"), {"--kodlayici-hazirla", folder.string()},
                             environment, folder);
      });
    for (auto& installer : installers) installer.join();
    for (const auto& result : results) {
      EXPECT_EQ(result.exit_code, 0) << "round " << round << ": " << result.err;
      // Timing decides which ending appears: an installer that finds another's finished copy ends
      // with the file's path, one that downloads ends with the licence line.
      EXPECT_TRUE(result.out.ends_with(source.file_name + "\n") ||
                  result.out.ends_with("OpenH264 Video Codec provided by Cisco Systems, Inc.\n"))
          << result.out;
    }
    EXPECT_EQ(std::filesystem::file_size(folder / source.file_name), size) << "round " << round;
    // Collects whatever else is in the folder; a temporary file left behind by one of the three
    // would show up here by name.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename() != source.file_name) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    // Without this the next round would find the finished copy and not download at all.
    std::filesystem::remove_all(folder);
  }
}

// The refusal comes before logging starts, so beside the exit code there must be no log file.
TEST_F(InstallerMode, TheTestBuildRefusesAnyAddressButLoopback) {
  auto result = run_program(built_program("program_with_test_codec"), {"--kodlayici-hazirla"},
                            installer_env("http://ciscobinary.openh264.org/"), home.path());
  EXPECT_EQ(result.exit_code, 125);
  EXPECT_FALSE(std::filesystem::exists(log_path()));
}

// The self-test child's mode, in the test build whose graphics card is
// played by OpenH264: the report holds the name or the reason, the exit code
// tells which, and the log file is not touched.
struct EncoderModeCase {
  // The fault goes to the child in an environment variable, "none" for the run that passes; the
  // report is the exact content expected in the file.
  const char* name;
  const char* fault;
  bool path_given;
  int exit_code;
  const char* report;
};

void PrintTo(const EncoderModeCase& c, std::ostream* out) { *out << c.name; }

class EncoderTestMode : public testing::TestWithParam<EncoderModeCase> {
 protected:
  testing_support::CodecHome home;
};

// The log is filled beforehand so that both truncating it and appending to it would be noticed.
// The report's folder is also the working directory, where the default file name is resolved.
TEST_P(EncoderTestMode, WritesItsReportAndExitCode) {
  const auto& c = GetParam();
  auto folder = home.path() / "calisma";
  std::filesystem::create_directories(folder);
  auto log = home.path() / "local" / "Velmira" / "vedovizi.log";
  testing_support::put_file(log, "eski\n");
  std::vector<std::string> arguments = {"--kodlayici-sina"};
  if (c.path_given) arguments.push_back((folder / "rapor.txt").string());
  auto result = run_program(built_program("program_with_test_encoder"), arguments,
                            {{"SINAMA_EKRAN_KARTI_HATASI", c.fault}, {LOG_FILTER_VARIABLE, std::nullopt}}, folder);
  EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
  EXPECT_EQ(read_file(folder / (c.path_given ? "rapor.txt" : "kodlayici-sinav.txt")), c.report);
  EXPECT_EQ(result.err, "") << "without the filter variable only errors are written";
  EXPECT_EQ(read_file(log), "eski\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderTestMode,
    testing::Values(EncoderModeCase{"passes_into_the_default_file", "none", false, 0, "OpenH264 sınama kodlayıcısı"},
                    EncoderModeCase{"fails_into_the_given_file", "high_profile", true, 1,
                                    "temel profil değil (profil 77)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The work done during exit cannot be watched from inside this process, so a small program does it
// and reports with "ok" and its exit code.
TEST_F(StartUp, EncryptionStillWorksWhileTheProcessExits) {
  auto result = run_program(built_program("crypto_at_exit"), {}, env(), home.path());
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "ok\n");
}

}  // namespace

namespace {

// With neither an X nor a Wayland display named, the toolkit has nothing to connect to, so the
// failure comes without needing a broken system.
TEST(WindowStart, AToolkitFailureSaysErrorAndExitsWithOne) {
  testing_support::TempDir home;
  auto result = testing_support::run_program(
      testing_support::built_program("zerlavo-vedovizi"), {},
      {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"HOME", home.path().string()},
       {"XDG_DATA_HOME", (home.path() / "local").string()}, {"XDG_CONFIG_HOME", (home.path() / "roaming").string()}},
      home.path());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "roaming" / "Velmira" / "Vedovizi" / "veri.json"))
      << "nothing is stored when the window never opened";
}

}  // namespace
