/*
 * Tests how the codec library is found, downloaded, checked, loaded and installed, without leaving
 * the machine. The fixture gives each test an empty home, a loopback server with the packed system
 * library, and a source record with that server's address and the library's digest. Tests bend one
 * of these, such as the server's reply, the digest or the files on disk, and then check the
 * returned path or error text, the files left behind and the requests the server saw. Failures of
 * server and disk are tables run by parameterised tests, and unpacking is also tested on its own.
 */
#include "codec.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <wels/codec_api.h>

#include <functional>
#include <sstream>
#include <thread>

#include "codec_internal.h"
#include "log.h"
#include "platform/process.h"
#include "support/codec_files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"
#include "unique_fd.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testing_support::bzip2;
using testing_support::HttpServer;
using testing_support::read_file;
using testing_support::write_file;

const std::string& library_bytes() { return testing_support::system_openh264(); }

std::vector<std::uint8_t> as_bytes(std::string_view text) { return {text.begin(), text.end()}; }

constexpr auto put = &testing_support::put_file;

// A home of its own with the local folder under it, a loopback server that
// hands out the packed system library, and a record that expects it.
class CodecProvisioning : public testing::Test {
 protected:
  // The body runs after the source is built, so the path served already has the file name from the
  // record. Tests that need another reply serve the same path again.
  CodecProvisioning()
      : local_env_("XDG_DATA_HOME", (home_.path() / "local").string()),
        source(testing_support::loopback_codec_source(server.base_address(),
                                                      testing_support::sha256_hex(library_bytes()))) {
    server.serve(path_on_server(), {HttpServer::Kind::answer, 200, bzip2(library_bytes())});
  }
  // This folder belongs to the test program and not to the temporary home, so a copy put there
  // would be found by later tests. The error code keeps a missing file from mattering.
  ~CodecProvisioning() override {
    std::error_code ignored;
    std::filesystem::remove(beside_program(), ignored);
  }

  std::string path_on_server() const { return "/" + source.file_name + ".bz2"; }
  std::filesystem::path local_copy() const { return home_.path() / "local" / "Velmira" / source.file_name; }
  std::filesystem::path beside_program() const {
    return platform::own_executable_path()->parent_path() / source.file_name;
  }
  std::filesystem::path in_home(const std::string& name) const { return home_.path() / name; }

 private:
  // Members are built in the order they are declared: the variable needs the folder's path, and
  // the source further down needs the server's address. Destruction runs backwards, so the
  // variable is restored before the folder goes.
  testing_support::TempDir home_;
  testing_support::ScopedEnv local_env_;

 protected:
  HttpServer server;
  CodecSource source;
};

TEST_F(CodecProvisioning, DownloadsIntoTheLocalFolderWithAPlainGet) {
  // The capture has to stand before the call, since the log lines checked below are written during
  // it.
  logging::ScopedCapture log(logging::Level::info);
  auto got = ensure_codec(source);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, local_copy());
  EXPECT_TRUE(read_file(local_copy()) == library_bytes());
  EXPECT_FALSE(std::filesystem::exists(codec_temporary_path(local_copy())));
  // Only the last extension is replaced: in process 42 "libopenh264-2.4.0-linux64.7.so" becomes
  // "libopenh264-2.4.0-linux64.7.42.indiriliyor". The number keeps two processes from writing the
  // same temporary file.
  EXPECT_EQ(codec_temporary_path(local_copy()).filename().string(),
            std::filesystem::path(source.file_name).stem().string() + "." +
                std::to_string(platform::current_process_id()) + ".indiriliyor");

  std::string address = source.base_address + source.file_name + ".bz2";
  EXPECT_TRUE(log.contains("INFO zerlavo_vedovizi::codec: Görüntü çözücü Cisco'dan indiriliyor: " + address))
      << log.joined();
  EXPECT_TRUE(log.contains("INFO zerlavo_vedovizi::codec: Görüntü çözücü hazır: " + local_copy().string()));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_THAT(requests[0], StartsWith("GET " + path_on_server() + " HTTP/1.1\r\n"));
  EXPECT_THAT(requests[0], testing::Not(HasSubstr("Accept-Encoding")));
  EXPECT_THAT(requests[0], testing::Not(HasSubstr("User-Agent")));
}

