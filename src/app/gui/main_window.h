#pragma once
// The desktop window: pick a capture (or several, or a folder), set the
// options, run the processing job on a worker thread, and show its answer:
// the clients and their verdicts. The window's thread owns every element;
// the worker only puts its messages on the queue and hands over each
// capture's findings, which a timer polls every 100 ms without blocking.
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "app/gui/background_jobs.h"
#include "app/gui/results_view.h"
#include "app/job_queue.h"

class QApplication;
class QCheckBox;
class QDialog;
class QFormLayout;
class QGroupBox;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolButton;
class QUrl;

namespace tarnwick {

// The status text: a label that tells when it is clicked.
class StatusText : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

class MainWindow : public QWidget, public DesktopActions {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);
  ~MainWindow() override;

  // A job has been started and its worker has not yet returned.
  bool processing() const { return processing_; }
  JobQueue& queue() { return *queue_; }
  // The options the last job was started with.
  const Options& last_job_options() const { return last_job_options_; }
  ResultsView& results() { return *results_; }

  // Puts the captures into the path field and starts the job on them.
  void process_captures(const std::vector<std::string>& paths);

 public slots:
  // One turn of the loop: move the progress bar, take the captures that
  // ended and the queue's messages, and go back to idle once the worker has
  // returned.
  void poll_queue();

 protected:
  // Seams for the modal parts, so tests can run the window without blocking.
  virtual void run_modal(QDialog& dialog);
  virtual QStringList choose_files();
  virtual bool open_help_page(const QUrl& url);

  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  void on_process_file();
  void on_browse();
  void on_about();
  void on_licenses();
  void on_status_clicked();

 private:
  void build_layout();
  QGroupBox* build_options();
  void fill_recent_menu();
  void show_box(int icon, const QString& title, const QString& text);
  JobRequest job_request(const std::vector<std::string>& paths, bool batch, bool merge) const;
  // The keys of the passphrase field and the keys file; a fault is shown and
  // the job not started (false). The keys go to the job only, never to the
  // settings.
  bool read_keys(std::vector<KeyEntry>& keys);
  void remember_captures(const std::vector<std::string>& paths);
  void set_launcher_enabled(bool enabled);
  void enter_running();
  void enter_idle();
  void advance_progress(const BackgroundJob& job, bool ended);
  void job_ended(const BackgroundJob& job);
  void merged_job_ended();

  std::shared_ptr<JobQueue> queue_;
  BackgroundJobs jobs_;
  Options last_job_options_;
  bool processing_ = false;
  int iteration_ = 0;
  QTimer poll_timer_;

  QLineEdit* file_name_ = nullptr;
  QPushButton* browse_ = nullptr;
  QToolButton* recent_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QCheckBox* verbose_ = nullptr;
  QCheckBox* probing_ = nullptr;
  QCheckBox* json_ = nullptr;
  QCheckBox* merge_ = nullptr;  // several captures as one site
  QLineEdit* passphrase_ = nullptr;  // masked
  QLineEdit* keys_file_ = nullptr;
  QSpinBox* beacon_count_ = nullptr;
  QSpinBox* frame_count_ = nullptr;
  QFormLayout* key_options_ = nullptr;  // the decryption keys' fields go here
  StatusText* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* process_ = nullptr;
  ResultsView* results_ = nullptr;
};

// Runs the event loop until the window is closed. A job still running then
// is abandoned: the process ends at once with status 0.
int run_until_closed(QApplication& app, const MainWindow& window);

// Opens the window and runs it until the user closes it; returns the exit
// status. Captures named on the command line without -i are processed at once.
int run_desktop_window(int argc, char** argv, const std::vector<std::string>& captures = {});

}  // namespace tarnwick
