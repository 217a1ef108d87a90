// Random mutations of sound files must never crash the readers, and what
// they accept must write and read back to the same value.
//
// VEDOVIZI_FUZZ_ITERATIONS and VEDOVIZI_FUZZ_SEED run it longer (best under
// the address sanitizer build).
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "veri/stored_data_env.h"
#include "veri/veri.h"
#include "veri/veri_internal.h"

using testing_support::golden;

namespace {

std::uint64_t setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  return value ? std::strtoull(value, nullptr, 10) : fallback;
}

const std::vector<std::string> kTokens = {
    "{", "}", "[", "]", "\"", ":", ",", " ", "\\", "\\u", "\\ud800", "\\udc00", "\\u0000", "0", "-0", "01", "1e999",
    "1e-999", "1.5", "18446744073709551616", "-9223372036854775809", "null", "true", "false", "\"id\"", "\"surum\"",
    "\"tahtalar\"", "\"oturumlar\"", "\"port\"", "\"sifre\"", "\"t\"", "\"b\"", "\"s\"", "\"tahta\"", "\"gizli\"",
    "\xEF\xBB\xBF", "\xff", "\xc3", "\xe2\x82", "\t", "\f", std::string(130, '['), std::string(130, '{')};

std::string mutate(std::string text, std::mt19937_64& random) {
  auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
  int steps = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < steps; ++i) {
    std::size_t at = pick(text.size() + 1);
    switch (random() % 6) {
      case 0:
        if (!text.empty()) text[pick(text.size())] ^= static_cast<char>(1u << (random() % 8));
        break;
      case 1: text.insert(at, kTokens[pick(kTokens.size())]); break;
      case 2: text.erase(at, pick(16)); break;
      case 3: text.insert(at, text.substr(pick(text.size()), pick(64))); break;
      case 4:
        if (!text.empty()) text[pick(text.size())] = static_cast<char>(random());
        break;
      case 5: text.resize(pick(text.size() + 1)); break;
    }
  }
  return text;
}

// The syntax layer agrees with an independent reader, but for the limits
// that only ours sets (a byte-order mark, more than 127 open levels); the
// other reader takes a NUL byte after the value as the end of the text.
void check_syntax(const std::string& text) {
  if (text.find('\0') != std::string::npos) return;
  auto ours = veri::parse_json(text);
  bool theirs = nlohmann::json::accept(text);
  if (ours) {
    EXPECT_TRUE(theirs) << text;
  } else if (theirs && !text.starts_with("\xEF\xBB\xBF")) {
    EXPECT_NE(ours.error().message.find("iç içe"), std::string::npos) << ours.error().message << "\n" << text;
  }
}

// Accepted inputs join the pool they are drawn from, so mutations go deeper.
void keep(std::vector<std::string>& pool, std::string text, std::mt19937_64& random) {
  if (text.size() > 16384) return;
  if (pool.size() < 256) pool.push_back(std::move(text));
  else pool[random() % pool.size()] = std::move(text);
}

bool check_data_file(const std::string& text) {
  auto data = parse_data_file(text);
  if (!data) return false;
  auto written = format_data_file(*data);
  EXPECT_TRUE(written.has_value());
  if (!written) return false;
  auto again = parse_data_file(*written);
  EXPECT_TRUE(again.has_value()) << again.error().message << "\n" << *written;
  if (!again) return false;
  EXPECT_EQ(*again, *data) << *written;
  bool plain = std::all_of(data->tahtalar.begin(), data->tahtalar.end(), [](const Board& b) { return b.sifre.empty(); });
  if (plain) {
    EXPECT_EQ(format_data_file(*again).value(), *written);
  }
  return true;
}

bool check_key_list(const std::string& text) {
  auto keys = parse_key_list(text);
  if (!keys) return false;
  auto again = parse_key_list(veri::format_key_list(*keys));
  EXPECT_TRUE(again.has_value());
  EXPECT_EQ(again.value_or(std::vector<Key>{}), *keys);
  return true;
}

}  // namespace

TEST(Fuzz, MutatedFilesNeverCrashTheReadersAndAcceptedOnesRoundTrip) {
  testing_support::StoredDataEnv env;
  std::vector<std::string> data_pool = {golden("full.json"), golden("newer.json"), "{}",
                                               R"({"tahtalar":[{"id":"a","sifre":"00ff"}],"x":[1,{"y":2}]})"};
  std::vector<std::string> key_pool = {R"([{"tahta":"t","telefon":"p","gizli":"g"},["a","b","c"]])", "[]"};
  std::uint64_t iterations = setting("VEDOVIZI_FUZZ_ITERATIONS", 3000);
  std::mt19937_64 random(setting("VEDOVIZI_FUZZ_SEED", 1));
  for (std::uint64_t i = 0; i < iterations; ++i) {
    std::string data_text = mutate(data_pool[random() % data_pool.size()], random);
    check_syntax(data_text);
    if (check_data_file(data_text)) keep(data_pool, data_text, random);
    std::string key_text = mutate(key_pool[random() % key_pool.size()], random);
    check_syntax(key_text);
    if (check_key_list(key_text)) keep(key_pool, key_text, random);
    if (testing::Test::HasFailure()) FAIL() << "iteration " << i << " of seed " << setting("VEDOVIZI_FUZZ_SEED", 1);
  }
}