// Goes beyond loading: one grey picture is encoded and its stream decoded, which shows that the
// functions taken from the library really work together.
TEST_F(CodecProvisioning, TheDownloadedLibraryEncodesAndDecodes) {
  ASSERT_TRUE(ensure_codec(source).has_value());
  auto library = load_codec(source);
  ASSERT_TRUE(library.has_value()) << library.error();
  EXPECT_EQ(library->version().substr(0, 2), "2.");
  auto encoder = library->create_encoder();
  ASSERT_TRUE(encoder.has_value()) << encoder.error();
  auto decoder = library->create_decoder();
  ASSERT_TRUE(decoder.has_value()) << decoder.error();

  constexpr int width = 64, height = 48;
  SEncParamBase settings{};
  settings.iUsageType = SCREEN_CONTENT_REAL_TIME;
  settings.iPicWidth = width;
  settings.iPicHeight = height;
  settings.iTargetBitrate = 500'000;
  settings.iRCMode = RC_BITRATE_MODE;
  settings.fMaxFrameRate = 30;
  ASSERT_EQ((*encoder)->Initialize(&settings), 0);
  // I420 stores full-size luma and two quarter-size colour planes: 64 * 48 = 3072 bytes, then 768
  // and 768, together 4608. The value 0x80 in all three is a middle grey.
  std::vector<std::uint8_t> picture(width * height * 3 / 2, 0x80);
  SSourcePicture source_picture{};
  source_picture.iColorFormat = videoFormatI420;
  source_picture.iPicWidth = width;
  source_picture.iPicHeight = height;
  source_picture.iStride[0] = width;
  source_picture.iStride[1] = source_picture.iStride[2] = width / 2;
  source_picture.pData[0] = picture.data();
  source_picture.pData[1] = picture.data() + width * height;
  // The last plane starts after the luma and the first colour plane: 3072 * 5 / 4 = 3840.
  source_picture.pData[2] = picture.data() + width * height * 5 / 4;
  SFrameBSInfo encoded{};
  ASSERT_EQ((*encoder)->EncodeFrame(&source_picture, &encoded), 0);
  // A first frame has to be an IDR frame, as the new decoder below has no earlier picture to refer
  // to.
  EXPECT_EQ(encoded.eFrameType, videoFrameTypeIDR);
  std::vector<std::uint8_t> stream;
  for (int layer = 0; layer < encoded.iLayerNum; ++layer) {
    const SLayerBSInfo& info = encoded.sLayerInfo[layer];
    int size = 0;
    // A layer's units lie back to back in one buffer with no total given, so their lengths are
    // added up to know how much to copy.
    for (int nal = 0; nal < info.iNalCount; ++nal) size += info.pNalLengthInByte[nal];
    stream.insert(stream.end(), info.pBsBuf, info.pBsBuf + size);
  }
  ASSERT_FALSE(stream.empty());

  SDecodingParam decoding{};
  decoding.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_DEFAULT;
  ASSERT_EQ((*decoder)->Initialize(&decoding), 0);
  unsigned char* planes[3] = {};
  SBufferInfo decoded{};
  ASSERT_EQ((*decoder)->DecodeFrameNoDelay(stream.data(), static_cast<int>(stream.size()), planes, &decoded), 0);
  // Status 1 means that a picture came out of this very call. A return value of 0 alone does not
  // say that.
  ASSERT_EQ(decoded.iBufferStatus, 1);
  EXPECT_EQ(decoded.UsrData.sSystemBuffer.iWidth, width);
  EXPECT_EQ(decoded.UsrData.sSystemBuffer.iHeight, height);
}

