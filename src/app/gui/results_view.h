#pragma once
// The answer of a job in the window: the summary counts, the clients with
// their verdicts (a filter box narrows them), and for the selected client its
// join attempts and timeline. From a finding to its frames: Wireshark on the
// capture with the finding's display filter, the workbook in the desktop's
// program for it, the verdict as a line of text. Reads only the findings the
// job copied out of its engine, never the workbook.
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/gui/background_jobs.h"
#include "app/job_findings.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace tarnwick {

// What the results do outside the window; the window provides it, tests
// record it.
class DesktopActions {
 public:
  virtual ~DesktopActions() = default;
  // The program's full path when it is on PATH, empty otherwise.
  virtual QString find_program(const QString& name);
  virtual bool start_program(const QString& program, const QStringList& arguments);
  virtual bool open_file(const QString& path);
  virtual void copy_text(const QString& text);
};

class ResultsView : public QWidget {
  Q_OBJECT

 public:
  ResultsView(DesktopActions& desktop, QWidget* parent = nullptr);

  // Forgets the captures shown (a new job starts); a batch lists its
  // captures' lines from the start.
  void clear(bool batch = false);
  // Adds a capture that ended to the list; the first with findings is shown.
  void add_capture(const CaptureFindings& capture);

  const std::vector<CaptureFindings>& captures() const { return captures_; }
  // The findings shown, or null.
  const JobFindings* shown() const { return shown_.get(); }
  // The client of the selected row, or null.
  const ClientFinding* selected_client() const;

 private slots:
  void apply_filter();
  void on_client_selected();
  void on_capture_selected();
  void open_in_wireshark();
  void open_workbook();
  void copy_verdict();

 private:
  void build_layout();
  void show_findings(std::shared_ptr<const JobFindings> findings);
  void fill_clients();
  void fill_attempts(const ClientFinding& client);
  void fill_timeline(const ClientFinding& client);
  QString chosen_display_filter() const;
  void say(const QString& text);

  DesktopActions& desktop_;
  std::vector<CaptureFindings> captures_;
  std::shared_ptr<const JobFindings> shown_;
  std::vector<size_t> row_clients_;  // client index of each table row

  QListWidget* capture_lines_ = nullptr;
  QLabel* summary_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QTableWidget* clients_ = nullptr;
  QLabel* verdict_ = nullptr;
  QTabWidget* details_ = nullptr;
  QTableWidget* attempts_ = nullptr;
  QTableWidget* timeline_ = nullptr;
  QLabel* action_status_ = nullptr;
  QPushButton* wireshark_ = nullptr;
  QPushButton* workbook_ = nullptr;
  QPushButton* copy_ = nullptr;
};

}  // namespace tarnwick
