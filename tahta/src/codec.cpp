// The codec library: found beside the program or in the local folder, else
// fetched over HTTP, unpacked and checked in memory before it is written.
#include "codec.h"

#include <bzlib.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codec_internal.h"
#include "log.h"
#include "temporary_files.h"
#include "unique_fd.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace {

// How often a waiting or fetching call looks at its cancel flag.
constexpr auto cancel_check_period = std::chrono::milliseconds(20);

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Ensures and installs take turns, so two never write the same temporary
// file. A caller with a cancel flag stops waiting for its turn once it is set.
class DownloadTurns {
 public:
  class Turn {
   public:
    explicit Turn(DownloadTurns* turns) : turns_(turns) {}
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    Turn& operator=(Turn&&) = delete;
    ~Turn() {
      if (turns_) turns_->give_back();
    }

   private:
    DownloadTurns* turns_;
  };

  // None once `cancel` was set before the turn came.
  std::optional<Turn> take(const std::atomic<bool>* cancel) {
    std::unique_lock guard(lock_);
    while (taken_) {
      if (cancelled(cancel)) return std::nullopt;
      free_.wait_for(guard, cancel_check_period);
    }
    taken_ = true;
    return Turn(this);
  }

 private:
  void give_back() {
    {
      std::lock_guard guard(lock_);
      taken_ = false;
    }
    free_.notify_one();
  }

  std::mutex lock_;
  std::condition_variable free_;
  bool taken_ = false;  // under lock_
};

DownloadTurns& download_turns() {
  static DownloadTurns* turns = new DownloadTurns;  // left alive for detached threads
  return *turns;
}

class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) context_.reset();
  }
  bool update(const void* data, std::size_t size) {
    return context_ && EVP_DigestUpdate(context_.get(), data, size) == 1;
  }
  // Lowercase hex; empty when hashing failed.
  std::string hex() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned size = 0;
    if (!context_ || EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) return {};
    return fmt::format("{:02x}", fmt::join(digest.begin(), digest.begin() + size, ""));
  }

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

bool digest_matches(std::span<const std::uint8_t> bytes, const CodecSource& source) {
  Sha256 sha;
  return sha.update(bytes.data(), bytes.size()) && sha.hex() == source.digest;
}

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> write_whole_file(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes) {
  // A fresh file every time: a link left under the temporary name (the
  // installer may write into a folder others can write to) never decides
  // where the bytes go.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return std::unexpected(last_error());
  // A file that could not be written whole is of no use to anyone.
  auto fail = [&] {
    std::error_code error = last_error();
    ::unlink(path.c_str());
    return std::unexpected(error);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return fail();
  return {};
}

// ---- HTTP ----

struct Transfer {
  CURL* curl = nullptr;
  std::vector<std::uint8_t> body;
  bool cut = false;  // the body reached the cap and the rest was not read
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long status = 0;
  curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return 0;  // the status decides; its body is not wanted
  if (transfer->body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) transfer->body.reserve(std::min<std::size_t>(static_cast<std::size_t>(length), CODEC_DOWNLOAD_CAP));
  }
  std::size_t bytes = size * count;
  std::size_t room = CODEC_DOWNLOAD_CAP - transfer->body.size();
  if (bytes > room) {
    transfer->body.insert(transfer->body.end(), data, data + room);
    transfer->cut = true;
    return 0;  // stops the transfer
  }
  transfer->body.insert(transfer->body.end(), data, data + bytes);
  return bytes;
}

// Runs the transfer on a multi handle, so that a set cancel flag is seen
// within one poll period even while the server says nothing. The result is
// the transfer's own code, or none when it was cancelled.
std::optional<CURLcode> perform(CURL* curl, const std::atomic<bool>* cancel) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), curl) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  struct Remove {
    CURLM* multi;
    CURL* curl;
    ~Remove() { curl_multi_remove_handle(multi, curl); }
  } remove{multi.get(), curl};
  for (;;) {
    if (cancelled(cancel)) return std::nullopt;
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running == 0) break;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(cancel_check_period.count()), nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == curl) return message->data.result;
  return CURLE_FAILED_INIT;
}

