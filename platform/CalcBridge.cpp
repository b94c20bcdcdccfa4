/*
 * Runs one hand-over as a child process and turns its outcome into text: an empty string for
 * success, otherwise a sentence for the user. InsertPicture spawns the bridge with its standard
 * output on a pipe and follows that pipe line by line. A "step" line renews the deadline, while
 * "fail" and "done" are only kept until the output ends and the exit status is known. The loop
 * also watches the cancel flag, and each way out of it ends with the child reaped.
 */
#include "platform/CalcBridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string_view>

extern char** environ;

namespace tovira::platform {
namespace {

using Clock = std::chrono::steady_clock;

// What the user reads for each step the bridge reports.
std::string StepText(const std::string& step) {
  static const std::map<std::string, std::string> texts = {
      {"connect", "connecting to LibreOffice Calc"},
      {"start", "starting LibreOffice Calc"},
      {"open", "opening the template"},
      {"sheet", "finding the template's active sheet"},
      {"picture", "reading the print sheet"},
      {"insert", "inserting the picture"},
      {"store", "storing the document"},
  };
  // An empty or unknown step gets the general text; failures before the spawn pass "" and count on
  // this.
  const auto found = texts.find(step);
  return found != texts.end() ? found->second : "starting the hand-over";
}

// Step "open" with detail "no answer within 60 s" gives "... Calc: opening the template failed (no
// answer within 60 s)."
std::string Failure(const std::string& step, const std::string& detail) {
  std::string text =
      "The print sheet could not be handed to LibreOffice Calc: " + StepText(step) + " failed";
  if (!detail.empty()) {
    text += " (" + detail + ")";
  }
  return text + ".";
}

// Points with a decimal point whatever the locale: the station runs under
// the user's locale, where printf could write "322,50".
std::string Format(double value) {
  char buffer[32];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  // to_chars writes no terminating null, so the end pointer sets the length.
  return std::string(buffer, end.ptr);
}

// The signal goes to this one process, not to its group. The wait keeps a killed child from
// staying a zombie, and is repeated when a signal interrupts it.
void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

CalcBridgeOptions StationCalcBridgeOptions() {
  CalcBridgeOptions options;
  const std::string binaryDir = QCoreApplication::applicationDirPath().toStdString();
  options.bridgePath = binaryDir + "/tovira2-calc";
  std::error_code ignored;
  if (!std::filesystem::exists(options.bridgePath, ignored)) {
    // Installed: a program only the station runs lives in its private folder.
    options.bridgePath = binaryDir + "/../lib/tovira2/tovira2-calc";
  }
  // The user id keeps two users on one machine off each other's pipe: id 1000 gives
  // tovira2_calc_1000.
  options.pipeName = "tovira2_calc_" + std::to_string(::getuid());
  return options;
}

std::string LibreOfficeCalc::InsertPicture(const std::string& templatePath,
                                           const std::string& picturePath,
                                           const PictureFrame& frame) {
  // Reset first, so that a hand-over that fails early does not report the office of the one
  // before.
  startedOffice_ = 0;
  // Nothing sets the flag back: after Cancel, every later hand-over on this object ends here.
  if (cancelled_.load()) {
    return Failure("", "the station is ending");
  }
  std::error_code ignored;
  if (!std::filesystem::exists(options_.officeProgram, ignored)) {
    return "LibreOffice Calc is not installed (" + options_.officeProgram +
           " is missing): the print sheet cannot be handed over.";
  }
  std::vector<std::string> args = {
      options_.bridgePath,  "--template", templatePath,        "--picture",
      picturePath,          "--left",     Format(frame.left),  "--top",
      Format(frame.top),    "--width",    Format(frame.width), "--height",
      Format(frame.height), "--pipe",     options_.pipeName};
  args.insert(args.end(), options_.extraArguments.begin(), options_.extraArguments.end());
  // These pointers reach into the strings of `args`, which must stay unchanged until the spawn has
  // returned.
  std::vector<char*> argv;
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  // Both ends close on exec; the duplicate made on descriptor 1 does not carry that flag, so the
  // bridge keeps just its standard output.
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    return Failure("", "no pipe to the hand-over program");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In a background process group, a read from the terminal would stop the bridge; /dev/null gives
  // it an immediate end of input instead.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: a Ctrl+C in the station's terminal is the station's.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // LibreOffice's libraries are found in its program folder, first.
  std::vector<std::string> environment;
  std::string libraryPath =
      "LD_LIBRARY_PATH=" + std::filesystem::path(options_.officeProgram).parent_path().string();
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string_view text(*variable);
    if (text.starts_with("LD_LIBRARY_PATH=")) {
      // 16 is the length of "LD_LIBRARY_PATH=". An empty value adds nothing, since a trailing
      // colon would make the loader search the current directory.
      if (text.size() > 16) {
        libraryPath += ':';
        libraryPath += text.substr(16);
      }
    } else {
      environment.emplace_back(text);
    }
  }
  environment.push_back(std::move(libraryPath));
  std::vector<char*> envp;
  for (std::string& variable : environment) {
    envp.push_back(variable.data());
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, options_.bridgePath.c_str(), &actions, &attributes,
                                    argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(channel[1]);
  if (spawned != 0) {
    ::close(channel[0]);
    return Failure("", "the program " + options_.bridgePath + " cannot be run");
  }

  // Until the first report, silence counts as a failure to connect, under the longer deadline.
  std::string step = "connect";
  std::string failure;
  bool done = false;
  bool overran = false;
  auto deadline = Clock::now() + options_.connectDeadline;
  std::string pending;
  bool cancelled = false;
  bool lost = false;  // the bridge's output can no longer be read
  for (;;) {
    if (cancelled_.load()) {
      cancelled = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      overran = true;
      break;
    }
    pollfd watch{channel[0], POLLIN, 0};
    // Waits at most 200 ms at a time so that a cancel is seen soon; with 50 ms left it waits only
    // 50.
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left, 200)));
    if (ready < 0 && errno != EINTR) {
      lost = true;
      break;
    }
    if (ready <= 0) {
      continue;
    }
    char buffer[512];
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      lost = true;
      break;
    }
    // End of output can arrive because the station closed its own copy of the write end right
    // after the spawn.
    if (got == 0) {
      break;  // the bridge has ended
    }
    // A read may end inside a line: "step op" stays here until "en" and the newline follow.
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("step ", 0) == 0) {
        step = line.substr(5);
        // The deadline runs per step, not for the whole hand-over; each report starts it afresh.
        deadline = Clock::now() + (step == "connect" || step == "start" ? options_.connectDeadline
                                                                        : options_.stepDeadline);
      } else if (line.rfind("office ", 0) == 0) {
        startedOffice_ = std::atoi(line.c_str() + 7);
      } else if (line.rfind("fail ", 0) == 0) {
        // Only kept: reading goes on until the bridge closes its output or the deadline passes.
        failure = line.substr(5);
      } else if (line == "done") {
        done = true;
      }
    }
  }
  ::close(channel[0]);
  if (cancelled) {
    KillAndReap(pid);
    return Failure(step, "the station is ending");
  }
  if (lost) {
    // Not waited for: nothing tells any more when it would end.
    KillAndReap(pid);
    return Failure(step, "the hand-over program could not be followed");
  }
  if (overran) {
    KillAndReap(pid);
    // Must make the same choice as the deadline above, so that the message names the limit that
    // ran out. Parts of a second are dropped: 1500 ms reads as 1 s.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        step == "connect" || step == "start" ? options_.connectDeadline : options_.stepDeadline);
    return Failure(step, "no answer within " + std::to_string(seconds.count()) + " s");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // "done" alone is not enough: a bridge that reports it and then crashes or exits with another
  // code counts as failed.
  if (done && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return {};
  }
  // The bridge's own reason comes before its exit status, which tells the user less.
  if (!failure.empty()) {
    return Failure(step, failure);
  }
  if (WIFSIGNALED(status)) {
    return Failure(step,
                   "the hand-over program ended with signal " + std::to_string(WTERMSIG(status)));
  }
  return Failure(step, "the hand-over program ended with code " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
}

}  // namespace tovira::platform