// Each encoder (a resumed link makes a new one) loads the library again,
// its file then open under another descriptor number than the first time.
TEST_F(CodecProvisioning, LoadingAgainUnderAnotherDescriptorTakesTheLoadedLibrary) {
  ASSERT_TRUE(ensure_codec(source).has_value());
  auto first = load_codec(source);
  ASSERT_TRUE(first.has_value()) << first.error();
  // Counts the entries of the process's descriptor folder. The descriptor used for the listing is
  // counted too, but equally each time, so differences between two counts are right.
  auto descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  std::vector<UniqueFd> taken;  // the next open gets a higher number
  for (int i = 0; i < 3; ++i) taken.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const auto before = descriptors();
  for (int round = 0; round < 3; ++round) {
    auto again = load_codec(source);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->version(), first->version());
    // Holding one more descriptor after each round makes the next load open its file under yet
    // another number.
    taken.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  // The three added are the ones opened at the end of each round; a higher count would mean that
  // loading left a descriptor open.
  EXPECT_EQ(descriptors(), before + 3);
}

// What the server does and what the download must then say. An older file
// at the target stays as it was.
struct ServerCase {
  const char* name;
  std::function<HttpServer::Reply()> reply;  // made when the case runs
  std::string error_start;
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

using Kind = HttpServer::Kind;

// Temporary files of installers that died stay behind with their process's
// number; a download takes away those that are old, never one being written.
TEST_F(CodecProvisioning, ADownloadRemovesOnlyTheOldLeftoversOfOtherDownloads) {
  auto folder = in_home("kodlayici");
  auto target = folder / source.file_name;
  const std::string stem = std::filesystem::path(source.file_name).stem().string();
  // One minute past the limit, so that these files are clearly old whatever time the test itself
  // takes.
  auto old = std::filesystem::file_time_type::clock::now() - STALE_TEMPORARY_AGE - std::chrono::minutes(1);
  auto leftover = [&](const std::string& name, bool stale) {
    put(folder / name, "artık");
    // A file just written has the present time, so stale ones are set back by hand. The fresh
    // leftover has a proper download's name, and only its age keeps it.
    if (stale) std::filesystem::last_write_time(folder / name, old);
  };
  leftover(stem + ".indiriliyor", true);          // an older version's
  leftover(stem + ".4000001.indiriliyor", true);  // an installer that died
  leftover(stem + ".4000002.indiriliyor", false); // one writing now
  leftover(stem + ".yedek.indiriliyor", true);    // not a download's name
  ASSERT_TRUE(download_codec(target, source).has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / (stem + ".indiriliyor")));
  EXPECT_FALSE(std::filesystem::exists(folder / (stem + ".4000001.indiriliyor")));
  EXPECT_TRUE(std::filesystem::exists(folder / (stem + ".4000002.indiriliyor")));
  EXPECT_TRUE(std::filesystem::exists(folder / (stem + ".yedek.indiriliyor")));
  EXPECT_TRUE(read_file(target) == library_bytes());
}

// Each case is a test of its own, with a new home and a new server, so no reply or file carries
// over to the next.
class DownloadFailure : public CodecProvisioning, public testing::WithParamInterface<ServerCase> {};

TEST_P(DownloadFailure, LeavesTheTargetAlone) {
  auto reply = GetParam().reply();
  // With no answer coming, only the time limit ends the download; one second keeps this case
  // short.
  if (reply.kind == Kind::silent) source.overall_timeout = std::chrono::seconds(1);
  server.serve(path_on_server(), std::move(reply));
  auto target = in_home("kodlayici/" + source.file_name);
  // Stands for a copy installed earlier. Its text must survive, which shows that the target is not
  // opened for writing before the download has been verified.
  put(target, "eski");
  auto got = download_codec(target, source);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), StartsWith(GetParam().error_start));
  EXPECT_EQ(read_file(target), "eski");
  EXPECT_FALSE(std::filesystem::exists(codec_temporary_path(target)));
}

// The same good body for every kind of reply; the kind decides whether it is delivered whole or
// cut off.
HttpServer::Reply packed_library(Kind kind) { return {kind, 200, bzip2(library_bytes())}; }

