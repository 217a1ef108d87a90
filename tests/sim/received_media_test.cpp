// The simulated board keeps in its state folder what a live link sends it.
#include "received_media.h"

#include <gtest/gtest.h>

#include "board.h"
#include "secure/messages.h"
#include "support/eventually.h"
#include "support/live_board.h"
#include "support/temp_dir.h"

namespace {

using secure::Bytes;
using testing_support::eventually;
using testing_support::read_file;

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Puts nine bytes before the stream: a byte 3, then the time in eight bytes, lowest first. The
// record test counts on this when it rewrites byte 1 and looks for the stream from byte 9 on.
Bytes video_packet(const Bytes& annex_b) {
  Bytes payload{3, 1, 0, 0, 0, 0, 0, 0, 0};  // key, 1 µs
  payload.insert(payload.end(), annex_b.begin(), annex_b.end());
  return payload;
}

// Lays out a sound message: the rate, a channel count of 2, then 16-bit samples, so one sample
// frame is 2 × 2 = 4 bytes.
Bytes audio(std::uint32_t rate, const Bytes& samples) {
  Bytes payload;
  secure::put_u32(payload, rate);
  payload.push_back(2);
  payload.insert(payload.end(), samples.begin(), samples.end());
  return payload;
}

// A file message: the transfer id, then `rest`.
Bytes for_transfer(std::uint32_t id, const std::string& rest) {
  Bytes payload;
  secure::put_u32(payload, id);
  payload.insert(payload.end(), rest.begin(), rest.end());
  return payload;
}

// Numbers stand lowest byte first: 48,000 is 0xbb80, and 48,000 × 2 channels × 2 bytes = 192,000
// is 0x2ee00.
TEST(WavHeader, DescribesSixteenBitPcm) {
  const Bytes want = {'R', 'I', 'F', 'F', 0x2c, 0x00, 0x00, 0x00,  // 36 + 8 bytes after this field
                      'W', 'A', 'V', 'E', 'f',  'm',  't',  ' ',
                      16,  0,   0,   0,                           // fmt chunk length
                      1,   0,                                     // PCM
                      2,   0,                                     // channels
                      0x80, 0xbb, 0x00, 0x00,                     // 48,000 Hz
                      0x00, 0xee, 0x02, 0x00,                     // 192,000 bytes a second
                      4,   0,                                     // bytes a sample frame
                      16,  0,                                     // bits a sample
                      'd', 'a', 't', 'a', 8, 0, 0, 0};
  EXPECT_EQ(sim::wav_header(48000, 2, 8), want);
}

// Compares the files on disk while the link is still open, so the sizes in the sound headers must
// be right before any close.
TEST(BoardStateFolder, KeepsTheStreamTheSoundAndTheFiles) {
  testing_support::TempDir dir;
  sim::BoardConfig config;
  config.state_dir = dir.path();
  auto live = testing_support::connect_live_board(config, {});
  ASSERT_TRUE(live) << live.error();
  auto& link = *live->link;

  // Two Annex B pieces, each unit led by 0, 0, 0, 1. The stream file must hold them joined,
  // without the nine bytes that video_packet adds.
  const Bytes first{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65, 0x88}, second{0, 0, 0, 1, 0x41, 0x9a};
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_VIDEO_PACKET, video_packet(first)));
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_VIDEO_PACKET, video_packet(second)));
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_AUDIO, audio(48000, {1, 0, 2, 0, 3, 0, 4, 0})));
  // Five bytes are one whole frame and one byte over, so the data of the first sound file grows
  // from 8 to 12 bytes.
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_AUDIO, audio(48000, {5, 0, 6, 0, 7})));  // a cut frame
  // One header can state only one rate, so this sound is expected in a second file.
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_AUDIO, audio(44100, {9, 0, 9, 0})));
  Bytes begin;
  secure::put_u32(begin, 7);
  secure::put_u64(begin, 5);
  // The name holds a step upwards, a folder and a control character. Only its last part may
  // remain, with the control character as an underscore.
  const std::string name = "../klasör/not\x01.txt";
  // The length counts bytes, not letters: ö takes two in UTF-8.
  secure::put_u16(begin, static_cast<std::uint16_t>(name.size()));
  begin.insert(begin.end(), name.begin(), name.end());
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_FILE_BEGIN, begin));
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_FILE_DATA, for_transfer(7, "merha")));
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_FILE_END, for_transfer(7, "")));

  Bytes stream = first;
  stream.insert(stream.end(), second.begin(), second.end());
  auto sound = sim::wav_header(48000, 2, 12);
  sound.insert(sound.end(), {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0});  // the cut byte is left out
  auto other_sound = sim::wav_header(44100, 2, 4);
  other_sound.insert(other_sound.end(), {9, 0, 9, 0});
  auto kept = dir.path() / "dosyalar" / "not_.txt";
  EXPECT_TRUE(eventually([&] {
    return read_file(dir.path() / "goruntu.h264") == text_of(stream) && read_file(dir.path() / "ses.wav") == text_of(sound) &&
           read_file(dir.path() / "ses-2.wav") == text_of(other_sound) && read_file(kept) == "merha";
  }));
  EXPECT_EQ(read_file(dir.path() / "goruntu.h264"), text_of(stream));
  EXPECT_EQ(read_file(dir.path() / "ses.wav"), text_of(sound));
  EXPECT_EQ(read_file(dir.path() / "ses-2.wav"), text_of(other_sound));
  EXPECT_EQ(read_file(kept), "merha");

  // What the board records for the tests is unchanged.
  auto received = live->board->received();
  // All three sound messages are recorded, although they make two files and one ends in a cut
  // frame.
  EXPECT_EQ(std::count_if(received.begin(), received.end(), [](auto& m) { return m.kind == secure::MSG_AUDIO; }), 3);
  EXPECT_TRUE(testing_support::close_and_wait(live->link));
}

