// The window's start, in the window module: options, the driver backend, the
// error boxes and Form1, then the message loop until the window is closed.
// The program loads this module only when the window is wanted.

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSettings>
#include <cstdio>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/Language.h"
#include "app/QuitOnInterrupt.h"
#include "app/StartOptions.h"
#include "app/WindowEntry.h"
#include "app/WorkbenchLink.h"
#include "device/D2XXUnit.h"
#include "device/d2xx/Backend.h"
#include "ui/ErrorBoxes.h"
#include "ui/TForm1.h"
#include "workbench/LatencyTimer.h"

namespace {

// A message before the window exists: on the terminal, or in a box where a
// GUI program has none (as the command-line parser does it).
void ShowStartMessage(int& argc, char** argv, const QString& text, bool failure) {
#ifdef Q_OS_WIN
  QApplication application(argc, argv);
  if (failure) {
    QMessageBox::critical(nullptr, ui::ApplicationTitle(), text);
  } else {
    QMessageBox::information(nullptr, ui::ApplicationTitle(), text);
  }
#else
  Q_UNUSED(argc);
  Q_UNUSED(argv);
  std::fputs(qPrintable(text.endsWith(u'\n') ? text : text + u'\n'), failure ? stderr : stdout);
#endif
}

// --help-all: Qt lists its own options only once the application object
// exists. The offscreen platform (last, so it wins) needs no display for that.
int ShowHelpWithQtOptions(int argc, char** argv) {
  std::vector<char*> withOffscreen(argv, argv + argc);
  char platformOption[] = "-platform";
  char offscreen[] = "offscreen";
  withOffscreen.push_back(platformOption);
  withOffscreen.push_back(offscreen);
  int count = static_cast<int>(withOffscreen.size());
  withOffscreen.push_back(nullptr);
  QApplication application(count, withOffscreen.data());
  app::ShowHelpWithQtOptions();
  return 0;
}

int RunWindow(int& argc, char** argv) {
  // The command line and the driver backend come before the window system, so
  // a missing driver library is answered without a display.
  const std::vector<std::string> arguments(argv, argv + argc);
  const app::StartRequest request = app::ParseProgramArguments(arguments);
  if (const auto* done = std::get_if<app::StartExit>(&request)) {
    if (done->withQtOptions) return ShowHelpWithQtOptions(argc, argv);
    ShowStartMessage(argc, argv, done->text, done->exitCode != 0);
    return done->exitCode;
  }
  const auto& options = std::get<app::StartOptions>(request);
  app::BackendChoice choice = app::MakeBackend(options);
  if (!choice.Ok()) {
    ShowStartMessage(argc, argv, QString::fromStdString(choice.Detail()), true);
    return 1;
  }

  // A terminate request or a hang-up ends the window as its close does.
  const app::QuitOnInterrupt interrupts;
  QApplication application(argc, argv);
  if (interrupts.Interrupted()) return 0;
  // The desktop shell takes the icon of the menu entry named here; the window
  // itself carries the program's own copy, with no icon theme to look through.
  QGuiApplication::setDesktopFileName(QStringLiteral("rs485-monitor"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/rs485-monitor.png")));
  d2xx::InstallBackend(std::move(*choice));
  D2XXUnit::SetErrorSink(ui::ShowDeviceErrorBox);

  // The workbench keeps its own settings; the main window keeps none.
  QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("rs485-monitor"),
                     QStringLiteral("workbench"));
  // One language for both windows: the option's, else the workbench's choice.
  const QString languageName =
      options.language.isEmpty() ? settings.value(QLatin1String(workbench::LanguageKey)).toString() : options.language;
  const app::Language language = app::LanguageNamed(languageName).value_or(app::Language::Russian);
  if (!app::InstallLanguage(application, language)) {
    std::fputs("rs485-monitor: the English translation is missing from the window's module; the window stays Russian.\n",
               stderr);
  }

  ui::TForm1 Form1;
  workbench::WorkbenchSetup setup;
  setup.adapters = app::AdapterListerFor(options.bus);
  setup.latencyQuery = app::LatencyQueryFor(options.bus);
  setup.sysfsRoot = QString::fromLatin1(workbench::SystemSysfsRoot);
  setup.settings = &settings;
  app::WorkbenchLink workbench(Form1, std::move(setup));
  Form1.show();
  // Beside the main window, which stays the active one: its first activation
  // is its own.
  if (options.workbench) workbench.Open(workbench::Page::Exchanges, false);
  const int result = QApplication::exec();
  // No device is open between Sends; the backend goes with the program.
  d2xx::InstallBackend(nullptr);
  return result;
}

}  // namespace

extern "C" Q_DECL_EXPORT const char* rs485_monitor_window_version() { return RS485_VERSION; }

extern "C" Q_DECL_EXPORT int rs485_monitor_window_main(int* argc, char** argv, const char* subcommandHelp) {
  app::SetSubcommandHelp(subcommandHelp);
  return RunWindow(*argc, argv);
}

static_assert(std::is_same_v<decltype(&rs485_monitor_window_version), app::WindowModuleVersion>);
static_assert(std::is_same_v<decltype(&rs485_monitor_window_main), app::WindowModuleMain>);
