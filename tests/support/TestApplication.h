#pragma once
// The one Qt application object of a test binary, made on first use and kept
// for the binary's life, as the program keeps the one it makes at start.

#include <string>

namespace testsupport {

// App is QCoreApplication, QGuiApplication or QApplication; `name` is the
// program name it is given.
template <class App>
App& TheApplication(const char* name) {
  static int argc = 1;
  static std::string programName = name;
  static char* argv[] = {programName.data(), nullptr};
  static App* application = new App(argc, argv);
  return *application;
}

}  // namespace testsupport
