#include "ekran/capture.h"

#include <gtest/gtest.h>

#include <deque>

#include "ekran/capture_internal.h"
#include "log.h"
#include "platform/capture.h"
#include "platform/video_encoder.h"
#include "support/test_video_backend.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the blending table. The whole buffer is compared with want, so a case also proves
// which pixels stay untouched. The name becomes part of the test's name and may hold only letters,
// digits and underscores.
struct BlendCase {
  const char* name;
  PointerState pointer;
  std::int32_t origin_x, origin_y;
  Bytes screen;  // 4 x 1 pixels
  Bytes want;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of a dump of its bytes.
void PrintTo(const BlendCase& c, std::ostream* os) {
  *os << c.name;
}
class BlendCursor : public testing::TestWithParam<BlendCase> {};

TEST_P(BlendCursor, Draws) {
  const auto& c = GetParam();
  // blend_cursor draws in place, so it works on a copy and the shared case stays as it was.
  Bytes buffer = c.screen;
  blend_cursor(buffer, 4, 1, c.pointer, c.origin_x, c.origin_y);
  EXPECT_EQ(buffer, c.want);
}

// Builds a visible shape one row high with four bytes a pixel, hence a pitch of width * 4. The
// shape bytes are passed as given, so a case can supply fewer than the pitch promises.
PointerState colour(std::uint32_t type, std::uint32_t width, Bytes shape, std::int32_t x = 0, std::int32_t y = 0) {
  return {std::move(shape), {type, width, 1, width * 4, 0, 0}, x, y, true};
}

// Rows of one byte each: AND masks first, then XOR masks.
PointerState monochrome(std::uint8_t and_bits, std::uint8_t xor_bits) {
  // The height of 2 counts both masks, so the pointer drawn is only one row high. The highest bit
  // is the leftmost column: 0x30 gives the AND bits 0, 0, 1, 1 and 0x50 the XOR bits 0, 1, 0, 1.
  return {{and_bits, xor_bits}, {POINTER_SHAPE_MONOCHROME, 4, 2, 1, 0, 0}, 0, 0, true};
}

// The fourth byte is 9, a value no shape below carries, so a blend that wrote to it would show up.
const Bytes grey = {200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9};

// In the masked colour case a nonzero fourth byte XORs the screen (200 ^ 0xff = 55) and a zero one
// replaces it. Positions are relative to the origin: x 13 with origin 10 lands in column 3, and
// the shape's second pixel falls off the edge. At x -2 only the third pixel is left, in column 0.
// A pixel whose four bytes are not all there is skipped, while the complete one before it is still
// drawn. An unknown type, or a monochrome shape too low to hold both masks, leaves the screen as
// it was.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BlendCursor,
    testing::Values(
        // (100 x 128 + 200 x 127) / 255 = 149; the fourth byte stays.
        BlendCase{"colour_alpha_128",
                  colour(POINTER_SHAPE_COLOR, 1, {100, 100, 100, 128}),
                  0, 0, grey,
                  {149, 149, 149, 9, 200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9}},
        BlendCase{"colour_opaque_and_clear",
                  colour(POINTER_SHAPE_COLOR, 2, {1, 2, 3, 255, 1, 2, 3, 0}),
                  0, 0, grey,
                  {1, 2, 3, 9, 200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9}},
        BlendCase{"masked_colour_xor_and_replace",
                  colour(POINTER_SHAPE_MASKED_COLOR, 2, {0xff, 0x0f, 0, 1, 7, 8, 9, 0}),
                  0, 0, grey,
                  {200 ^ 0xff, 200 ^ 0x0f, 200, 9, 7, 8, 9, 9, 200, 200, 200, 9, 200, 200, 200, 9}},
        // Columns: AND 0 XOR 0 black, AND 0 XOR 1 white, AND 1 XOR 0 unchanged, AND 1 XOR 1 inverted.
        BlendCase{"monochrome_i_beam",
                  monochrome(0x30, 0x50),
                  0, 0, grey,
                  {0, 0, 0, 9, 255, 255, 255, 9, 200, 200, 200, 9, 55, 55, 55, 9}},
        BlendCase{"half_off_the_left_edge",
                  colour(POINTER_SHAPE_COLOR, 3, {1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255}, -2, 0),
                  0, 0, grey,
                  {3, 3, 3, 9, 200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9}},
        BlendCase{"past_the_right_edge_of_a_buffer_with_an_origin",
                  colour(POINTER_SHAPE_COLOR, 2, {1, 1, 1, 255, 2, 2, 2, 255}, 13, 5),
                  10, 5, grey,
                  {200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9, 1, 1, 1, 9}},
        BlendCase{"wholly_outside",
                  colour(POINTER_SHAPE_COLOR, 1, {1, 1, 1, 255}, 0, 1),
                  0, 0, grey, grey},
        BlendCase{"pixel_beyond_the_shape_bytes",
                  colour(POINTER_SHAPE_COLOR, 2, {1, 1, 1, 255, 2, 2}),
                  0, 0, grey,
                  {1, 1, 1, 9, 200, 200, 200, 9, 200, 200, 200, 9, 200, 200, 200, 9}},
        BlendCase{"unknown_type", colour(3, 1, {1, 1, 1, 255}), 0, 0, grey, grey},
        BlendCase{"monochrome_of_one_row",
                  {{0, 0}, {POINTER_SHAPE_MONOCHROME, 4, 1, 1, 0, 0}, 0, 0, true},
                  0, 0, grey, grey}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(OrderMonitors, PutsThePrimaryFirstAndNamesInThatOrder) {
  auto got = order_monitors(
      {{0, 0, 1920, 0, 1280, 1024, "B"}, {0, 1, -100, 50, 800, 600, "C"}, {1, 0, 0, 0, 1920, 1080, "A"}});
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "Ekran 1");
  EXPECT_TRUE(got[0].primary);
  EXPECT_EQ(got[0].adapter, 1u);
  EXPECT_EQ(got[0].id, "A") << "each keeps the system's name, by which it is found again";
  EXPECT_EQ(got[1].id, "B");
  EXPECT_EQ(got[1].name, "Ekran 2");
  EXPECT_EQ(got[1].left, 1920);
  EXPECT_EQ(got[2].name, "Ekran 3");
  EXPECT_EQ(got[2].output, 1u);
  EXPECT_FALSE(got[2].primary);
  EXPECT_EQ(got[2].width, 800);
}

// A 4 x 2 monitor whose acquires and reads follow a script.
struct ScriptedDuplication final : platform::ScreenDuplication {
  // Both queues are consumed from the front with no check for emptiness, and front() on an empty
  // deque is undefined. A test must queue one acquire for each acquire_frame and one read for each
  // picture it expects to be fetched.
  std::deque<std::expected<platform::DuplicationFrame, platform::DuplicationError>> acquires;
  std::deque<std::expected<Bytes, std::string>> reads;
  std::uint32_t width() const override { return 4; }
  std::uint32_t height() const override { return 2; }
  std::expected<platform::DuplicationFrame, platform::DuplicationError> acquire_next_frame(
      std::chrono::milliseconds) override {
    auto next = acquires.front();
    acquires.pop_front();
    return next;
  }
  std::expected<platform::ScreenImage, std::string> read_image() override {
    auto next = reads.front();
    reads.pop_front();
    // A failed read uses up its script entry but leaves the bytes of the last good one in place.
    if (!next) return std::unexpected(next.error());
    picture = *next;
    // The image only points into picture, so it holds good until the next successful read. The
    // pitch of 16 is 4 pixels of 4 bytes.
    return platform::ScreenImage{picture.data(), 16};
  }
  Bytes picture;
};

// Fills the 4 x 2 monitor. The arguments are red, green, blue, but the bytes are stored as blue,
// green, red and a zero.
Bytes solid(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.insert(out.end(), {b, g, r, 0});
  return out;
}

Bytes luma_of(DesktopCapture& capture) {
  // I420 needs 8 luma bytes for 4 x 2 pixels and 2 for each of the two chroma planes, 12 in all.
  // Only the luma is returned. The call may take an entry from the read script.
  Bytes i420(12);
  read_frame_cpu(capture, i420, 4, 2);
  return Bytes(i420.begin(), i420.begin() + 8);
}

class CaptureWithScript : public testing::Test {
 protected:
  CaptureWithScript() {
    auto owned = std::make_unique<ScriptedDuplication>();
    // The raw pointer is taken before ownership moves into the capture. It lets a test extend the
    // script later and is valid as long as the capture keeps this duplication.
    script = owned.get();
    capture = capture_from(std::move(owned));
  }
  platform::DuplicationFrame image_changed() {
    platform::DuplicationFrame f;
    f.image_changed = true;
    return f;
  }
  ScriptedDuplication* script;
  DesktopCapture capture;
};

TEST_F(CaptureWithScript, GivesBlackBeforeTheFirstPicture) {
  // No read is scripted, so black has to come without asking the duplication for an image. Black
  // is luma 16 with both chroma planes at 128; the planes start at bytes 8 and 10.
  EXPECT_EQ(luma_of(capture), Bytes(8, 16));
  Bytes i420(12);
  read_frame_cpu(capture, i420, 4, 2);
  EXPECT_EQ(i420[8], 128);
  EXPECT_EQ(i420[10], 128);
}

TEST_F(CaptureWithScript, TellsTheOutcomesOfAnAcquire) {
  // A frame with nothing changed counts as a success that is not new. A lost access has its own
  // type, so a caller can reopen, while other failures become a message that carries the
  // platform's text.
  script->acquires.push_back(platform::DuplicationFrame{});
  script->acquires.push_back(std::unexpected(platform::DuplicationError{platform::DuplicationErrorKind::access_lost, "x"}));
  script->acquires.push_back(std::unexpected(platform::DuplicationError{platform::DuplicationErrorKind::failed, "kırık"}));
  script->acquires.push_back(image_changed());
  auto timeout = acquire_frame(capture, 10);
  ASSERT_TRUE(std::holds_alternative<Frame>(timeout));
  EXPECT_FALSE(std::get<Frame>(timeout).is_new);
  EXPECT_TRUE(std::holds_alternative<AccessLost>(acquire_frame(capture, 10)));
  auto failed = acquire_frame(capture, 10);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_EQ(std::get<std::string>(failed), "ekran yakalanamadı: kırık");
  // The log is captured only around the acquire that brings the first picture, the one that
  // reports size and format. No read is scripted here, so acquire_frame must get by without
  // fetching the image.
  logging::ScopedCapture log;
  auto fresh = acquire_frame(capture, 10);
  ASSERT_TRUE(std::holds_alternative<Frame>(fresh));
  EXPECT_TRUE(std::get<Frame>(fresh).is_new);
  EXPECT_TRUE(log.contains("Masaüstü dokusu: 4x2, biçim BGRA8"));
}

TEST_F(CaptureWithScript, ReadsOnlyChangedPicturesAndKeepsThePreviousOneOnAFailure) {
  script->acquires = {image_changed(), platform::DuplicationFrame{}, image_changed()};
  script->reads = {solid(255, 255, 255), std::unexpected(std::string("okuma hatası"))};
  acquire_frame(capture, 0);
  EXPECT_EQ(luma_of(capture), Bytes(8, 235));
  acquire_frame(capture, 0);
  EXPECT_EQ(luma_of(capture), Bytes(8, 235));  // unchanged: no read asked for
  acquire_frame(capture, 0);
  Bytes i420(12);
  EXPECT_EQ(read_frame_cpu(capture, i420, 4, 2), std::unexpected(std::string("okuma hatası")));
  EXPECT_EQ(Bytes(i420.begin(), i420.begin() + 8), Bytes(8, 235));
  EXPECT_TRUE(script->reads.empty());
  // The picture is still unread: the next call asks for it again.
  script->reads = {solid(0, 0, 0)};
  EXPECT_EQ(luma_of(capture), Bytes(8, 16));
}

TEST_F(CaptureWithScript, DrawsTheVisiblePointerIntoTheFrame) {
  platform::DuplicationFrame with_pointer = image_changed();
  with_pointer.pointer_changed = true;
  with_pointer.pointer_visible = true;
  with_pointer.pointer_x = 3;  // 2 x 2, half off the right and bottom edges
  with_pointer.pointer_y = 1;
  // Sixteen bytes of 255 make an opaque white 2 x 2 shape with a pitch of 8. Only its top left
  // pixel is on the monitor, at column 3 of row 1, which is luma index 1 * 4 + 3 = 7.
  with_pointer.shape = platform::PointerShape{platform::PointerShapeType::color, 2, 2, 8, 0, 0, Bytes(16, 255)};
  platform::DuplicationFrame hidden;
  hidden.pointer_changed = true;
  hidden.pointer_visible = false;
  script->acquires = {with_pointer, hidden};
  // One read serves both frames. Hiding the pointer makes the second frame new without changing
  // the image, so the stored picture is used again, now with nothing drawn over it.
  script->reads = {solid(0, 0, 0)};

  auto got = acquire_frame(capture, 0);
  EXPECT_TRUE(std::get<Frame>(got).is_new);
  EXPECT_EQ(capture.pointer.info.type, POINTER_SHAPE_COLOR);
  EXPECT_EQ(luma_of(capture), (Bytes{16, 16, 16, 16, 16, 16, 16, 235}));
  EXPECT_EQ(current_picture(capture), solid(0, 0, 0));  // the picture itself keeps no pointer
  EXPECT_TRUE(std::get<Frame>(acquire_frame(capture, 0)).is_new);
  EXPECT_EQ(luma_of(capture), Bytes(8, 16));
}

// The graphics-card path gets the same picture as the software one, on the
// capture's card, in one surface that every call refills.
TEST(CaptureForTheGraphicsCard, HandsOutThePictureWithThePointerDrawnIn) {
  testing_support::TestVideoBackend video(std::nullopt);
  auto owned = std::make_unique<ScriptedDuplication>();
  ScriptedDuplication* script = owned.get();
  DesktopCapture capture = capture_from(std::move(owned), *video.open_device(0));
  EXPECT_TRUE(capture.video_support);
  // Before the first picture this path reports an error, where the software path gives black.
  auto early = frame_texture_with_cursor(capture);
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "henüz ekran görüntüsü yok");

