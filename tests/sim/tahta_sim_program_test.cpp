// The simulator program as a person starts it: pairing with it over TCP.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "baglanti/baglanti.h"
#include "secure/spake2.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

// Handed to posix_spawn so that the simulator inherits the test's environment.
extern char** environ;

namespace {

// A running tahta-sim; killed when dropped.
class SimProcess {
 public:
  // Starts the program with its standard output and error on two separate pipes. The checks are
  // EXPECT ones because ASSERT returns from the function, which a constructor does not allow.
  explicit SimProcess(const std::vector<std::string>& arguments) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = testing_support::built_program("tahta-sim").string();
    // `argv` points into these strings, so the vector is filled completely before the first
    // pointer is taken; growing it later would leave the pointers dangling.
    std::vector<std::string> storage{program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write ends; while it held them, a simulator that exited would not
    // show as end of file, and `line` would sit out its whole wait.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {  // never kill(-1): a spawn that failed left no process
      kill(pid_, SIGTERM);
      // Reaps the child, so no zombie stays behind and the process is gone before the next test
      // starts.
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // Reads one line (generous wait); empty when none came.
  static std::string line(int fd) {
    // Reads a byte at a time so that nothing beyond the newline is taken and the next call starts
    // at the next line. The wait of 60 seconds applies to each byte; if the stream ends or stalls
    // midway, the part read so far is returned.
    std::string text;
    char c;
    pollfd waiting{fd, POLLIN, 0};
    while (poll(&waiting, 1, 60000) == 1 && read(fd, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  int out() const { return out_; }
  int err() const { return err_; }

 private:
  // Stays -1 until a spawn succeeds, which the destructor relies on.
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
};

TEST(TahtaSimProgram, PairsWithTheCodeAndPinItWasGiven) {
  testing_support::TempDir state;
  const std::string id = "00112233445566778899aabbccddeeff";
  // Port 0 lets the system pick a free port, so tests can run side by side; the port it got is
  // read from the program's first line on standard error.
  SimProcess sim({"--port",
                  "0",
                  "--discovery-port",
                  "0",
                  "--code",
                  "246810",
                  "--pin",
                  "1357",
                  "--name",
                  "Sınıf 5-A",
                  "--id",
                  id,
                  "--state-dir",
                  state.path().string(),
                  "--code-validity",
                  "300",
                  "--network-name",
                  "Okul",
                  "--network-password",
                  "p4rola",
                  "--record",
                  (state.path() / "kayit.txt").string()});
  std::string listening = SimProcess::line(sim.err());
  EXPECT_EQ(SimProcess::line(sim.out()), "ready");
  // "tahta-sim: 127.0.0.1:PORT dinleniyor, ..."
  auto colon = listening.find("127.0.0.1:");
  ASSERT_NE(colon, std::string::npos) << listening;
  auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(colon + 10)));

  auto address = secure::SocketAddress::ipv4({127, 0, 0, 1}, port);
  // Pairing takes two calls: the request returns what the board asks for, here a PIN and a
  // validity of 300, and `pair_with_code` then completes that same pending request.
  auto pending = baglanti::request_pairing(address, "PC");
  ASSERT_TRUE(pending) << baglanti::connect_error_text(pending.error());
  EXPECT_TRUE(pending->pin_required);
  EXPECT_EQ(pending->validity, 300);
  auto link = baglanti::pair_with_code(*pending, "246810", "1357", "Öğretmen");
  ASSERT_TRUE(link) << baglanti::connect_error_text(link.error());
  EXPECT_EQ(link->board_name, "Sınıf 5-A");
  EXPECT_EQ(link->board_network, (baglanti::BoardNetwork{"Okul", "p4rola"}));
  ASSERT_TRUE(link->credentials);
  // The 32 hex digits given on the command line are 16 bytes, compared here in binary form.
  EXPECT_EQ(secure::Bytes(link->credentials->board_id.begin(), link->credentials->board_id.end()),
            secure::hex_decode(id));
  EXPECT_TRUE(std::filesystem::exists(state.path() / "eslesmeler.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(state.path() / "dosyalar")) << "where received files go";
  // The record: the pairing request, then the handshake's messages, each with its kind first.
  std::string record = testing_support::read_file(state.path() / "kayit.txt");
  // Kind 7 has to open the record. The later searches begin with a newline to tie the kind to the
  // start of a line: "1 03" alone would also match inside "11 03".
  EXPECT_TRUE(record.starts_with("7 ")) << record;
  EXPECT_NE(record.find("\n1 03"), std::string::npos) << "MSG_HELLO of a new pairing\n" << record;
  EXPECT_NE(record.find("\n6 "), std::string::npos) << "MSG_SESSION_START\n" << record;
}

}  // namespace
