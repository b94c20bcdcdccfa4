#include <QDir>
#include <QFile>
#include <QGuiApplication>
int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QDir().mkpath(argv[1]);
  QFile qrc(QString(argv[1]) + "/resources.qrc");
  qrc.open(QIODevice::WriteOnly);
  qrc.write("<RCC><qresource prefix=\"/\"></qresource></RCC>\n");
  return 0;
}
