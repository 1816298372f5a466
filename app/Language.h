#pragma once
// The window's language. The program speaks Russian, its own texts as they
// are written in the sources, with Qt's dialogs and menus in Russian from the
// system's Qt translations; English on request, through the program's own
// translation (translations/, built into the window's module).

#include <QString>
#include <optional>

class QCoreApplication;

namespace app {

enum class Language { Russian, English };

// "ru" or "en"; nothing for any other name.
std::optional<Language> LanguageNamed(const QString& name);
QString LanguageName(Language language);

// Where the program's own translations are: built into the window's module.
inline constexpr char ProgramTranslations[] = ":/i18n";

// Installs the translators for the language on the application, which owns
// them, and makes it the default locale: the language in use is the default
// locale's (English, else Russian). False when the program's English translation cannot be loaded (the
// window then stays Russian); Qt's own Russian texts are taken where the
// system has them.
bool InstallLanguage(QCoreApplication& application, Language language,
                     const QString& programTranslations = QString::fromLatin1(ProgramTranslations));

}  // namespace app
