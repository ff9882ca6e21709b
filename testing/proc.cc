/*
 * Reads process state out of /proc and turns it into values a test can compare. Two scans walk the
 * numeric directory names, which are the process ids, and skip a process whose stat file can no
 * longer be read. The memory, thread and context-switch readers share one lookup that finds a line
 * by its prefix. Two readings of context_switches() go to wake_ups_between() for their difference,
 * and becomes_zero() polls a count against a real-time limit.
 */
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
    // The command name sits in parentheses and may hold spaces or ')' itself, so the fields are
    // counted from the last ')': in "12 (a) b) S 1 7" the state is S, the parent 1 and the group
    // 7.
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
      // The whole NUL-terminated entry must match, so "HOME=/tmp/x" does not find "HOME=/tmp/xy".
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
  // The count is taken before the clock is looked at, so even a zero timeout gets one reading.
  while (count() != 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

namespace {

// The number after `key` in a status file of /proc; 0 when absent.
std::size_t status_number_in(const std::string& file, std::string_view key) {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line)) {
    // stoul skips the blanks after the key and stops at a unit: "VmRSS:   512 kB" gives 512.
    if (line.starts_with(key)) return std::stoul(line.substr(key.size()));
  }
  return 0;
}

// The number after `key` in /proc/{pid}/status; 0 when absent.
std::size_t status_number(int pid, std::string_view key) {
  return status_number_in("/proc/" + std::to_string(pid) + "/status", key);
}

}  // namespace

std::size_t resident_kib(int pid) { return status_number(pid, "VmRSS:"); }

std::size_t peak_resident_kib(int pid) { return status_number(pid, "VmHWM:"); }

std::size_t thread_count(int pid) { return status_number(pid, "Threads:"); }

std::map<int, std::size_t> context_switches(int pid) {
  std::map<int, std::size_t> switches;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return switches;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string status = tasks + "/" + name + "/status";
    // A thread that ended meanwhile reads as none.
    const std::size_t voluntary = status_number_in(status, "voluntary_ctxt_switches:");
    // The other key is the tail of this one; matching at the line's start keeps them apart.
    const std::size_t forced = status_number_in(status, "nonvoluntary_ctxt_switches:");
    if (voluntary + forced > 0) switches[std::stoi(name)] = voluntary + forced;
  }
  ::closedir(dir);
  return switches;
}

std::size_t wake_ups_between(const std::map<int, std::size_t>& before, const std::map<int, std::size_t>& after) {
  std::size_t n = 0;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    // A thread missing from `before` is left out, and the comparison keeps the unsigned
    // subtraction from wrapping: {10: 5} and {10: 8, 12: 4} give 3.
    if (it != before.end() && count > it->second) n += count - it->second;
  }
  return n;
}

}  // namespace vantorel::testing
