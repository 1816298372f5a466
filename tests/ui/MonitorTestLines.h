#pragma once
// Hex lines as the monitor shows them, for the monitor's tests.

#include <QRandomGenerator>
#include <QString>
#include <string>

namespace monitortest {

// `bytes` bytes in hex, each with its space, stepping by 7 from `seed`.
inline std::string HexLine(int bytes, int seed = 0) {
  std::string line;
  for (int i = 0; i < bytes; ++i) line += QString::asprintf("%02X ", (seed + i * 7) & 0xFF).toStdString();
  return line;
}

// A random hex line of about a row of `width` pixels or less: now and then
// digits only, a double space, no last space or a leading space.
inline QString RandomHexLine(QRandomGenerator& random, int width) {
  const QString hex = QStringLiteral("0123456789ABCDEF");
  QString line;
  const int bytes = random.bounded(1, 3 + width / 14);
  const bool digitsOnly = random.bounded(4) == 0;
  for (int b = 0; b < bytes; ++b) {
    for (int d = 0; d < 2; ++d) line += hex[random.bounded(digitsOnly ? 10 : 16)];
    line += QString(random.bounded(8) == 0 ? 2 : 1, u' ');
  }
  if (random.bounded(4) == 0) line.chop(1);
  if (random.bounded(8) == 0) line.prepend(u' ');
  return line;
}

}  // namespace monitortest
