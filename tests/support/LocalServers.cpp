/*
 * Starts real peer programs as child processes for tests and talks to them over loopback. Each
 * server takes its port from FreePort and puts its files in its own folder when constructed; Start
 * then launches the program and polls until it answers, and Stop or the destructor ends it. HTTP
 * requests and file preparation go through Output, which runs shell commands such as curl and
 * dump2dcm.
 */
#include "tests/support/LocalServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

namespace tovira::dicom::test {

// Binding to port 0 lets the kernel pick an unused port, which getsockname reads back. The socket
// is closed before returning, so the number is not reserved. The result is 0 when binding fails.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// The kernel completes connections for a listening socket by itself, so a client connects although
// accept is never called. The port stays 0 if any step fails.
SilentPeer::SilentPeer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Connections wait in the backlog; nothing ever reads them.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd_, 16) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

SilentPeer::~SilentPeer() {
  ::close(fd_);
}

// The exit status is dropped: a command that could not run and one that printed nothing both give
// an empty string. Standard error is included only if the command redirects it.
std::string Output(const std::string& command) {
  std::string text;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      text.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return text;
}

// The body runs before dir_ is destroyed, so the process has ended while its folder still exists.
LocalServer::~LocalServer() {
  Stop();
}

// True means only that the fork succeeded. If the program cannot be executed, the child exits with
// 127, and callers notice only because their polling gets no answer.
bool LocalServer::Launch(const std::vector<std::string>& argv, const std::string& logName) {
  const std::string log = dir_.path() + "/" + logName;
  std::vector<char*> args;
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  // execvp finds the end of the arguments by this null pointer.
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    std::FILE* out = std::fopen(log.c_str(), "w");
    if (out != nullptr) {
      ::dup2(::fileno(out), 1);
      ::dup2(::fileno(out), 2);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  pid_ = pid;
  return pid > 0;
}

// The child leads its own process group, so the negative pid also reaches processes it started.
// The plain pid covers a child that has not yet called setpgid.
void LocalServer::Stop() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  // 200 waits of 50 ms give the process about 10 seconds to end by itself before SIGKILL. waitpid
  // also reaps it, so no zombie remains.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Orthanc::Orthanc() : dicomPort_(FreePort()), httpPort_(FreePort()) {
  std::ofstream config(folder() + "/orthanc.json");
  config << "{\n"
         << "  \"Name\": \"tovira-test\",\n"
         << "  \"StorageDirectory\": \"" << folder() << "/storage\",\n"
         << "  \"IndexDirectory\": \"" << folder() << "/storage\",\n"
         << "  \"DicomAet\": \"" << kAeTitle << "\",\n"
         << "  \"DicomPort\": " << dicomPort_ << ",\n"
         << "  \"HttpPort\": " << httpPort_ << ",\n"
         << "  \"RemoteAccessAllowed\": false,\n"
         << "  \"AuthenticationEnabled\": false,\n"
         << "  \"DicomCheckCalledAet\": true,\n"
         << "  \"StorageCompression\": false,\n"
         << "  \"Plugins\": []\n"
         << "}\n";
}

// A server that is already running is not launched twice, only polled. After Stop, the same
// configuration file is used again, which keeps ports and storage.
bool Orthanc::Start() {
  if (!running() && !Launch({"Orthanc", folder() + "/orthanc.json"}, "orthanc.log")) {
    return false;
  }
  // A cold start on a loaded machine takes a while: poll for a minute.
  for (int i = 0; i < 600; ++i) {
    // A refused connection makes Get return an empty string, which counts as not ready yet.
    if (Get("/system").find("\"DicomAet\"") != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::vector<std::string> Orthanc::InstanceIds() const {
  // The answer is a JSON list of quoted IDs.
  const std::string list = Get("/instances");
  std::vector<std::string> ids;
  // For ["a","b"] the quotes at 1 and 3 enclose a, then the search resumes at 5 for b. An empty
  // list gives no IDs.
  for (std::size_t at = list.find('"'); at != std::string::npos;) {
    const std::size_t end = list.find('"', at + 1);
    if (end == std::string::npos) {
      break;
    }
    ids.push_back(list.substr(at + 1, end - at - 1));
    at = list.find('"', end + 1);
  }
  return ids;
}

void Orthanc::Download(const std::string& path, const std::string& file) const {
  Output("curl -s --max-time 20 -o '" + file + "' 'http://127.0.0.1:" + std::to_string(httpPort_) +
         path + "'");
}

std::string Orthanc::Get(const std::string& path) const {
  return Output("curl -s --max-time 20 'http://127.0.0.1:" + std::to_string(httpPort_) + path +
                "'");
}

// wlmscpfs serves one subfolder per called AE title and expects a lockfile in it.
WorklistServer::WorklistServer() : port_(FreePort()) {
  const std::string entries = folder() + "/worklists/" + kAeTitle;
  Output("mkdir -p '" + entries + "' && touch '" + entries + "/lockfile'");
}

bool WorklistServer::AddEntry(const std::string& name, const std::string& dump) {
  const std::string text = folder() + "/" + name + ".dump";
  // The temporary stream closes at the end of this statement, so the dump is fully written before
  // dump2dcm reads it.
  std::ofstream(text, std::ios::binary) << dump;
  const std::string file = folder() + "/worklists/" + kAeTitle + "/" + name + ".wl";
  return Output("dump2dcm -q '" + text + "' '" + file + "' 2>&1 && echo ok").find("ok") !=
         std::string::npos;
}

bool WorklistServer::Start() {
  // As a RIS does: each answer carries the character set its texts are in.
  if (!Launch(
          {"wlmscpfs", "--keep-char-set", "-dfp", folder() + "/worklists", std::to_string(port_)},
          "wlmscpfs.log")) {
    return false;
  }
  for (int i = 0; i < 600; ++i) {
    // Each try needs a new socket, since one whose connect failed cannot be reliably reused.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (open) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace tovira::dicom::test
