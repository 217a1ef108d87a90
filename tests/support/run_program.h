// Runs a program to its end and collects what it printed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

// `environment` entries are set (or, with nullopt, removed) on top of ours.
// A run still going after `limit` is killed with every process it started.
ProgramResult run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                          const std::map<std::string, std::optional<std::string>>& environment = {},
                          const std::filesystem::path& working_dir = {},
                          std::chrono::seconds limit = std::chrono::seconds(60));

// Ends a server of ours and reaps it: SIGTERM, sent again while it lingers
// (Xvfb can miss one that lands just before it goes to sleep), then SIGKILL
// once `grace` is over.
void end_server(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

std::filesystem::path built_program(const std::string& name);

// Our environment with `environment` applied, as "NAME=value" entries.
std::vector<std::string> merged_environment(const std::map<std::string, std::optional<std::string>>& environment);

}  // namespace testing_support
