#pragma once

// Real DICOM peers for the tests, started here on the loopback address with
// private folders and free ports, and stopped when the object goes.

#include <string>
#include <vector>

#include "tests/store/TempDir.h"

namespace tovira::dicom::test {

// A port on 127.0.0.1 that nothing listens on at the moment of asking.
int FreePort();

// Runs `command` (through the shell) and returns its standard output.
std::string Output(const std::string& command);

class LocalServer {
 public:
  LocalServer() = default;
  virtual ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& folder() const { return dir_.path(); }
  void Stop();

 protected:
  // Starts `argv` with its output in `logName` below the folder.
  bool Launch(const std::vector<std::string>& argv, const std::string& logName);

 private:
  tovira::test::TempDir dir_;
  int pid_ = -1;
};

// Orthanc with its DICOM port and REST port, waiting until the REST API answers.
class Orthanc final : public LocalServer {
 public:
  static constexpr const char* kAeTitle = "TESTPACS";
  Orthanc();
  int dicomPort() const { return dicomPort_; }
  int httpPort() const { return httpPort_; }
  // A GET of the REST API at `path` ("/instances"), its body.
  std::string Get(const std::string& path) const;
  // The IDs Orthanc gives the instances it holds.
  std::vector<std::string> InstanceIds() const;
  // The same, into `file`.
  void Download(const std::string& path, const std::string& file) const;
  // Starts it (again) on the same ports and storage; false when it did not come up.
  bool Start();

 private:
  int dicomPort_;
  int httpPort_;
};

// A peer that takes the connection and never answers: an archive that hangs.
class SilentPeer final {
 public:
  SilentPeer();
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// DCMTK's worklist server over a folder of worklist files that the test writes.
class WorklistServer final : public LocalServer {
 public:
  static constexpr const char* kAeTitle = "TESTRIS";
  WorklistServer();
  int port() const { return port_; }
  // Writes one worklist file from DCMTK's dump text; false when dump2dcm refused it.
  bool AddEntry(const std::string& name, const std::string& dump);
  // Starts it and waits until its port takes connections.
  bool Start();

 private:
  int port_;
};

}  // namespace tovira::dicom::test