// A long lesson sends the board far more than it may keep in memory: the
// record keeps the newest of each kind, cut short where they are large, and
// counts everything.
TEST(BoardRecord, StaysBoundedAfterManyLargeMessagesAndCountsThemAll) {
  sim::BoardConfig config;
  // Each kind meets another limit: video packets are cut to 32 bytes and reach the count of 16,
  // while commands reach the 1 MiB first.
  config.record = {.messages_per_kind = 16, .bytes_per_kind = 1 << 20, .video_packet_bytes = 32};
  auto live = testing_support::connect_live_board(config, {});
  ASSERT_TRUE(live) << live.error();
  auto& link = *live->link;

  // 44 files more than are kept, so ids 1 to 44 must have dropped out by the end.
  constexpr int kPackets = 100, kCommands = 40, kFiles = static_cast<int>(sim::KEPT_FILES) + 44;
  Bytes packet = video_packet(Bytes(256 << 10, 0x41));
  for (int i = 0; i < kPackets; ++i) {
    packet[1] = static_cast<std::uint8_t>(i);  // the time's low byte tells them apart
    ASSERT_TRUE(baglanti::send_message(link, secure::MSG_VIDEO_PACKET, packet));
  }
  Bytes command(100000, 0);
  for (int i = 0; i < kCommands; ++i) {
    command[0] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(baglanti::send_message(link, secure::MSG_PRESENTATION, command));
  }
  for (int id = 1; id <= kFiles; ++id) {
    Bytes begin;
    secure::put_u32(begin, static_cast<std::uint32_t>(id));
    secure::put_u64(begin, 0);
    secure::put_u16(begin, 1);
    begin.push_back('a');
    ASSERT_TRUE(baglanti::send_message(link, secure::MSG_FILE_BEGIN, begin));
    ASSERT_TRUE(baglanti::send_message(link, secure::MSG_FILE_END, for_transfer(static_cast<std::uint32_t>(id), "")));
  }
  // Sent last, so that its count stands for the arrival of everything before it; without the wait
  // the checks below would race with the board.
  ASSERT_TRUE(baglanti::send_message(link, secure::MSG_BYE, {}));
  auto& board = *live->board;
  ASSERT_TRUE(eventually([&] { return board.received_count(secure::MSG_BYE).messages == 1; }));

  // The counts take the full 9 + 262,144 = 262,153 bytes of each packet, not the 32 that are kept.
  EXPECT_EQ(board.received_count(secure::MSG_VIDEO_PACKET),
            (sim::ReceivedCount{kPackets, std::uint64_t{kPackets} * packet.size()}));
  EXPECT_EQ(board.received_count(secure::MSG_PRESENTATION),
            (sim::ReceivedCount{kCommands, std::uint64_t{kCommands} * command.size()}));
  std::vector<secure::Message> packets, commands;
  std::size_t kept_bytes = 0;
  for (auto& m : board.received()) {
    kept_bytes += m.payload.size();
    if (m.kind == secure::MSG_VIDEO_PACKET) packets.push_back(m);
    if (m.kind == secure::MSG_PRESENTATION) commands.push_back(m);
  }
  ASSERT_EQ(packets.size(), 16u);
  // Of 32 kept bytes, 9 come before the stream and 23 belong to it. With 100 sent and 16 kept,
  // byte 1 runs from 84 to 99.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].payload.size(), 32u) << "cut to its start";
    EXPECT_EQ(Bytes(packets[i].payload.begin() + 9, packets[i].payload.end()), Bytes(23, 0x41));
    EXPECT_EQ(packets[i].payload[1], kPackets - 16 + i) << "the newest, in order";
  }
  // Ten commands are 1,000,000 bytes, under the limit of 1,048,576; an eleventh would pass it.
  ASSERT_EQ(commands.size(), 10u) << "as many as fit in 1 MiB";
  EXPECT_EQ(commands.back().payload[0], kCommands - 1);
  EXPECT_LT(kept_bytes, std::size_t{2} << 20);

  auto files = board.live().received_files();
  ASSERT_EQ(files.size(), sim::KEPT_FILES);
  // The oldest file kept has the id KEPT_FILES + 44 - KEPT_FILES + 1 = 45.
  EXPECT_EQ(files.front().id, static_cast<std::uint32_t>(kFiles) - sim::KEPT_FILES + 1);
  EXPECT_EQ(files.back().id, static_cast<std::uint32_t>(kFiles));
  EXPECT_TRUE(files.back().ended);
}

}  // namespace
