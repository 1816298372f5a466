#include "app/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace app {

std::optional<Language> LanguageNamed(const QString& name) {
  if (name == QLatin1String("ru")) return Language::Russian;
  if (name == QLatin1String("en")) return Language::English;
  return std::nullopt;
}

QString LanguageName(Language language) {
  return language == Language::English ? QStringLiteral("en") : QStringLiteral("ru");
}

bool InstallLanguage(QCoreApplication& application, Language language, const QString& programTranslations) {
  // Dates, month names and numbers Qt writes itself (the file dialog's
  // dates) in the window's language, not the system's.
  QLocale::setDefault(language == Language::English ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                    : QLocale(QLocale::Russian, QLocale::Russia));
  if (language == Language::Russian) {
    // Qt's own texts (file dialogs, message box buttons, context menus) are
    // English unless translated; the program's are Russian as written.
    auto* qt = new QTranslator(&application);
    if (qt->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(qt);
    } else {
      delete qt;
    }
    return true;
  }
  auto* program = new QTranslator(&application);
  if (!program->load(QStringLiteral("rs485-monitor_en"), programTranslations)) {
    delete program;
    return false;
  }
  QCoreApplication::installTranslator(program);
  return true;
}

}  // namespace app
