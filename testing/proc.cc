#include "testing/proc.h"

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

namespace vantorel::testing {

int live_group_members(int pgid) {
  int count = 0;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return -1;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    // Zombies left to a non-reaping init do not count.
    if (pgrp == pgid && state != 'Z' && state != 'X') ++count;
  }
  ::closedir(dir);
  return count;
}

std::vector<int> live_processes_with_env(std::string_view entry) {
  std::vector<int> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size()) continue;
    const char state = line[close + 2];
    if (state == 'Z' || state == 'X') continue;
    std::ifstream environ("/proc/" + name + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(environ, variable, '\0')) {
      if (variable == entry) {
        out.push_back(std::stoi(name));
        break;
      }
    }
  }
  ::closedir(dir);
  return out;
}

bool becomes_zero(const std::function<std::size_t()>& count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (count() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

// The number after `key` in /proc/{pid}/status; 0 when absent.
std::size_t status_number(int pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
  }
  return 0;
}

}  // namespace

std::size_t resident_kib(int pid) { return status_number(pid, "VmRSS:"); }

std::size_t peak_resident_kib(int pid) { return status_number(pid, "VmHWM:"); }

std::size_t thread_count(int pid) { return status_number(pid, "Threads:"); }

}  // namespace vantorel::testing
