#pragma once
// The runner page: a frame list, opened from a file (the command line's
// format) or edited in place, and the run's settings: repeat count, interval,
// timeout, stop on first failure, transaction must match. Start hands the
// window a plan; the window runs it.

#include <QVariantList>
#include <QWidget>
#include <optional>

#include "exchange/records/FrameListColumns.h"
#include "exchange/runs/Run.h"

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QSettings;
class QSpinBox;
class QTableWidget;

namespace workbench {

class RunnerPage : public QWidget {
  Q_OBJECT

 public:
  explicit RunnerPage(QWidget* parent = nullptr);

  // Loads a frame list file into the table; false, with the reason shown on
  // the page, when it cannot be read.
  bool OpenFrameList(const QString& path);
  // The table as a frame list file's text.
  QString FrameListText() const;
  // Replaces the table with a frame list's text.
  bool LoadFrameListText(const QString& text, const QString& name);
  // The table's cells as typed, row by row, and back: kept in the settings
  // as they stand, so a list with a bad cell is not lost between runs.
  QVariantList Cells() const;
  void SetCells(const QVariantList& rows, const QString& path);
  QString FrameListPath() const { return path_; }

  // The requests of the table, checked by the frame list's parser; nothing,
  // with the bad cell selected and the reason shown, when a row is refused.
  std::optional<std::vector<exchange::RunRequest>> Requests();
  // The run's settings applied to a plan.
  void ApplySettings(exchange::RunPlan& plan) const;

  void SetRunning(bool running);
  QString ErrorText() const;

  // The page's list and settings, kept between sessions under "run/".
  void Save(QSettings& settings) const;
  void Restore(const QSettings& settings);
  // The run's repetition and pause between exchanges.
  void SetRepeat(int times);
  void SetInterval(int milliseconds);

  // Where the "Примеры" menu finds the shipped example lists; the package's
  // folder unless told otherwise.
  void SetExamplesFolder(const QString& folder);
  // The examples beside the program's own folder, where an installed tree
  // and the build tree keep them; else where the package installs them.
  static QString DefaultExamplesFolder();
  static QString ExamplesFolderBeside(const QString& programFolder);

 signals:
  void RunRequested();
  // A cell or a setting was changed by the user.
  void Changed();

 private:
  void ShowCells(const std::vector<exchange::FrameListCells>& rows, const exchange::FrameListLayout& layout);
  void ShowError(const QString& text);
  void OpenClicked();
  void SaveClicked();
  void FillExamples();
  void SetPath(const QString& path);

  QTableWidget* table_;
  QSpinBox* repeat_;
  QSpinBox* interval_;
  QSpinBox* timeout_;
  QCheckBox* stopOnFail_;
  QCheckBox* transactionMustMatch_;
  QPushButton* examples_;
  QMenu* examplesMenu_;
  QString examplesFolder_;
  // Set while the page fills itself, so only the user's edits count as changes.
  bool filling_ = false;
  // The column order of the list as opened: a saved list keeps it.
  std::vector<exchange::FrameListColumn> order_;
  QString path_;
  QLabel* pathLabel_;
  QLabel* error_;
  QPushButton* start_;
  QPushButton* open_;
};

}  // namespace workbench
