// Child processes through fork(), execv() of /proc/self/exe, kill() and
// waitpid().
#include "drivers/children.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace torvanix {

namespace {

// In the child: a session of its own, the descriptors kept, standard input
// and output on /dev/null, no signal blocked.
[[noreturn]] void RunDoor(std::span<const int> keep, char* const argv[]) {
  sigset_t none;
  sigemptyset(&none);
  // The signal mask survives both fork and exec, so the door would otherwise start with whatever
  // this process had blocked.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    // A descriptor of 0, 1 or 2 here is itself a standard one and must stay open.
    if (null > STDERR_FILENO) close(null);
  }
  for (const int fd : keep) fcntl(fd, F_SETFD, 0);
  execv("/proc/self/exe", argv);
  // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from the
  // parent, which sees Code 127.
  _exit(127);
}

ChildEnd EndOf(pid_t pid, int status) {
  ChildEnd end;
  end.Pid = static_cast<long>(pid);
  end.Exited = WIFEXITED(status);
  end.Code = end.Exited ? WEXITSTATUS(status) : 0;
  end.Killed = WIFSIGNALED(status);
  end.Signal = end.Killed ? WTERMSIG(status) : 0;
  return end;
}

}  // namespace

long ChildStartDoor(std::span<const int> keep, const std::vector<std::string>& args,
                    std::string& why) {
  // Built before the fork, so the child allocates nothing; argv points into these copies, which
  // must not change until the exec.
  std::vector<std::string> texts = args;
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) RunDoor(keep, argv.data());
  if (pid < 0) why = std::strerror(errno);
  return pid < 0 ? -1 : static_cast<long>(pid);
}

bool ChildTakeEnded(ChildEnd& end) {
  int status = 0;
  const pid_t pid = waitpid(-1, &status, WNOHANG);
  // 0 means children are still running, -1 that there is none to wait for; each call takes at most
  // one.
  if (pid <= 0) return false;
  end = EndOf(pid, status);
  return true;
}

void ChildHangUp(long pid) {
  kill(static_cast<pid_t>(pid), SIGHUP);
}

ChildEnd ChildKill(long pid) {
  kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  // Blocks until the child is gone and reaps it, leaving no zombie.
  waitpid(static_cast<pid_t>(pid), &status, 0);
  return EndOf(static_cast<pid_t>(pid), status);
}

long ChildOwnId() {
  return static_cast<long>(getpid());
}

std::string ChildProgramDirectory() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  // readlink adds no terminating NUL, so the length comes from n.
  const std::string program(path, static_cast<size_t>(n));
  const size_t slash = program.rfind('/');
  // "/opt/door/bin" gives "/opt/door"; "/bin", with its slash at 0, gives "/".
  return slash == std::string::npos || slash == 0 ? "/" : program.substr(0, slash);
}

}  // namespace torvanix