// The expected texts follow the stage that failed: a status other than success, a body that cannot
// be unpacked, unpacked bytes with the wrong digest, a transfer that broke off, or no answer at
// all.
INSTANTIATE_TEST_SUITE_P(
    Server, DownloadFailure,
    testing::Values(
        ServerCase{"not_found", [] { return HttpServer::Reply{Kind::answer, 404, "yok"}; }, "Cisco sunucusu 404 döndü"},
        ServerCase{"server_error", [] { return HttpServer::Reply{Kind::answer, 503, ""}; }, "Cisco sunucusu 503 döndü"},
        ServerCase{"not_bzip2", [] { return HttpServer::Reply{Kind::answer, 200, "bu bzip2 değil"}; },
                   "indirilen dosya açılamadı"},
        ServerCase{"bzip2_cut_short",
                   [] {
                     auto reply = packed_library(Kind::answer);
                     // Leaves a genuine beginning, so the unpacker accepts the header and then
                     // runs out of input.
                     reply.body.resize(1000);
                     return reply;
                   },
                   "indirilen dosya açılamadı"},
        // A good stream padded past the cap: only the cut body is looked at.
        ServerCase{"longer_than_the_cap",
                   [] {
                     auto reply = packed_library(Kind::answer);
                     reply.body.resize(CODEC_DOWNLOAD_CAP + (1 << 20), 'x');
                     return reply;
                   },
                   "indirilen dosya açılamadı"},
        ServerCase{"other_bytes", [] { return HttpServer::Reply{Kind::answer, 200, bzip2("başka bir kitaplık")}; },
                   "indirilen dosya doğrulanamadı (özet tutmuyor)"},
        ServerCase{"closed_mid_body", [] { return packed_library(Kind::cut_body); }, "indirme yarıda kaldı: "},
        ServerCase{"never_answers", [] { return HttpServer::Reply{Kind::silent, 200, ""}; },
                   "internete bağlanılamadı"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused connection gives the same text as a server that never answers. ensure_codec passes the
// download's error on, and no file appears.
TEST_F(CodecProvisioning, ARefusedConnectionCannotReachTheInternet) {
  testing_support::RefusingPort refusing;
  source.base_address = refusing.base_address();
  auto got = ensure_codec(source);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "internete bağlanılamadı");
  EXPECT_FALSE(std::filesystem::exists(local_copy()));
}

TEST_F(CodecProvisioning, ABzip2BombFailsWithinTheCap) {
  // 256 MiB of zeros in a few hundred bytes.
  server.serve(path_on_server(), {Kind::answer, 200, testing_support::bzip2_of_zeros(256u << 20)});
  // The system reports the highest memory use so far, in KiB on Linux. It does not fall when
  // memory is freed, so even a short peak during the download shows up.
  auto peak_kib = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
  };
  // Taken after the reply was packed, so that making the bomb is not charged to the download.
  long before = peak_kib();
  auto got = download_codec(local_copy(), source);
  [[maybe_unused]] long grown_mib = (peak_kib() - before) / 1024;
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "indirilen dosya açılamadı");
#if !defined(__SANITIZE_THREAD__)  // its shadow memory grows with every byte used
  // The cap in MiB plus 16 for everything else. Unpacking all 256 MiB before looking at the size
  // would go beyond it.
  EXPECT_LT(grown_mib, static_cast<long>(CODEC_DOWNLOAD_CAP >> 20) + 16);
#endif
  EXPECT_FALSE(std::filesystem::exists(local_copy()));
}

// Places on disk that cannot take the file.
struct DiskCase {
  const char* name;
  std::function<void(const std::filesystem::path& target)> prepare;
  std::string error_start;
  // Whether the finished temporary file stays when only the last step, putting it in the target's
  // place, fails.
  bool temporary_left;
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class DiskFailure : public CodecProvisioning, public testing::WithParamInterface<DiskCase> {};

TEST_P(DiskFailure, SaysWhatCouldNotBeWritten) {
  // Two missing folders lie above the target, so a case can put a plain file where the upper one
  // belongs.
  auto target = in_home("yer/alt/" + source.file_name);
  GetParam().prepare(target);
  auto got = download_codec(target, source);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error(), StartsWith(GetParam().error_start));
  EXPECT_GT(got.error().size(), GetParam().error_start.size());  // the system's text follows
  // Asks for a regular file and not for mere existence, because one case puts a folder under the
  // temporary name and another puts one at the target.
  EXPECT_EQ(std::filesystem::is_regular_file(codec_temporary_path(target)), GetParam().temporary_left);
  EXPECT_FALSE(std::filesystem::is_regular_file(target));
}

