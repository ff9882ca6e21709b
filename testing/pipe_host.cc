/*
 * Runs a child process with its standard input and output on two pipes and leaves the pumping to
 * the caller. start() builds the pipes, arguments and environment and spawns the child; write()
 * and read_some() then each use one of the two descriptors; wait() closes both and reaps the
 * child. The destructor calls wait(), so dropping a host blocks until its child has ended.
 */
#include "testing/pipe_host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

extern char** environ;

namespace vantorel::testing {

std::unique_ptr<PipeHost> PipeHost::start(const ChildSpec& spec) {
  int to_child[2];
  int from_child[2];
  // Close-on-exec keeps these ends out of other children, which could otherwise hold a pipe open;
  // the dup2 actions below give the child copies at 0 and 1 without the flag.
  if (::pipe2(to_child, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return nullptr;
  }
  std::vector<std::string> argv_text = {spec.program};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  // The pointers go into argv_text, which must not grow from here on.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The inherited environment, with the changes the caller asked for laid over it.
  std::map<std::string, std::string> env_map;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) env_map[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : spec.env) {
    if (value) {
      env_map[name] = *value;
    } else {
      env_map.erase(name);
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [name, value] : env_map) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  // This process has dropped the child's ends by now; keeping from_child[1] would leave
  // read_some() without an end of output.
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return nullptr;
  }
  return std::unique_ptr<PipeHost>(new PipeHost(pid, to_child[1], from_child[0]));
}

PipeHost::~PipeHost() { wait(); }

bool PipeHost::write(std::string_view bytes) const {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void PipeHost::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool PipeHost::read_some(std::string& into) const {
  char buffer[256 * 1024];
  while (true) {
    ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
}

int PipeHost::wait() {
  close_input();
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  // The flag keeps a second call, such as the destructor's, from waiting for a pid the system may
  // have reused.
  if (!reaped_) {
    reaped_ = true;
    if (::waitpid(pid_, &status_, 0) != pid_) status_ = -1;
  }
  return status_;
}

}  // namespace vantorel::testing
