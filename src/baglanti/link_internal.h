// The link's threads and their steps, open to tests.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "baglanti/link.h"

namespace baglanti {

// Starts "tahta-okuma" for the current generation with the connection's
// receiving side; the silence clock starts again here.
void start_reader_thread(const std::shared_ptr<BoardLink>& link, secure::SecureReceiver receiver,
                         std::unique_ptr<secure::BufferedReader> reader);
// Reads and dispatches until the connection fails, then resumes the link if
// this reader is still the current one and nobody closed the link.
void reader_loop(std::shared_ptr<BoardLink> link, secure::SecureReceiver receiver,
                 std::unique_ptr<secure::BufferedReader> reader, std::uint64_t generation);
void dispatch_board_message(BoardLink& link, std::uint8_t kind, secure::Bytes payload);

// Body of "ping": a keep-alive every period; cuts the socket after more than
// the silence limit without a board message. Ends on Lost, Closed or stopping.
void keepalive_loop(BoardLink& link);
void ping_thread_main(std::shared_ptr<BoardLink> link);

// Brings the link back on a new connection to the same board, or ends it Lost.
// Runs on the reader thread whose read failed.
void reconnect_loop(const std::shared_ptr<BoardLink>& link);

// One resumption attempt: TCP, the Resume handshake, the encrypted set-up.
std::expected<EstablishedLink, ConnectError> resume_connection(const secure::SocketAddress& address,
                                                               std::uint64_t session_number,
                                                               const secure::Secret32& reconnect_key);

// Whole seconds of `elapsed`, fractions cut off.
inline std::int64_t whole_seconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
}

}  // namespace baglanti