// The cases stop the work at successive steps: making the folders, opening the temporary file, and
// replacing the target, which a file cannot do to a folder with something in it.
INSTANTIATE_TEST_SUITE_P(
    Disk, DiskFailure,
    testing::Values(
        DiskCase{"folder_is_a_file",
                 [](const auto& target) { put(target.parent_path().parent_path(), "dosya"); },
                 "klasör oluşturulamadı: ", false},
        DiskCase{"temporary_is_a_folder",
                 [](const auto& target) { std::filesystem::create_directories(codec_temporary_path(target)); },
                 "dosya yazılamadı: ", false},
        DiskCase{"target_is_a_full_folder",
                 [](const auto& target) { put(target / "icinde", "x"); },
                 "dosya yazılamadı: ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both places hold a file, but only the one beside the program has the right digest. It is taken
// as it is: the server is not asked and the other copy is not repaired.
TEST_F(CodecProvisioning, AVerifiedCopyBesideTheProgramWinsAndNothingIsFetched) {
  put(beside_program(), library_bytes());
  put(local_copy(), "daha eski bir sürüm");
  EXPECT_EQ(find_installed_codec(source), beside_program());
  auto got = ensure_codec(source);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, beside_program());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(local_copy()), "daha eski bir sürüm");
}

// Neither copy matches the digest; the local one is a true beginning of the library, only cut
// short. load_codec does not download by itself and reports that nothing is installed, while
// ensure_codec fetches a new copy.
TEST_F(CodecProvisioning, ADamagedLocalCopyIsNeverLoadedButReplaced) {
  put(beside_program(), "bozuk");
  put(local_copy(), library_bytes().substr(0, 5000));
  EXPECT_EQ(find_installed_codec(source), std::nullopt);
  auto loaded = load_codec(source);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "görüntü çözücü henüz indirilmedi");

  auto got = ensure_codec(source);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, local_copy());
  EXPECT_TRUE(verify_codec_file(local_copy(), source));
  // Loading now works although the damaged file beside the program was looked at too: a copy that
  // fails the check is skipped and does not end the search.
  EXPECT_TRUE(load_codec(source).has_value());
}

TEST_F(CodecProvisioning, AVerifiedFileThatIsNoLibraryFailsToLoad) {
  // The digest is made to fit the text, so the check passes and the refusal has to come from the
  // loader.
  source.digest = testing_support::sha256_hex("kitaplık değil");
  put(local_copy(), "kitaplık değil");
  auto loaded = load_codec(source);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_THAT(loaded.error(), StartsWith("görüntü çözücü yüklenemedi: "));
}

// A library the loader already has, opened again under another descriptor
// number, is the same library and loads at once.
TEST_F(CodecProvisioning, LoadsTheSameLibraryAgainUnderAnotherDescriptor) {
  // The library is put in place directly, so this test needs no download.
  put(local_copy(), library_bytes());
  auto first = load_codec(source);
  ASSERT_TRUE(first.has_value()) << first.error();
  UniqueFd shift(::open("/dev/null", O_RDONLY | O_CLOEXEC));  // the next file gets another number
  auto second = load_codec(source);
  ASSERT_TRUE(second.has_value()) << second.error();
  // Creating an encoder shows that the second handle is usable and not merely returned.
  EXPECT_TRUE(second->create_encoder().has_value());
}

TEST_F(CodecProvisioning, OverlappingEnsuresFetchOnce) {
  // Each thread writes a result of its own, and both are read only after the join, so the test
  // needs no lock.
  std::expected<std::filesystem::path, std::string> first, second;
  std::thread other([&] { first = ensure_codec(source); });
  second = ensure_codec(source);
  other.join();
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(second.has_value()) << second.error();
  // A single request shows that the later call used the file the earlier one had fetched, in
  // whichever order the threads ran.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(verify_codec_file(local_copy(), source));
}

