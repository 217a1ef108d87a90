// Per-user protection with AES-256-GCM under a random key kept in a file that
// only the user can read. It keeps the secrets from other users of the
// machine; the same user and root can open them.
//
// Sealed form: "ZVK" and a version byte, a 12-byte nonce, the ciphertext and
// the 16-byte tag; the first four bytes and the description "Zerlavo" are
// authenticated with it.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "log.h"
#include "platform/durable_file.h"
#include "platform/folders.h"
#include "platform/new_file.h"
#include "platform/protect.h"
#include "random.h"

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 4> kHeader = {'Z', 'V', 'K', 1};
constexpr std::string_view kDescription = "Zerlavo";
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

const std::string kNotOurs = "korunan veri bu kullanıcıya ait değil ya da bozuk";

// The key, wiped when dropped.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct FreeCipher {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, FreeCipher>;

std::optional<std::filesystem::path> key_folder() {
  auto local = local_app_data_dir();
  if (!local) return std::nullopt;
  return *local / "Velmira" / "koruma";
}

// `failed` is a passing trouble of this process (no descriptors, no
// memory); `damaged` a key file that can never be used.
enum class ReadKey { ok, missing, failed, damaged };

ReadKey read_key(const std::filesystem::path& path, Key& key, std::string& error) {
  // Never through a link, never another user's file, never anything but a
  // regular file of the key's size.
  auto content = read_own_file(path, kKeySize);
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) return ReadKey::missing;
    int code = content.error().value();
    bool passing = code == EMFILE || code == ENFILE || code == ENOMEM || code == EINTR || code == EIO ||
                   code == EAGAIN;
    error = passing ? fmt::format("koruma anahtarı okunamadı: {}", content.error().message())
                    : std::string("koruma anahtarı bozuk");
    return passing ? ReadKey::failed : ReadKey::damaged;
  }
  bool sound = content->size() == kKeySize;
  if (sound) std::copy(content->begin(), content->end(), key.bytes.begin());
  OPENSSL_cleanse(content->data(), content->size());
  if (!sound) {
    error = "koruma anahtarı bozuk";
    return ReadKey::damaged;
  }
  return ReadKey::ok;
}

// Moves a damaged key file to a free "anahtar.bozuk-<UTC time>[-N]" beside
// it, so that a new key can take its place and nothing of it is lost.
std::optional<std::string> set_key_aside(const std::filesystem::path& path) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::error_code error;
  for (int n = 1; n <= 100; ++n) {
    auto aside = path;
    aside += n == 1 ? fmt::format(".bozuk-{}", stamp) : fmt::format(".bozuk-{}-{}", stamp, n);
    error = rename_no_replace(path, aside);
    if (!error) {
      logging::warn("zerlavo_vedovizi::veri", "Bozuk koruma anahtarı {} adıyla kenara alındı; yeni anahtar yapılıyor",
                    aside.filename().string());
      return std::nullopt;
    }
    if (error == std::errc::no_such_file_or_directory) return std::nullopt;  // gone meanwhile
    if (error != std::errc::file_exists) break;
  }
  return fmt::format("bozuk koruma anahtarı kenara alınamadı: {}", error.message());
}

