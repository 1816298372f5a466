// The program's main block. The subcommands, --help and --version are answered
// here, on Qt Core alone; the window, with the window system's libraries, is in
// a module loaded only when the window is wanted (app/WindowModule.h).

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "app/StartOptions.h"
#include "app/Subcommands.h"
#include "app/WindowModule.h"

int main(int argc, char* argv[]) {
  // The command line comes before the window system, so --help and --version
  // are answered without a display.
  const std::vector<std::string> arguments(argv, argv + argc);
  QCoreApplication::setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName());
  QCoreApplication::setApplicationVersion(QStringLiteral(RS485_VERSION));

  // Subcommands run without the window and without a display.
  if (const auto subcommand = app::FindSubcommand(arguments)) return app::RunSubcommand(argc, argv, *subcommand);
  const std::string subcommandHelp = app::SubcommandHelpText();
  app::SetSubcommandHelp(subcommandHelp);

  // --help-all needs the application object of a window program to list Qt's
  // options; the module answers it, and shows the messages where a box is the
  // only place for them.
  const app::StartRequest request = app::ParseProgramArguments(arguments);
  if (const auto* done = std::get_if<app::StartExit>(&request);
      done != nullptr && !done->withQtOptions && !app::StartMessagesNeedWindow()) {
    const QString& text = done->text;
    std::fputs(qPrintable(text.endsWith(u'\n') ? text : text + u'\n'), done->exitCode != 0 ? stderr : stdout);
    return done->exitCode;
  }
  return app::RunWindowModule(argc, argv, subcommandHelp);
}
