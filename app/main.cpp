// Tovira2: a capture station for endoscopic examinations.
#include <sys/stat.h>

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <opencv2/core/utility.hpp>

#include "app/StationApp.h"
#include "app/WorkFolder.h"
#include "platform/OpenCvCamera.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tovira2 [--workdir DIR | --user-workdir] "
               "[--synthetic-camera [--synthetic-camera]] [--simulated-foot-switch]\n"
               "  --workdir DIR    keep the store, settings, help and templates in DIR\n"
               "                   (created when missing; default: the current folder)\n"
               "  --user-workdir   the same in the user's own folder ~/Tovira2\n");
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  // Everything the station and its libraries create (stills, movies, the
  // index, the archive's queue, the settings with the ID history) names
  // patients: folders 0700 and files 0600 whatever the session's umask.
  ::umask(::umask(0) | 077);
  // The station's own threads (the camera's, the capture loop's, the
  // encoder's, the window's) keep both cores busy at 60 frames/s; OpenCV's
  // pool beside them only adds the cost of handing work over and waiting.
  cv::setNumThreads(1);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tovira2"));
  tovira::app::StartOptions options;
  bool workDirGiven = false;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    // Given twice, a second test picture is camera 1.
    if (arguments[i] == QLatin1String("--synthetic-camera") &&
        options.syntheticCameras < tovira::platform::kMaxSyntheticCameras) {
      ++options.syntheticCameras;
    } else if (arguments[i] == QLatin1String("--simulated-foot-switch")) {
      // A test facility of the whole-program tests.
      options.simulatedFootSwitch = true;
    } else if (arguments[i] == QLatin1String("--workdir") && i + 1 < arguments.size() &&
               !workDirGiven && !arguments[i + 1].isEmpty()) {
      options.workDir = arguments[++i].toStdString();
      workDirGiven = true;
    } else if (arguments[i] == QLatin1String("--user-workdir") && !workDirGiven) {
      options.workDir = tovira::app::UserWorkDir();
      workDirGiven = true;
      if (options.workDir.empty()) {
        std::fprintf(stderr, "tovira2: the home folder is unknown; name one with --workdir\n");
        return 1;
      }
    } else {
      return Usage();
    }
  }
  options.dataDir = tovira::app::InstalledDataDir(QApplication::applicationDirPath().toStdString());
  tovira::app::StationApp app(options);
  return app.InitInstance();
}