// Makes the key once. A fresh file is filled and flushed under a private name,
// then linked into place, so a reader never sees half a key; when another
// process got there first its key is the one used.
std::optional<std::string> create_key(const std::filesystem::path& folder, const std::filesystem::path& path) {
  if (auto e = create_private_dirs(folder)) return fmt::format("koruma klasörü oluşturulamadı: {}", e.message());
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
    ::chmod(folder.c_str(), 0700);
  Key fresh;
  random_bytes(fresh.bytes);
  std::array<std::uint8_t, 8> tag{};
  random_bytes(tag);
  auto temp = folder / fmt::format("anahtar-{:02x}.yeni", fmt::join(tag, ""));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fmt::format("koruma anahtarı oluşturulamadı: {}", std::generic_category().message(errno));
  bool written = ::write(fd, fresh.bytes.data(), kKeySize) == static_cast<ssize_t>(kKeySize) && ::fsync(fd) == 0;
  written = (::close(fd) == 0) && written;
  int link_errno = 0;
  if (written && ::link(temp.c_str(), path.c_str()) != 0) link_errno = errno;
  ::unlink(temp.c_str());
  if (!written) return std::string("koruma anahtarı yazılamadı");
  if (link_errno != 0 && link_errno != EEXIST)
    return fmt::format("koruma anahtarı oluşturulamadı: {}", std::generic_category().message(link_errno));
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

std::expected<void, std::string> load_key(bool create, Key& key) {
  auto folder = key_folder();
  if (!folder) return std::unexpected(std::string("kullanıcı veri klasörü bulunamadı"));
  auto path = *folder / "anahtar";
  std::string error;
  switch (read_key(path, key, error)) {
    case ReadKey::ok: return {};
    case ReadKey::failed: return std::unexpected(error);
    case ReadKey::damaged:
      // Nothing opens under it; sealing gets a new key, and what the old
      // one sealed is kept unopened by its owners.
      if (!create) return std::unexpected(kNotOurs);
      if (auto failed = set_key_aside(path)) return std::unexpected(*failed);
      break;
    case ReadKey::missing:
      // Without a key nothing can have been sealed for this user yet.
      if (!create) return std::unexpected(kNotOurs);
      break;
  }
  if (auto failed = create_key(*folder, path)) return std::unexpected(*failed);
  if (read_key(path, key, error) != ReadKey::ok) return std::unexpected(error.empty() ? kNotOurs : error);
  return {};
}

std::vector<std::uint8_t> associated_data() {
  std::vector<std::uint8_t> aad(kHeader.size() + kDescription.size());
  std::copy(kHeader.begin(), kHeader.end(), aad.begin());
  std::copy(kDescription.begin(), kDescription.end(), aad.begin() + kHeader.size());
  return aad;
}

std::expected<std::vector<std::uint8_t>, std::string> seal(const Key& key, std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out(kHeader.size() + kNonceSize + input.size() + kTagSize);
  std::copy(kHeader.begin(), kHeader.end(), out.begin());
  std::span<std::uint8_t> nonce(out.data() + kHeader.size(), kNonceSize);
  random_bytes(nonce);
  std::uint8_t* body = out.data() + kHeader.size() + kNonceSize;
  auto aad = associated_data();
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (input.empty() ||
             EVP_EncryptUpdate(ctx.get(), body, &len, input.data(), static_cast<int>(input.size())) == 1) &&
            EVP_EncryptFinal_ex(ctx.get(), body + input.size(), &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + input.size()) == 1;
  if (!ok) return std::unexpected(std::string("veri korunamadı"));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> open_sealed(const Key& key, std::span<const std::uint8_t> input) {
  std::size_t body_size = input.size() - kHeader.size() - kNonceSize - kTagSize;
  const std::uint8_t* nonce = input.data() + kHeader.size();
  const std::uint8_t* body = nonce + kNonceSize;
  std::vector<std::uint8_t> tag(body + body_size, body + body_size + kTagSize);
  std::vector<std::uint8_t> out(body_size);
  auto aad = associated_data();
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
            (body_size == 0 || EVP_DecryptUpdate(ctx.get(), out.data(), &len, body, static_cast<int>(body_size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out.data() + body_size, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(kNotOurs);
  }
  return out;
}

}  // namespace

bool is_sealed_form(std::span<const std::uint8_t> input) {
  return input.size() >= kHeader.size() + kNonceSize + kTagSize &&
         std::equal(kHeader.begin(), kHeader.end(), input.begin());
}

std::expected<std::vector<std::uint8_t>, std::string> protect_bytes(ProtectDirection direction,
                                                                    std::span<const std::uint8_t> input) {
  // One call works on at most what a 32-bit count can say.
  if (input.size() > 0x7FFFFFFF - 64) return std::unexpected(std::string("korunacak veri çok büyük"));
  if (direction == ProtectDirection::unprotect && !is_sealed_form(input)) return std::unexpected(kNotOurs);
  Key key;
  if (auto loaded = load_key(direction == ProtectDirection::protect, key); !loaded)
    return std::unexpected(loaded.error());
  return direction == ProtectDirection::protect ? seal(key, input) : open_sealed(key, input);
}

}  // namespace platform