TEST_F(CodecProvisioning, ALinkUnderTheTemporaryNameIsNotWrittenThrough) {
  auto folder = in_home("ortak");
  auto victim = in_home("baskasinin-dosyasi");
  put(victim, "dokunulmamalı");
  std::filesystem::create_directories(folder);
  // The temporary name holds this process's number, so the test can work it out and place the link
  // beforehand. A plain open for writing would follow the link and overwrite the file it points
  // to.
  std::filesystem::create_symlink(victim, codec_temporary_path(folder / source.file_name));
  std::ostringstream out;
  auto got = install_codec_to_folder(folder, source, out);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(read_file(victim), "dokunulmamalı");
  // The installed file must be a real one; moving the link itself into place would leave a link
  // here.
  EXPECT_FALSE(std::filesystem::is_symlink(*got));
  EXPECT_TRUE(verify_codec_file(*got, source));
}

TEST_F(CodecProvisioning, InstallingPrintsItsProgressOrFindsTheCopy) {
  auto folder = in_home("hedef");
  std::ostringstream first;
  auto got = install_codec_to_folder(folder, source, first);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, folder / source.file_name);
  EXPECT_EQ(first.str(), "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\nKuruldu: " + got->string() +
                             "\nOpenH264 Video Codec provided by Cisco Systems, Inc.\n");
  // The second run goes into the same folder, where a verified copy now lies. It prints one line
  // and sends no request, so the count below stays at one.
  std::ostringstream second;
  ASSERT_TRUE(install_codec_to_folder(folder, source, second).has_value());
  EXPECT_EQ(second.str(), "Görüntü çözücü zaten kurulu: " + got->string() + "\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Fixes the defaults that the other tests replace. File name and digest belong to one build, so
// moving to another build means changing both, here as well.
TEST(CodecSourceDefaults, AreTheVendorsLinuxBuild) {
  CodecSource source;
  EXPECT_EQ(source.file_name, "libopenh264-2.4.0-linux64.7.so");
  EXPECT_EQ(source.digest, "d66b0381e7158c6a61f7ba90e074f25d15ed6516231300e5319c8ad6afbf9f3b");
  EXPECT_EQ(source.base_address, "http://ciscobinary.openh264.org/");
  EXPECT_EQ(source.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(source.overall_timeout, std::chrono::seconds(120));
  EXPECT_EQ(codec_temporary_path("/a/libopenh264-2.4.0-linux64.7.so"),
            "/a/libopenh264-2.4.0-linux64.7." + std::to_string(platform::current_process_id()) + ".indiriliyor");
}

struct UnpackCase {
  const char* name;
  std::string packed;
  std::size_t cap;
  // No value means that unpacking must fail.
  std::optional<std::string> want;
};

TEST(UnpackBzip2, KeepsToTheCapAndRejectsWhatIsNotWhole) {
  const std::string text(1000, 'a');
  const std::string packed = bzip2(text);
  // The cap is the largest size allowed, not the first one refused: 1000 letters pass with a cap
  // of 1000 and fail with 999. Two streams in a row are joined, 1000 + 1 = 1001 bytes. The last
  // case begins with a valid bzip2 header, so it has to be refused for what follows.
  const std::vector<UnpackCase> cases = {
      {"whole", packed, 1000, text},
      {"two_streams", packed + bzip2("b"), 1001, text + "b"},
      {"one_past_the_cap", packed, 999, std::nullopt},
      {"zeros_past_the_cap", testing_support::bzip2_of_zeros(4u << 20), 1u << 20, std::nullopt},
      {"cut_short", packed.substr(0, packed.size() - 4), 1000, std::nullopt},
      {"trailing_garbage", packed + "xyz", 1000, std::nullopt},
      {"empty", "", 1000, std::nullopt},
      {"not_bzip2", "BZh9 değil", 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = unpack_bzip2(as_bytes(c.packed), c.cap);
    if (c.want) {
      // ASSERT leaves the test here, since the next line reads the result and must not do so when
      // there is none.
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(std::string(got->begin(), got->end()), *c.want) << c.name;
    } else {
      EXPECT_FALSE(got.has_value()) << c.name;
    }
  }
}

}  // namespace
