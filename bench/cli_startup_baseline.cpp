// The smallest program the subcommands' start is held against: a
// QCoreApplication linked with Qt Core and SerialPort, which starts, prints its
// version and ends.

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <cstdio>

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));
  // SerialPort is loaded as the program loads it, with nothing of it run.
  [[maybe_unused]] QList<qint32> (*volatile baudRates)() = &QSerialPortInfo::standardBaudRates;
  std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
              qPrintable(QCoreApplication::applicationVersion()));
  return 0;
}