std::expected<std::vector<std::uint8_t>, std::string> http_get(const std::string& address, const CodecSource& source,
                                                               const std::atomic<bool>* cancel) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected("internete bağlanılamadı");
  Transfer transfer;
  transfer.curl = curl.get();
  std::array<char, CURL_ERROR_SIZE> error_text{};
  curl_easy_setopt(curl.get(), CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(source.connect_timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(source.overall_timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &take_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  // A name look-up still in flight when the fetch is given up is left to
  // finish on its own rather than waited for.
  curl_easy_setopt(curl.get(), CURLOPT_QUICK_EXIT, 1L);

  auto performed = perform(curl.get(), cancel);
  if (!performed) return std::unexpected(CODEC_CANCELLED_TEXT);
  CURLcode result = *performed;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) return std::unexpected(fmt::format("Cisco sunucusu {} döndü", status));
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && transfer.cut)) return std::move(transfer.body);
  // Without a status line the server was never heard from.
  if (status == 0) return std::unexpected("internete bağlanılamadı");
  std::string why = error_text[0] != '\0' ? error_text.data() : curl_easy_strerror(result);
  return std::unexpected(fmt::format("indirme yarıda kaldı: {}", why));
}

std::optional<std::filesystem::path> beside_program(const CodecSource& source) {
  auto own = platform::own_executable_path();
  if (!own) return std::nullopt;
  return own->parent_path() / source.file_name;
}

}  // namespace

// ---- inner steps ----

std::optional<std::vector<std::uint8_t>> unpack_bzip2(std::span<const std::uint8_t> packed, std::size_t cap) {
  if (packed.empty()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(cap);  // never grown past, so no copy while unpacking
  std::vector<char> chunk(64 * 1024);
  const char* base = reinterpret_cast<const char*>(packed.data());
  std::size_t offset = 0;
  while (offset < packed.size()) {
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::nullopt;
    struct End {
      bz_stream* stream;
      ~End() { BZ2_bzDecompressEnd(stream); }
    } end{&stream};
    for (;;) {
      stream.next_in = const_cast<char*>(base + offset);
      stream.avail_in = static_cast<unsigned>(std::min<std::size_t>(packed.size() - offset, UINT_MAX));
      stream.next_out = chunk.data();
      stream.avail_out = static_cast<unsigned>(chunk.size());
      int result = BZ2_bzDecompress(&stream);
      if (result != BZ_OK && result != BZ_STREAM_END) return std::nullopt;
      std::size_t used = static_cast<std::size_t>(stream.next_in - (base + offset));
      std::size_t produced = chunk.size() - stream.avail_out;
      offset += used;
      if (produced > cap - out.size()) return std::nullopt;
      out.insert(out.end(), chunk.data(), chunk.data() + produced);
      if (result == BZ_STREAM_END) break;
      if (used == 0 && produced == 0) return std::nullopt;  // cut short
    }
  }
  return out;
}

std::filesystem::path codec_temporary_path(const std::filesystem::path& target) {
  return temporary_files::process_sibling(target, CODEC_TEMPORARY_EXTENSION);
}

// ---- the library ----

struct OpenH264Library::Module {
  void* handle = nullptr;
  int (*create_encoder)(ISVCEncoder**) = nullptr;
  void (*destroy_encoder)(ISVCEncoder*) = nullptr;
  long (*create_decoder)(ISVCDecoder**) = nullptr;
  void (*destroy_decoder)(ISVCDecoder*) = nullptr;
  void (*version)(OpenH264Version*) = nullptr;  // older builds lack it

  ~Module() {
    if (handle) dlclose(handle);
  }
};

OpenH264Library::OpenH264Library(std::shared_ptr<const Module> module) : module_(std::move(module)) {}

void OpenH264Library::EncoderDeleter::operator()(ISVCEncoder* encoder) const {
  encoder->Uninitialize();
  module->destroy_encoder(encoder);
}

void OpenH264Library::DecoderDeleter::operator()(ISVCDecoder* decoder) const {
  decoder->Uninitialize();
  module->destroy_decoder(decoder);
}

std::expected<OpenH264Library::Encoder, std::string> OpenH264Library::create_encoder() const {
  ISVCEncoder* encoder = nullptr;
  int result = module_->create_encoder(&encoder);
  if (result != 0 || !encoder) return std::unexpected(fmt::format("WelsCreateSVCEncoder hata kodu {}", result));
  return Encoder(encoder, EncoderDeleter{module_});
}

std::expected<OpenH264Library::Decoder, std::string> OpenH264Library::create_decoder() const {
  ISVCDecoder* decoder = nullptr;
  long result = module_->create_decoder(&decoder);
  if (result != 0 || !decoder) return std::unexpected(fmt::format("WelsCreateDecoder hata kodu {}", result));
  return Decoder(decoder, DecoderDeleter{module_});
}

std::string OpenH264Library::version() const {
  if (!module_->version) return "?";
  OpenH264Version version{};
  module_->version(&version);
  return fmt::format("{}.{}.{}", version.uMajor, version.uMinor, version.uRevision);
}

// ---- provisioning ----

std::string folder_create_error_text(const std::error_code& error) {
  return fmt::format("klasör oluşturulamadı: {}", error.message());
}

std::string file_write_error_text(const std::error_code& error) {
  return fmt::format("dosya yazılamadı: {}", error.message());
}

std::optional<std::filesystem::path> codec_path(const CodecSource& source) {
  auto local = platform::local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / "Velmira" / source.file_name;
}

namespace {

// Whether the bytes of the open file have the expected digest; reads from
// where the descriptor stands to the end.
bool descriptor_digest_matches(int fd, const CodecSource& source) {
  Sha256 sha;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!sha.update(buffer.data(), static_cast<std::size_t>(n))) return false;
  }
  return sha.hex() == source.digest;
}

