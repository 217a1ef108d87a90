// Byte streams in memory, for feeding the frame code known bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "secure/io.h"

namespace testing_support {

// Reads from fixed bytes; past their end it reports an end of stream.
class MemoryReader final : public secure::ByteReader {
 public:
  explicit MemoryReader(secure::Bytes bytes) : bytes_(std::move(bytes)) {}
  secure::IoResult<> read_exact(std::span<std::uint8_t> out) override {
    std::size_t take = std::min(out.size(), bytes_.size() - position_);
    if (take > 0) std::memcpy(out.data(), bytes_.data() + position_, take);
    position_ += take;
    if (take < out.size()) return std::unexpected(secure::IoError{secure::IoErrorKind::unexpected_eof, "eof"});
    return {};
  }
  std::size_t position() const { return position_; }

 private:
  secure::Bytes bytes_;
  std::size_t position_ = 0;
};

// Collects what is written; `bytes()` stays readable after the stream has
// been handed to a sender.
class MemoryStream final : public secure::ByteWriter {
 public:
  secure::IoResult<> write_all(std::span<const std::uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    ++writes_;
    return {};
  }
  const secure::Bytes& bytes() const { return *out_; }
  std::shared_ptr<secure::Bytes> shared_bytes() const { return out_; }
  int writes() const { return writes_; }

 private:
  std::shared_ptr<secure::Bytes> out_ = std::make_shared<secure::Bytes>();
  int writes_ = 0;
};

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace testing_support