  platform::DuplicationFrame first;
  first.image_changed = true;
  first.pointer_changed = true;
  first.pointer_visible = true;
  first.pointer_x = 3;  // 2 x 2, half off the right and bottom edges
  first.pointer_y = 1;
  first.shape = platform::PointerShape{platform::PointerShapeType::color, 2, 2, 8, 0, 0, Bytes(16, 255)};
  platform::DuplicationFrame moved;
  moved.image_changed = true;
  script->acquires = {first, moved};
  script->reads = {solid(10, 20, 30), std::unexpected(std::string("okuma hatası"))};
  acquire_frame(capture, 0);
  auto texture = frame_texture_with_cursor(capture);
  ASSERT_TRUE(texture.has_value()) << texture.error();
  EXPECT_EQ((*texture)->desc().format, platform::PixelFormat::bgra);
  EXPECT_EQ((*texture)->desc().width, 4u);
  Bytes want = solid(10, 20, 30);
  // Pixel 7 starts at byte 28. Three bytes are filled because the blend leaves the fourth at 0.
  std::fill_n(want.begin() + 7 * 4, 3, 255);  // the pointer's one pixel on the monitor
  EXPECT_EQ(testing_support::surface_bytes(**texture), want);
  EXPECT_EQ(current_picture(capture), solid(10, 20, 30));  // the picture itself keeps no pointer
  // Asking again without a new acquire gives the same surface. It must not read either, since the
  // next scripted read is the failure meant for the step below.
  EXPECT_EQ(*frame_texture_with_cursor(capture), *texture);

  acquire_frame(capture, 0);
  auto failed = frame_texture_with_cursor(capture);
  ASSERT_FALSE(failed.has_value());
  // Unlike the software path, a failed read is returned to the caller here instead of the previous
  // picture.
  EXPECT_EQ(failed.error(), "ekran kopyalanamadı: okuma hatası");
}

TEST(CaptureForTheGraphicsCard, WithoutAVideoDeviceIsACardError) {
  auto owned = std::make_unique<ScriptedDuplication>();
  platform::DuplicationFrame changed;
  changed.image_changed = true;
  owned->acquires = {changed};
  owned->reads = {solid(0, 0, 0)};
  // Made without a video device, the capture still acquires frames. A picture is scripted so that
  // the error is about the card and not about a missing picture.
  DesktopCapture capture = capture_from(std::move(owned));
  EXPECT_FALSE(capture.video_support);
  acquire_frame(capture, 0);
  auto texture = frame_texture_with_cursor(capture);
  ASSERT_FALSE(texture.has_value());
  EXPECT_EQ(texture.error(), "ekran kartı: video aygıtı yok");
}

}  // namespace
