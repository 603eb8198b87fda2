// The Debug Adapter Protocol's base protocol: each message is a header
// ("Content-Length: N", then an empty line, each line ended by CR LF) and N
// bytes of JSON. The reader cuts a byte stream into messages and says what
// was wrong with one that is malformed, so that the server can answer it
// and go on with the next.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zq::cli::dap {

// The largest message body taken; a header that asks for more is refused
// rather than buffered.
inline constexpr std::size_t kMaxBody = 16u << 20;
// A header longer than this without its empty line is not a header.
inline constexpr std::size_t kMaxHeader = 4096;

// "Content-Length: 12\r\n\r\n{...}".
std::string Frame(std::string_view body);

class FrameReader {
 public:
  // One message's body, or why the bytes were no message (`error`).
  struct Item {
    std::string body;
    std::string error;
  };

  void Feed(std::string_view bytes);
  // The next whole message or malformed stretch, or nullopt when more bytes
  // are needed.
  std::optional<Item> Next();
  // Called when no bytes came for a while: a body still incomplete then was
  // announced longer than it is. Gives the error for it (the stream goes on
  // with any header inside the partial body) or nullopt when nothing waits.
  std::optional<Item> Stalled();
  [[nodiscard]] bool Waiting() const { return !buffer_.empty(); }

 private:
  // Drops the bytes before the next header (or all of them); true if one
  // was found after `from`.
  bool SkipToHeader(std::size_t from);
  Item Fail(std::string why);
  std::string buffer_;
  // Junk right after a malformed message is that message's rest, not news.
  bool afterError_ = false;
};

}  // namespace zq::cli::dap
