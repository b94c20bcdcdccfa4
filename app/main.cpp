// Tovira2: a capture station for endoscopic examinations.
#include <QApplication>
#include <QStringList>

#include <cstdio>

#include "app/CTovira2App.h"
#include "platform/OpenCvCamera.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tovira2"));
  tovira::app::StartOptions options;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    // Given twice, a second test picture is camera 1.
    if (arguments[i] == QLatin1String("--synthetic-camera") &&
        options.syntheticCameras < tovira::platform::kMaxSyntheticCameras) {
      ++options.syntheticCameras;
    } else if (arguments[i] == QLatin1String("--simulated-foot-switch")) {
      // A test facility of the whole-program tests.
      options.simulatedFootSwitch = true;
    } else {
      std::fprintf(stderr,
                   "usage: tovira2 [--synthetic-camera [--synthetic-camera]] "
                   "[--simulated-foot-switch]\n");
      return 64;
    }
  }
  tovira::app::CTovira2App app(options);
  return app.InitInstance();
}
