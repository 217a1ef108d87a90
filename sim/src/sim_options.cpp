/*
 * Turns the command line into a SimOptions and formats the help text and the record's lines.
 * parse_sim_options starts from the struct's defaults and goes through the arguments once,
 * checking numbers, digits and the id with the small helpers before it stores them. The first bad
 * argument ends the parse with a message in the user's language, and no half-filled options are
 * returned.
 */
#include "sim_options.h"

#include <charconv>

namespace sim {
namespace {

bool all_digits(const std::string& text) {
  // Without this test an empty text would pass the loop, and an empty code or PIN would be
  // accepted.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Exactly 32 digits, 16 bytes' worth, in either letter case.
bool is_hex_id(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Parsed as a wider unsigned first, so that 70000 is caught by the range test and not cut to 16
// bits. from_chars stops at the first foreign character, hence the test of `end`: "80x" is
// refused, as are an empty text, "-1" and "+80".
std::expected<std::uint16_t, std::string> parse_u16(const std::string& option, const std::string& text) {
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > 65535)
    return std::unexpected(option + ": 0-65535 arası bir sayı olmalı: " + text);
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::string record_line(const secure::Message& message) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string line = std::to_string(message.kind) + " ";
  // Kind 5 with the bytes 0A FF gives "5 0aff". An empty payload leaves the kind and its blank,
  // and bytes after the sixteenth are left out without a mark.
  for (std::size_t i = 0; i < message.payload.size() && i < 16; ++i) {
    line += DIGITS[message.payload[i] >> 4];
    line += DIGITS[message.payload[i] & 0xF];
  }
  return line;
}

// The defaults named here are written by hand and must be kept in step with the initial values in
// SimOptions.
std::string usage_text() {
  return "kullanım: tahta-sim [SEÇENEKLER]\n"
         "Bir tahtanın PC ile konuşan tarafını oynar.\n"
         "  --bind ADRES           TCP ve UDP için dinlenen adres (varsayılan 127.0.0.1)\n"
         "  --port N               TCP portu (varsayılan 47800; 0: sistem seçer)\n"
         "  --discovery-port N     UDP bulma portu (varsayılan 47801)\n"
         "  --id HEX               tahta kimliği, 32 onaltılık rakam (varsayılan rastgele)\n"
         "  --name METİN           tahtanın adı\n"
         "  --code RAKAMLAR        eşleşme kodu (varsayılan 123456)\n"
         "  --pin RAKAMLAR         eşleşme PIN'i (isteğe bağlı)\n"
         "  --state-dir KLASÖR     verilen eşleşmelerin ve alınanların klasörü (varsayılan .):\n"
         "                         görüntü goruntu.h264 (H.264 Annex B), ses ses.wav, dosyalar dosyalar/ altında\n"
         "  --code-validity SN     gösterilen kodun geçerlilik süresi, saniye (varsayılan 120)\n"
         "  --network-name METİN   PC'ye bildirilen tahta ağının adı (isteğe bağlı)\n"
         "  --network-password M   o ağın parolası\n"
         "  --record DOSYA         alınan her ileti için bir satır: tür ve yükün başı (onaltılık)\n"
         "  --help                 bu metin\n"
         "Dinlemeye başlayınca standart çıktıya \"ready\" yazar ve öldürülene dek çalışır.\n";
}

std::expected<SimOptions, std::string> parse_sim_options(const std::vector<std::string>& arguments) {
  SimOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Tested before a value is asked for, since help takes none. The parse goes on afterwards, so
    // a bad argument after --help is still an error.
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    // An unknown option in last place ends here too, before its name is looked at, which is why
    // the message speaks of both cases.
    if (i + 1 >= arguments.size()) return std::unexpected("bilinmeyen ya da değersiz seçenek: " + option);
    // The next argument is the value whatever it looks like: "--name --port" sets the name to
    // "--port". Advancing i keeps the loop from reading it as an option.
    const std::string& value = arguments[++i];
    if (option == "--bind") {
      options.bind_address = value;
    } else if (option == "--port") {
      auto port = parse_u16(option, value);
      if (!port) return std::unexpected(port.error());
      // A repeated option overwrites the earlier value, so the last one counts.
      options.port = *port;
    } else if (option == "--discovery-port") {
      auto port = parse_u16(option, value);
      if (!port) return std::unexpected(port.error());
      options.discovery_port = *port;
    } else if (option == "--id") {
      if (!is_hex_id(value)) return std::unexpected("--id: 32 onaltılık rakam olmalı: " + value);
      // Kept as typed, with its letter case unchanged.
      options.id_hex = value;
    } else if (option == "--name") {
      options.name = value;
    } else if (option == "--code") {
      if (!all_digits(value)) return std::unexpected("--code: yalnız rakam olmalı: " + value);
      options.code = value;
    } else if (option == "--pin") {
      if (!all_digits(value)) return std::unexpected("--pin: yalnız rakam olmalı: " + value);
      options.pin = value;
    } else if (option == "--state-dir") {
      options.state_dir = value;
    } else if (option == "--code-validity") {
      // Seconds share the port numbers' range, 0 to 65535, because the field is 16 bits wide too.
      auto seconds = parse_u16(option, value);
      if (!seconds) return std::unexpected(seconds.error());
      options.code_validity = *seconds;
    } else if (option == "--network-name") {
      options.network_name = value;
    } else if (option == "--network-password") {
      options.network_password = value;
    } else if (option == "--record") {
      options.record_file = value;
    } else {
      return std::unexpected("bilinmeyen seçenek: " + option);
    }
  }
  return options;
}

}  // namespace sim
