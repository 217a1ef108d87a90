// The file worker's steps, open to tests and the bench.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "dosya.h"

namespace dosya {

// Body of "dosya-gonder": one job after the other until the job channel is
// closed and empty. Transfer ids count from 1, one per job.
void file_sender_loop(Receiver<FileJob> jobs, std::shared_ptr<TransferList> transfers,
                      std::shared_ptr<baglanti::BoardLink> link, RepaintCallback repaint, FileTiming timing);

// One transfer: announce, wait for acceptance, stream the chunks, end, wait
// for the saved report. The error is the user's text.
std::expected<void, std::string> send_file(baglanti::BoardLink& link, Receiver<baglanti::FileReply>& replies,
                                           std::uint32_t transfer_id, const std::filesystem::path& path,
                                           const std::function<void(std::uint64_t sent)>& progress,
                                           const FileTiming& timing = {});

void report_progress(TransferList& transfers, std::uint64_t index, std::uint64_t sent, const RepaintCallback& repaint);

}  // namespace dosya
