// Sending files to the simulated board over a live loopback link.
#include "dosya.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "dosya_internal.h"
#include "random.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/temp_dir.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;
using dosya::TransferStatus;
using testing_support::eventually;

// The string is used as a plain byte buffer and may hold zero bytes. Random content makes a lost,
// repeated or swapped chunk show up when the files are compared.
std::string random_text(std::size_t size) {
  std::string out(size, '\0');
  random_bytes(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  return out;
}

// Every test gets a live link to a simulated board that stores files under `dir`. Members are
// destroyed in reverse order, so the folder goes last, after the sender and the link.
class FileTransfers : public testing::Test {
 protected:
  void SetUp() override {
    baglanti::LinkTiming timing;
    timing.keepalive_period = 20ms;  // the keep-alive ends at its next pass after the close
    auto connected = testing_support::connect_live_board({}, timing);
    ASSERT_TRUE(connected) << connected.error();
    live = std::move(*connected);
    // The folder is created and handed to the board before any test can send, so the first file
    // already has a place to go.
    std::filesystem::create_directories(board_folder());
    live.board->live().set_file_folder(board_folder());
  }
  void TearDown() override {
    // Dropping the sender closes its job channel before the link goes down. Tests that have
    // already dropped it lose nothing, as resetting an empty optional does nothing.
    sender.reset();
    EXPECT_TRUE(testing_support::close_and_wait(live.link));
  }

  std::filesystem::path board_folder() const { return dir.path() / "tahta"; }
  // Source files lie beside the board's folder and not in it, so the received copy can carry the
  // same name without overwriting its source.
  std::filesystem::path make_file(const std::string& name, const std::string& bytes) {
    auto path = dir.path() / name;
    testing_support::write_file(path, bytes);
    return path;
  }
  // Not part of SetUp, because tests choose their own waits and some set the board's plan first.
  // The empty second argument means no repaint callback.
  void start(dosya::FileTiming timing = {}) { sender = dosya::start_file_sender(live.link, {}, timing); }
  // Waits until no entry is Queued or Sending any more.
  std::vector<dosya::FileTransfer> finished() {
    // Declared outside the condition so that the snapshot that met it is the one returned. An
    // empty list meets it at once, so files have to be queued before this is called.
    std::vector<dosya::FileTransfer> list;
    EXPECT_TRUE(eventually([&] {
      list = dosya::transfers_snapshot(*sender);
      return std::all_of(list.begin(), list.end(), [](const auto& t) {
        return t.status.kind == TransferStatus::Done || t.status.kind == TransferStatus::Failed;
      });
    }));
    return list;
  }
  testing_support::TempDir dir;
  testing_support::LiveBoard live;
  std::optional<dosya::FileSender> sender;
};

// ---- what reaches the board ----

struct SizeCase {
  // An empty `chunks` has two meanings: for size 0 it is the expected result, for a larger size it
  // means the split is not checked.
  const char* name;
  std::size_t size;
  std::vector<std::size_t> chunks;
};

// GoogleTest finds this function when it prints a parameter; without it a failure would show the
// struct as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class FileSizes : public FileTransfers, public testing::WithParamInterface<SizeCase> {};

TEST_P(FileSizes, ReachTheBoardByteForByteInChunksOfAtMost64KiB) {
  const auto& want = GetParam();
  std::string bytes = random_text(want.size);
  start();
  dosya::enqueue_file(*sender, make_file("ödev.pdf", bytes));
  auto list = finished();
  ASSERT_EQ(list.size(), 1u);
  // A finished transfer carries no text, so the whole status is compared with an empty one.
  EXPECT_EQ(list[0].status, (TransferStatus{TransferStatus::Done, {}}));
  EXPECT_EQ(list[0].name, "ödev.pdf");
  EXPECT_EQ(list[0].total, want.size);
  EXPECT_EQ(list[0].sent, want.size);

  auto files = live.board->live().received_files();
  ASSERT_EQ(files.size(), 1u);
  // Transfer ids start at 1 for each sender.
  EXPECT_EQ(files[0].id, 1u);
  EXPECT_EQ(files[0].name, "ödev.pdf");
  EXPECT_EQ(files[0].announced_size, want.size);
  EXPECT_TRUE(files[0].ended);
  // Skipped only for the case of a few megabytes, which lists no chunks. The empty file is
  // checked, and must arrive without a single chunk.
  if (!want.chunks.empty() || want.size == 0) {
    EXPECT_EQ(files[0].chunk_sizes, want.chunks);
  }
  // Compares the file the board wrote, not only the sizes it counted.
  EXPECT_EQ(testing_support::read_file(board_folder() / "ödev.pdf"), bytes);
}

// The sizes sit on both sides of the chunk limit: 65536 bytes must give one chunk with no empty
// one behind it, and 65537 must give a full chunk and one of a single byte.
INSTANTIATE_TEST_SUITE_P(Files, FileSizes,
                         testing::Values(SizeCase{"empty", 0, {}}, SizeCase{"one_whole_chunk", 65536, {65536}},
                                         SizeCase{"one_byte_more", 65537, {65536, 1}},
                                         SizeCase{"a_few_megabytes", 3 * 1024 * 1024 + 123, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- how a transfer can fail ----

struct FailureCase {
  // The two flags describe how far the PC got before the failure. By default neither data nor the
  // end message has gone out, which fits the refusals at the start.
  const char* name;
  sim::FilePlan plan;
  std::size_t size;
  std::string want;
  bool data_sent = false;  // some data went out before the failure
  bool ended = false;      // MSG_FILE_END went out
  dosya::FileTiming timing = {};
};

using Begin = sim::FilePlan::Begin;

// Without a reason the rejection goes out with no reason byte, which is a case of its own and not
// the same as an unknown number.
sim::FilePlan rejecting_at_begin(std::optional<std::uint8_t> reason) {
  return {.at_begin = Begin::reject, .reason = reason};
}
// The start of the file is not rejected here; the refusal comes once one chunk has arrived, while
// the PC is still sending.
sim::FilePlan rejecting_after_one_chunk(std::optional<std::uint8_t> reason) {
  return {.reason = reason, .reject_after_chunks = 1};
}

// Only the wait that is to run out is short: the other is the real one.
constexpr dosya::FileTiming kShortAcceptWait{.accept_wait = 200ms};
constexpr dosya::FileTiming kShortSavedWait{.saved_wait = 200ms};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class BoardAnswers : public FileTransfers, public testing::WithParamInterface<FailureCase> {};

TEST_P(BoardAnswers, EndTheTransferWithTheirText) {
  const auto& want = GetParam();
  // The plan has to be in place before the file is queued, because the worker announces the file
  // as soon as it takes the job.
  live.board->live().set_file_plan(want.plan);
  start(want.timing);
  // Large files need no random bytes: only their size matters here.
  dosya::enqueue_file(*sender,
                      make_file("sunum.pptx", want.size > 1000 ? std::string(want.size, 'x') : random_text(want.size)));
  auto list = finished();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status, (TransferStatus{TransferStatus::Failed, want.want}));
  // The board reads on a thread of its own and may not be there yet when a
  // short wait gives up.
  std::vector<sim::ReceivedFile> files;
  // Waits for the entry and for its end flag together. With the end message expected, the entry
  // alone may appear a little earlier than the flag.
  EXPECT_TRUE(eventually([&] {
    files = live.board->live().received_files();
    return files.size() == 1 && files[0].ended == want.ended;
  }));
  // Repeats the count as an assertion, because the wait above only records a failure and the next
  // lines index the list.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].ended, want.ended);
  if (!want.data_sent) {
    EXPECT_TRUE(files[0].chunk_sizes.empty());
  }
  // Applies to the rejections in mid-file: fewer bytes than the file holds must have arrived,
  // which shows that the sending was broken off.
  if (want.data_sent && !want.ended) {
    EXPECT_LT(files[0].bytes, want.size);
  }
}

// A rejection during the data phase stops the sending: the file is far
// bigger than what the socket buffers could take before the PC sees it.
constexpr std::size_t kLarge = 32 * 1024 * 1024;

// Reasons 1, 2 and 3 have texts of their own; 9 and a missing byte both fall back to the general
// one. In the last two cases all ten bytes and the end message go out, and the transfer still
// fails, because a file counts as sent only when the board reports this very one as saved.
INSTANTIATE_TEST_SUITE_P(
    Failures, BoardAnswers,
    testing::Values(FailureCase{"too_big", rejecting_at_begin(1), 10, "Dosya çok büyük (en çok 250 MB)."},
                    FailureCase{"program_file", rejecting_at_begin(2), 10,
                                "Bu tür dosya tahtaya gönderilemez (program dosyaları)."},
                    FailureCase{"write_failed", rejecting_at_begin(3), 10, "Tahtaya yazılamadı (disk dolu olabilir)."},
                    FailureCase{"other_reason", rejecting_at_begin(9), 10, "Tahta dosyayı kabul etmedi."},
                    FailureCase{"no_reason_byte", rejecting_at_begin(std::nullopt), 10, "Tahta dosyayı kabul etmedi."},
                    FailureCase{"rejected_while_sending", rejecting_after_one_chunk(1), kLarge,
                                "Dosya çok büyük (en çok 250 MB).", true},
                    FailureCase{"rejected_while_sending_without_reason", rejecting_after_one_chunk(std::nullopt),
                                kLarge, "Tahta dosyayı kabul etmedi.", true},
                    // The real 15 s wait: acceptance of another transfer fails at once.
                    FailureCase{"accepted_with_another_id", sim::FilePlan{.at_begin = Begin::accept_other_id}, 10,
                                "Tahta yanıt vermedi."},
                    FailureCase{"no_answer", sim::FilePlan{.at_begin = Begin::silent}, 10, "Tahta yanıt vermedi.",
                                false, false, kShortAcceptWait},
                    FailureCase{"never_saved", sim::FilePlan{.report_saved = false}, 10,
                                "Tahta dosyayı kaydettiğini bildirmedi.", true, true, kShortSavedWait},
                    // A late report of an earlier transfer is no proof that this file was saved.
                    FailureCase{"only_another_transfers_saved_report",
                                sim::FilePlan{.report_saved = false, .stale_saved_first = true}, 10,
                                "Tahta dosyayı kaydettiğini bildirmedi.", true, true, kShortSavedWait}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the last failure case: here the right report follows the stale one, so the
// worker has to skip the first and go on waiting.
TEST_F(FileTransfers, ASavedReportOfAnotherTransferIsPassedOver) {
  live.board->live().set_file_plan({.stale_saved_first = true});
  start();
  dosya::enqueue_file(*sender, make_file("not.txt", "abc"));
  EXPECT_EQ(finished().at(0).status.kind, TransferStatus::Done);
}

TEST_F(FileTransfers, ARejectionSeenAfterAChunkStopsBeforeTheNext) {
  // Sent straight through send_file: the rejection is put on the reply
  // channel right after the first chunk, as the reader would.
  auto replies = baglanti::open_file_reply_channel(*live.link);
  auto path = make_file("iki-parça.bin", random_text(3 * 65536));
  auto result = dosya::send_file(*live.link, replies, 42, path, [&](std::uint64_t sent) {
    // The callback gets the running total after each chunk. Acting only at 65536 puts exactly one
    // rejection on the channel, between the first chunk and the second.
    if (sent != 65536) return;
    // The link's reply sender is shared with the thread that reads from the board, so it is used
    // only under its lock.
    std::lock_guard guard(live.link->file_reply_lock);
    live.link->file_reply_sender->send({42, secure::MSG_FILE_REJECTED, 3});
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Tahtaya yazılamadı (disk dolu olabilir).");
  // Everything the PC sent is in once a later message has arrived.
  ASSERT_TRUE(baglanti::send_message(*live.link, secure::MSG_PING, {}));
  ASSERT_TRUE(eventually([&] {
    auto got = live.board->received();
    return !got.empty() && got.back().kind == secure::MSG_PING;
  }));
  auto files = live.board->live().received_files();
  ASSERT_EQ(files.size(), 1u);
  // The file holds three chunks. One arrived and no end message followed, so the reply channel was
  // looked at before the second went out.
  EXPECT_EQ(files[0].chunk_sizes, std::vector<std::size_t>{65536});
  EXPECT_FALSE(files[0].ended);
}

// ---- the queue ----

TEST_F(FileTransfers, PathsThatCannotBeSentFailInTurkishAndTheNextJobGetsTheNextId) {
  start();
  std::filesystem::create_directories(dir.path() / "klasör");
  auto pipe = dir.path() / "boru";
  // Opening a pipe for reading normally blocks until a writer appears, which would hold up the
  // worker and every job behind it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string not_a_file = "Bu bir dosya değil (aygıt ya da adlandırılmış boru); gönderilemez.";
  const std::vector<std::pair<std::filesystem::path, std::string>> refused = {
      {dir.path() / "yok.txt", "Dosya açılamadı: dosya bulunamadı"},
      {dir.path() / "var.txt" / "alt.txt", "Dosya açılamadı: dosyanın yolu geçersiz"},
      {dir.path() / "klasör", "Klasör gönderilemez."},
      {pipe, not_a_file},  // a named pipe without a writer holds nothing up either
      {"/dev/null", not_a_file},
  };
  make_file("var.txt", "merhaba");
  for (const auto& [path, text] : refused) dosya::enqueue_file(*sender, path);
  dosya::enqueue_file(*sender, dir.path() / "var.txt");
  auto list = finished();
  ASSERT_EQ(list.size(), refused.size() + 1);
  // The size of a missing file cannot be read, so its entry shows 0.
  EXPECT_EQ(list[0].total, 0u);
  EXPECT_EQ(list[2].name, "klasör");
  for (std::size_t i = 0; i < refused.size(); ++i)
    EXPECT_EQ(list[i].status, (TransferStatus{TransferStatus::Failed, refused[i].second})) << refused[i].first;
  EXPECT_EQ(list.back().status.kind, TransferStatus::Done);
  // Nothing of the refused paths reached the board, not even an announcement.
  auto files = live.board->live().received_files();
  ASSERT_EQ(files.size(), 1u);
  // Refused jobs use up an id although the board never hears of them. Five paths take 1 to 5, so
  // the only file that arrives carries 6.
  EXPECT_EQ(files[0].id, refused.size() + 1);
}

TEST_F(FileTransfers, AnAcceptanceThatCameAfterTheTimeOutIsNotTakenForTheNextFile) {
  live.board->live().set_file_plan({.at_begin = Begin::silent});
  start(kShortAcceptWait);
  dosya::enqueue_file(*sender, make_file("ilk.txt", "1"));
  // The silent board lets the 200 ms run out, so the first transfer is over before its acceptance
  // is sent below.
  ASSERT_EQ(finished().at(0).status, (TransferStatus{TransferStatus::Failed, "Tahta yanıt vermedi."}));

  // The board accepts the first file only now, after the PC gave up on it.
  ASSERT_TRUE(live.board->live().send(secure::MSG_FILE_ACCEPTED, secure::Bytes{1, 0, 0, 0}));
  // Serves as a marker: it travels behind the acceptance, so once its event shows up the
  // acceptance has been handled too.
  ASSERT_TRUE(live.board->live().send(secure::MSG_TIMER_NOTICE, secure::Bytes{0xee}));
  ASSERT_TRUE(eventually([&] {
    for (const auto& event : baglanti::take_events(*live.link))
      if (event == baglanti::BoardEvent(baglanti::TimerNotice{0xee})) return true;
    return false;
  }));  // dispatched in order: the late acceptance is queued for the worker

  // Back to a board that answers normally, before the second file is queued.
  live.board->live().set_file_plan({});
  dosya::enqueue_file(*sender, make_file("ikinci.txt", "2"));
  auto list = finished();
  ASSERT_EQ(list.size(), 2u);
  // An acceptance with a foreign id fails a transfer at once, so the leftover for id 1 would end
  // this one if it were taken as the answer to id 2.
  EXPECT_EQ(list[1].status.kind, TransferStatus::Done);
  auto files = live.board->live().received_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].id, 2u);
  EXPECT_TRUE(files[1].ended);
}

TEST_F(FileTransfers, FilesQueuedTogetherShowAtOnceAndGoOneAfterTheOther) {
  start();
  for (auto name : {"a.txt", "b.txt", "c.txt"}) dosya::enqueue_file(*sender, make_file(name, random_text(200000)));
  // Taken straight after queuing, without waiting for the worker. All three entries with names and
  // sizes must be there, so enqueue_file adds them itself.
  auto queued = dosya::transfers_snapshot(*sender);
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[2].name, "c.txt");
  EXPECT_EQ(queued[2].total, 200000u);
  for (const auto& entry : finished()) EXPECT_EQ(entry.status.kind, TransferStatus::Done);
  auto files = live.board->live().received_files();
  ASSERT_EQ(files.size(), 3u);
  // Ids and names must rise together, 1 with a.txt up to 3 with c.txt, which shows that the
  // queue's order is kept.
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(files[i].id, i + 1);
    EXPECT_EQ(files[i].name, std::string(1, static_cast<char>('a' + i)) + ".txt");
    EXPECT_TRUE(files[i].ended);
  }
}

TEST_F(FileTransfers, DroppingTheSenderStillSendsWhatWasQueuedThenEndsTheWorker) {
  start();
  dosya::enqueue_file(*sender, make_file("bir.txt", "1"));
  dosya::enqueue_file(*sender, make_file("iki.txt", "2"));
  // This copy keeps the list alive after the sender is gone, so the results can still be read.
  auto transfers = sender->transfers;
  sender.reset();
  // A count of 1 means that only the test's copy is left: the worker has let go of its own, which
  // it does when it ends.
  ASSERT_TRUE(eventually([&] { return transfers.use_count() == 1; }));
  // The entries are read directly here and not through transfers_snapshot, so the lock has to be
  // taken by hand.
  std::lock_guard guard(transfers->lock);
  ASSERT_EQ(transfers->entries.size(), 2u);
  for (const auto& entry : transfers->entries) EXPECT_EQ(entry.status.kind, TransferStatus::Done);
}

// Closes the link from the worker's own repaint, once the first chunk is out.
TEST_F(FileTransfers, DisconnectWhileSendingFailsTheTransferAndTheQueuedJobsThenTheWorkerEnds) {
  // The callback has to be passed in before the sender and its list exist, so it gets a shared
  // slot that is filled afterwards. Until then it finds null and does nothing.
  auto watched = std::make_shared<std::atomic<dosya::TransferList*>>(nullptr);
  auto closed = std::make_shared<std::atomic<bool>>(false);
  auto link = live.link;
  sender = dosya::start_file_sender(live.link, [watched, closed, link] {
    auto* list = watched->load();
    if (!list || closed->load()) return;
    {
      // The lock covers only the look at the list and is released before close_link, so the link
      // is not closed while others wait for the list.
      std::lock_guard guard(list->lock);
      if (list->entries.empty() || list->entries[0].sent == 0) return;
    }
    // Set before closing, so a repaint that follows from the disconnect does not close the link
    // again.
    closed->store(true);
    baglanti::close_link(*link);
  });
  // Stored before the first file is queued, so the callback can see the list when the first chunk
  // is reported.
  watched->store(sender->transfers.get());
  // Ten chunks, so nine are still to come when the link closes.
  dosya::enqueue_file(*sender, make_file("ilk.bin", random_text(10 * 65536)));
  dosya::enqueue_file(*sender, make_file("ikinci.bin", "x"));
  auto list = finished();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].status, (TransferStatus{TransferStatus::Failed, "Bağlantı koptu."}));
  // The callback runs on the worker's own thread between two chunks, so the count stops at exactly
  // one chunk.
  EXPECT_EQ(list[0].sent, 65536u);
  // The waiting job must fail as well; left as Queued it would keep finished() from ever meeting
  // its condition.
  EXPECT_EQ(list[1].status, (TransferStatus{TransferStatus::Failed, "Bağlantı koptu."}));

  // Besides allowing the count below, this copy keeps the list alive while the callback still
  // holds a plain pointer to it.
  auto transfers = sender->transfers;
  link.reset();
  sender.reset();  // closes the job channel
  // The worker has to end after a broken link too, once its job channel is closed.
  EXPECT_TRUE(eventually([&] { return transfers.use_count() == 1; }));
}

// ---- the name the board is told ----

struct NameCase {
  const char* name;
  std::string last_component;  // raw bytes, as the file system has them
  std::string want;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// UTF-16 units of valid UTF-8.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) units += (c & 0xc0) != 0x80 ? ((c & 0xf8) == 0xf0 ? 2 : 1) : 0;
  return units;
}

class BoardFileName : public testing::TestWithParam<NameCase> {};

TEST_P(BoardFileName, IsOneAWindowsBoardCanStore) {
  const auto& c = GetParam();
  std::string got = dosya::board_file_name(c.last_component);
  EXPECT_EQ(got, c.want);
  EXPECT_TRUE(text::is_valid_utf8(got));
  EXPECT_LE(utf16_units(got), dosya::BOARD_FILE_NAME_UNITS);
}

INSTANTIATE_TEST_SUITE_P(
    Names, BoardFileName,
    testing::Values(
        NameCase{"plain_turkish_name_unchanged", "Ödev 3 (şiir).pdf", "Ödev 3 (şiir).pdf"},
        NameCase{"colon_and_question_mark", "Ders 3: Kesirler?.pdf", "Ders 3_ Kesirler_.pdf"},
        NameCase{"backslashes_of_a_path", "..\\..\\x.bat", ".._.._x.bat"},
        NameCase{"every_forbidden_character", "a<b>c|d\"e*f/g.txt", "a_b_c_d_e_f_g.txt"},
        NameCase{"control_characters", std::string("a\tb\x01" "c\x7f\u0085.txt"), "a_b_c__.txt"},
        NameCase{"right_to_left_override_dropped", "resim\u202Egpj.exe", "resimgpj.exe"},
        NameCase{"every_direction_control_dropped", "\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069.txt",
                 "abcdefg.txt"},
        NameCase{"trailing_dots_and_spaces", " boşluk. ", " boşluk"},
        NameCase{"trailing_dot_behind_a_direction_control", "not.\u202E", "not"},
        NameCase{"device_name", "CON", "_CON"},
        NameCase{"device_name_with_an_extension", "con.txt", "_con.txt"},
        NameCase{"device_name_with_two_extensions", "Lpt9.tar.gz", "_Lpt9.tar.gz"},
        NameCase{"device_name_before_a_space", "NUL .txt", "_NUL .txt"},
        NameCase{"device_name_with_a_superscript", "COM\u00B2.log", "_COM\u00B2.log"},
        NameCase{"device_name_left_by_the_trim", "aux. . ", "_aux"},
        NameCase{"longer_than_a_device_name", "CONSOLE.txt", "CONSOLE.txt"},
        NameCase{"two_digit_port_is_no_device", "COM10.txt", "COM10.txt"},
        NameCase{"invalid_utf8_byte_escaped", "\xc3" "dev\xff.pdf", "%C3dev%FF.pdf"},
        NameCase{"only_dots_and_spaces", ". . ..", "dosya"},
        NameCase{"dot_dot", "..", "dosya"},
        NameCase{"empty", "", "dosya"},
        NameCase{"long_name_keeps_its_extension", repeated("ş", 300) + ".pdf", repeated("ş", 251) + ".pdf"},
        NameCase{"long_name_never_splits_a_pair", repeated("😀", 200) + ".pdf", repeated("😀", 125) + ".pdf"},
        NameCase{"long_name_without_extension", repeated("a", 300), repeated("a", 255)},
        NameCase{"extension_too_long_to_keep", "a." + repeated("b", 300), "a." + repeated("b", 253)},
        NameCase{"cut_that_ends_in_a_space", repeated("a", 254) + " b", repeated("a", 254)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardFileNameOfBadBytes, TwoNamesThatAreNotUtf8StayApart) {
  std::string a = dosya::board_file_name("\xfe.txt"), b = dosya::board_file_name("\xff.txt");
  EXPECT_NE(a, b);
  EXPECT_TRUE(text::is_valid_utf8(a));
  EXPECT_TRUE(text::is_valid_utf8(b));
}

TEST_F(FileTransfers, TheBoardIsToldAStorableNameAndTheListKeepsTheTeachersOwn) {
  start();
  dosya::enqueue_file(*sender, make_file("Ders 3: Kesirler?.pdf", "kesir"));
  auto list = finished();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].status.kind, TransferStatus::Done);
  EXPECT_EQ(list[0].name, "Ders 3: Kesirler?.pdf");
  auto files = live.board->live().received_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "Ders 3_ Kesirler_.pdf");
  EXPECT_EQ(testing_support::read_file(board_folder() / "Ders 3_ Kesirler_.pdf"), "kesir");
}

// Reason 0 has no text of its own and gets the general one; 2 stands for the reasons with a text
// of their own.
TEST(FileRejectionText, NamesTheReason) {
  EXPECT_EQ(dosya::file_rejection_text(0), "Tahta dosyayı kabul etmedi.");
  EXPECT_EQ(dosya::file_rejection_text(2), "Bu tür dosya tahtaya gönderilemez (program dosyaları).");
}

}  // namespace