struct VerifiedCodecFile {
  std::filesystem::path path;
  UniqueFd fd;  // the file whose digest was checked, still open
};

// The first verified library beside the program or in the local folder.
std::optional<VerifiedCodecFile> open_verified_codec(const CodecSource& source) {
  for (const auto& place : {beside_program(source), codec_path(source)}) {
    if (!place) continue;
    UniqueFd fd(::open(place->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0 && descriptor_digest_matches(fd.get(), source)) return VerifiedCodecFile{*place, std::move(fd)};
  }
  return std::nullopt;
}

struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The loader knows a library by the name it was opened under: a second
// dlopen of a name returns what is loaded under it without opening the file
// again, and OpenH264 (which has unique symbols) is never unloaded. So a
// /proc/self/fd name, which another descriptor may carry later, is used only
// for the file it was first used for. A name new to us that the loader
// knows is the loaded file itself under a new name (the loader also matches
// by device and inode), so it is used. Both are guarded by the lock.
std::mutex* loaded_names_lock = new std::mutex;
auto* loaded_names = new std::map<std::string, FileId>;

// dlopen of the open file `fd` itself; the error is the loader's text.
std::expected<void*, std::string> open_library_file(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error().message());
  const FileId id{info.st_dev, info.st_ino};
  std::lock_guard guard(*loaded_names_lock);
  std::vector<UniqueFd> others;  // further names of the file, open until it is loaded
  int current = fd;
  for (;;) {
    std::string name = fmt::format("/proc/self/fd/{}", current);
    void* known = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    auto used = loaded_names->find(name);
    bool other_file = known && used != loaded_names->end() && used->second != id;
    if (known) dlclose(known);
    if (!other_file) {
      void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) {
        const char* why = dlerror();
        return std::unexpected(why ? why : "bilinmeyen hata");
      }
      (*loaded_names)[name] = id;
      return handle;
    }
    others.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, current + 1));
    if (others.back().get() < 0) return std::unexpected(last_error().message());
    current = others.back().get();
  }
}

}  // namespace

bool verify_codec_file(const std::filesystem::path& path, const CodecSource& source) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && descriptor_digest_matches(fd.get(), source);
}

std::optional<std::filesystem::path> find_installed_codec(const CodecSource& source) {
  if (auto found = open_verified_codec(source)) return found->path;
  return std::nullopt;
}

