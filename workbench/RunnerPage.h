#pragma once
// The runner page: a frame list, opened from a file (the command line's
// format) or edited in place, and the run's settings: repeat count, interval,
// timeout, stop on first failure, transaction must match. Start hands the
// window a plan; the window runs it.

#include <QVariantList>
#include <QWidget>
#include <optional>

#include "exchange/FrameListColumns.h"
#include "exchange/Run.h"

class QCheckBox;
class QLabel;
class QPushButton;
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

  QTableWidget* table;
  QSpinBox* repeat;
  QSpinBox* interval;
  QSpinBox* timeout;
  QCheckBox* stopOnFail;
  QCheckBox* transactionMustMatch;

 signals:
  void RunRequested();

 private:
  void ShowCells(const std::vector<exchange::FrameListCells>& rows);
  void ShowError(const QString& text);
  void OpenClicked();
  void SaveClicked();

  QString path_;
  QLabel* pathLabel_;
  QLabel* error_;
  QPushButton* start_;
  QPushButton* open_;
};

}  // namespace workbench