std::expected<void, std::string> download_codec(const std::filesystem::path& target, const CodecSource& source,
                                                const std::atomic<bool>* cancel) {
  std::string address = source.base_address + source.file_name + ".bz2";
  logging::info(CODEC_TARGET, "Görüntü çözücü Cisco'dan indiriliyor: {}", address);
  auto body = http_get(address, source, cancel);
  if (!body) return std::unexpected(body.error());

  auto library = unpack_bzip2(*body, CODEC_DOWNLOAD_CAP);
  body->clear();
  body->shrink_to_fit();
  if (!library) return std::unexpected("indirilen dosya açılamadı");
  if (!digest_matches(*library, source)) return std::unexpected("indirilen dosya doğrulanamadı (özet tutmuyor)");

  if (cancelled(cancel)) return std::unexpected(CODEC_CANCELLED_TEXT);
  if (target.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(folder_create_error_text(error));
  }
  temporary_files::remove_stale_siblings(target, CODEC_TEMPORARY_EXTENSION, STALE_TEMPORARY_AGE);
  auto temporary = codec_temporary_path(target);
  if (auto written = write_whole_file(temporary, *library); !written)
    return std::unexpected(file_write_error_text(written.error()));
  std::error_code error;
  std::filesystem::rename(temporary, target, error);
  if (error) return std::unexpected(file_write_error_text(error));
  logging::info(CODEC_TARGET, "Görüntü çözücü hazır: {}", target.string());
  return {};
}

std::expected<std::filesystem::path, std::string> ensure_codec(const CodecSource& source,
                                                               const std::atomic<bool>* cancel) {
  auto turn = download_turns().take(cancel);
  if (!turn) return std::unexpected(CODEC_CANCELLED_TEXT);
  if (auto found = find_installed_codec(source)) return *found;
  auto target = codec_path(source);
  if (!target) return std::unexpected("kullanıcı klasörü bulunamadı");
  if (auto done = download_codec(*target, source, cancel); !done) return std::unexpected(done.error());
  return *target;
}

std::expected<OpenH264Library, std::string> load_codec(const CodecSource& source) {
  // The file checked is the file loaded: the loader is given the same open
  // file whose digest was read, so a file swapped in under the name
  // meanwhile is never run.
  auto found = open_verified_codec(source);
  if (!found) return std::unexpected("görüntü çözücü henüz indirilmedi");
  auto failed = [](const char* why) {
    return std::unexpected(fmt::format("görüntü çözücü yüklenemedi: {}", why ? why : "bilinmeyen hata"));
  };
  auto handle = open_library_file(found->fd.get());
  if (!handle) return failed(handle.error().c_str());
  auto module = std::make_shared<OpenH264Library::Module>();
  module->handle = *handle;
  auto resolve = [&](auto& entry, const char* name) {
    dlerror();
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(dlsym(module->handle, name));
    return entry != nullptr;
  };
  if (!resolve(module->create_encoder, "WelsCreateSVCEncoder") ||
      !resolve(module->destroy_encoder, "WelsDestroySVCEncoder") ||
      !resolve(module->create_decoder, "WelsCreateDecoder") ||
      !resolve(module->destroy_decoder, "WelsDestroyDecoder"))
    return failed(dlerror());
  resolve(module->version, "WelsGetCodecVersionEx");
  return OpenH264Library(std::move(module));
}

std::expected<std::filesystem::path, std::string> install_codec_to_folder(const std::filesystem::path& folder,
                                                                          const CodecSource& source,
                                                                          std::ostream& out) {
  auto turn = download_turns().take(nullptr);
  auto target = folder / source.file_name;
  if (verify_codec_file(target, source)) {
    out << fmt::format("Görüntü çözücü zaten kurulu: {}\n", target.string()) << std::flush;
    return target;
  }
  out << "Görüntü çözücü (OpenH264) Cisco'dan indiriliyor…\n" << std::flush;
  if (auto done = download_codec(target, source); !done) {
    // Another installer into the same folder may have finished meanwhile.
    if (!verify_codec_file(target, source)) return std::unexpected(done.error());
    std::error_code ignored;
    std::filesystem::remove(codec_temporary_path(target), ignored);
    out << fmt::format("Görüntü çözücü zaten kurulu: {}\n", target.string()) << std::flush;
    return target;
  }
  out << fmt::format("Kuruldu: {}\n{}\n", target.string(), CODEC_ATTRIBUTION) << std::flush;
  return target;
}
