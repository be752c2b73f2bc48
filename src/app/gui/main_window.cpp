#include "app/gui/main_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/command_line.h"
#include "app/gui/capture_paths.h"
#include "app/gui/license_window.h"
#include "app/gui/window_texts.h"
#include "app/processing_job.h"
#include "capture/capture_type.h"

namespace tarnwick {
namespace {

constexpr int poll_interval_ms = 100;
constexpr int file_name_columns = 50;
// Room for the results on a 1366x768 screen, with the desktop's panels.
constexpr int default_width = 1120;
constexpr int default_height = 700;
constexpr const char* geometry_key = "window/geometry";
constexpr const char* recent_key = "recent_captures";
constexpr int status_columns = 80;
constexpr int status_lines = 3;

QString qstring(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

int char_width(const QWidget& widget) { return widget.fontMetrics().horizontalAdvance(QLatin1Char('0')); }

QPushButton* make_button(const char* text, QWidget* parent, bool stretching) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(text);
  if (stretching) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return button;
}

// A capture file or a folder of captures.
bool is_existing_input(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) || std::filesystem::is_directory(path, ec);
}

std::string absolute(const std::string& path) {
  std::error_code ec;
  const auto full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// The local files of a drop; nothing when it holds anything else.
std::vector<std::string> dropped_paths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) return {};
    paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

// Where the window keeps its size and position and the recent captures.
QSettings window_settings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "Tarnwick", "tarnwick-gui"); }

}  // namespace

void StatusText::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), queue_(std::make_shared<JobQueue>()), jobs_(queue_) {
  setWindowTitle(qstring(window_title));
  setAcceptDrops(true);
  build_layout();
  const QByteArray geometry = window_settings().value(geometry_key).toByteArray();
  if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(default_width, default_height);
  poll_timer_.setInterval(poll_interval_ms);
  connect(&poll_timer_, &QTimer::timeout, this, &MainWindow::poll_queue);
  poll_timer_.start();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_layout() {
  auto* rows = new QVBoxLayout(this);

  auto* heading = new QLabel(qstring(window_heading), this);
  heading->setFont(QFont("Helvetica", 22));
  rows->addWidget(heading);
  rows->addWidget(new QLabel(" ", this));

  auto* file_row = new QHBoxLayout;
  file_row->addWidget(new QLabel("File to process", this));
  file_name_ = new QLineEdit(this);
  file_name_->setObjectName("FileName");
  file_name_->setPlaceholderText("A capture, several in double quotes, or a folder; or drop them here");
  file_name_->setMinimumWidth(char_width(*file_name_) * file_name_columns + 12);
  // Dropped files go to the window, which quotes several; the field would
  // take them as one line of URLs.
  file_name_->setAcceptDrops(false);
  file_row->addWidget(file_name_, 1);
  browse_ = make_button("Browse", this, false);
  file_row->addWidget(browse_);
  recent_ = new QToolButton(this);
  recent_->setObjectName("recent");
  recent_->setText("Recent");
  recent_->setPopupMode(QToolButton::InstantPopup);
  recent_menu_ = new QMenu(recent_);
  recent_->setMenu(recent_menu_);
  file_row->addWidget(recent_);
  rows->addLayout(file_row);
  fill_recent_menu();

  rows->addWidget(build_options());

  status_ = new StatusText(this);
  status_->setObjectName("_OUTPUT_");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setMinimumWidth(char_width(*status_) * status_columns);
  status_->setFixedHeight(status_->fontMetrics().lineSpacing() * status_lines);
  rows->addWidget(status_);

  progress_ = new QProgressBar(this);
  progress_->setObjectName("+PROGRESS+");
  progress_->setOrientation(Qt::Horizontal);
  progress_->setRange(0, 100);
  if (QStyle* flat = QStyleFactory::create("Fusion")) {
    flat->setParent(progress_);
    progress_->setStyle(flat);
  }
  // The window keeps the bar's place, so showing it does not move the rest.
  QSizePolicy keep_place = progress_->sizePolicy();
  keep_place.setRetainSizeWhenHidden(true);
  progress_->setSizePolicy(keep_place);
  progress_->hide();
  rows->addWidget(progress_);

  auto* buttons = new QHBoxLayout;
  process_ = make_button("Process File", this, false);
  buttons->addWidget(process_);
  auto* centre = new QHBoxLayout;
  QPushButton* about = make_button("About", this, true);
  QPushButton* licenses = make_button("Licenses", this, true);
  centre->addWidget(about);
  centre->addWidget(licenses);
  centre->addWidget(make_button("Support", this, true));  // has no action of its own
  buttons->addLayout(centre, 3);
  QPushButton* exit = make_button("Exit", this, true);
  buttons->addWidget(exit, 1);
  rows->addLayout(buttons);

  results_ = new ResultsView(*this, this);
  results_->setObjectName("results");
  rows->addWidget(results_, 1);

  connect(process_, &QPushButton::clicked, this, &MainWindow::on_process_file);
  connect(browse_, &QPushButton::clicked, this, &MainWindow::on_browse);
  connect(about, &QPushButton::clicked, this, &MainWindow::on_about);
  connect(licenses, &QPushButton::clicked, this, &MainWindow::on_licenses);
  connect(exit, &QPushButton::clicked, this, &QWidget::close);
  connect(status_, &StatusText::clicked, this, &MainWindow::on_status_clicked);
}

QGroupBox* MainWindow::build_options() {
  auto* options = new QGroupBox("Options", this);
  options->setObjectName("options");
  QFont title_font = options->font();
  title_font.setPointSize(12);
  options->setFont(title_font);
  options->setStyleSheet("QGroupBox#options::title { color: blue; }");
  auto* grid = new QGridLayout(options);
  verbose_ = new QCheckBox("Verbose Mode", options);
  verbose_->setObjectName("options_verbose");
  probing_ = new QCheckBox("Filter Probing Clients", options);
  probing_->setObjectName("options_probing");
  json_ = new QCheckBox("Also write the JSON document", options);
  json_->setObjectName("options_json");
  json_->setToolTip("CAPTURE.json beside the capture, as --json writes it");
  merge_ = new QCheckBox("Merge into one site", options);
  merge_->setObjectName("options_merge");
  merge_->setToolTip("Several captures or a folder: analysed as one capture of the site, clocks aligned and a frame "
                     "two adapters heard counted once; one workbook beside the first capture (as --merge)");
  const Options defaults;
  beacon_count_ = new QSpinBox(options);
  beacon_count_->setObjectName("options_beacon_count");
  frame_count_ = new QSpinBox(options);
  frame_count_->setObjectName("options_frame_count");
  beacon_count_->setRange(0, 1'000'000);
  frame_count_->setRange(0, 1'000'000);
  beacon_count_->setValue(defaults.beacon_count);
  frame_count_->setValue(defaults.frame_count);
  beacon_count_->setToolTip("The summary counts the BSSIDs with at least this many beacons (-bc)");
  frame_count_->setToolTip("The results list the clients with at least this many frames or events (-fc)");
  grid->addWidget(verbose_, 0, 0);
  grid->addWidget(probing_, 1, 0);
  grid->addWidget(json_, 0, 1);
  grid->addWidget(merge_, 1, 1);
  auto* thresholds = new QFormLayout;
  thresholds->addRow("Summary: least beacons per BSSID", beacon_count_);
  thresholds->addRow("Summary: least frames per client", frame_count_);
  grid->addLayout(thresholds, 0, 2, 2, 1);
  // The decryption keys: the network's passphrase (tried for every SSID of
  // the capture) and a keys file as --keys reads it.
  passphrase_ = new QLineEdit(options);
  passphrase_->setObjectName("options_passphrase");
  passphrase_->setEchoMode(QLineEdit::Password);
  passphrase_->setToolTip("The network's passphrase: proves or refutes it and decrypts the traffic (as -k wpa-pwd:)");
  keys_file_ = new QLineEdit(options);
  keys_file_->setObjectName("options_keys_file");
  keys_file_->setPlaceholderText("one KEY a line, as --keys");
  auto* choose_keys = new QToolButton(options);
  choose_keys->setText("…");
  connect(choose_keys, &QToolButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, "Keys file");
    if (!path.isEmpty()) keys_file_->setText(path);
  });
  auto* keys_file_row = new QHBoxLayout;
  keys_file_row->addWidget(keys_file_);
  keys_file_row->addWidget(choose_keys);
  key_options_ = new QFormLayout;
  key_options_->addRow("Passphrase", passphrase_);
  key_options_->addRow("Keys file", keys_file_row);
  grid->addLayout(key_options_, 0, 3, 2, 1);
  grid->setColumnStretch(4, 1);
  for (QWidget* child : options->findChildren<QWidget*>()) child->setFont(QApplication::font());  // the larger font is the frame title's only
  return options;
}

void MainWindow::fill_recent_menu() {
  recent_menu_->clear();
  const QStringList recent = window_settings().value(recent_key).toStringList();
  for (const QString& path : recent) {
    QAction* action = recent_menu_->addAction(path);
    connect(action, &QAction::triggered, this, [this, path] { file_name_->setText(path); });
  }
  recent_->setEnabled(!recent.isEmpty());
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Return anywhere in the launcher presses "Process File" (buttons outside a
  // dialog leave Return to their parent); in the results it is theirs.
  const bool in_results = results_->isAncestorOf(focusWidget());
  if (!in_results && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    process_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!dropped_paths(event->mimeData()).empty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const auto paths = dropped_paths(event->mimeData());
  if (paths.empty()) return;
  file_name_->setText(qstring(field_for_paths(paths)));
  event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  window_settings().setValue(geometry_key, saveGeometry());
  QWidget::closeEvent(event);
}

void MainWindow::run_modal(QDialog& dialog) { dialog.exec(); }

QStringList MainWindow::choose_files() { return QFileDialog::getOpenFileNames(this); }

bool MainWindow::open_help_page(const QUrl& url) { return QDesktopServices::openUrl(url); }

void MainWindow::show_box(int icon, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this);
  run_modal(box);
}

void MainWindow::process_captures(const std::vector<std::string>& paths) {
  file_name_->setText(qstring(field_for_paths(paths)));
  process_->click();
}

void MainWindow::on_process_file() {
  const std::vector<std::string> paths = paths_in_field(file_name_->text().toStdString());
  if (paths.empty() || !std::all_of(paths.begin(), paths.end(), is_existing_input)) {
    show_box(QMessageBox::Critical, "Error", qstring(file_not_found));
    return;
  }
  if (jobs_.current()) {
    show_box(QMessageBox::Warning, qstring(job_running_title), qstring(job_running_text));
    return;
  }
  const bool several = several_captures(paths);
  const bool merge = several && merge_->isChecked();
  const bool batch = several && !merge;
  std::string status;
  try {
    status = merge ? merge_starting_text(paths.size())
             : batch ? batch_starting_text(paths.size())
                     : std::string(starting_status) + file_time_estimate(paths.front());
  } catch (const std::exception&) {  // the file went away since the check above
    show_box(QMessageBox::Critical, "Error", qstring(file_not_found));
    return;
  }
  std::vector<KeyEntry> keys;
  if (!read_keys(keys)) return;
  JobRequest request = job_request(paths, batch, merge);
  request.options.keys = std::move(keys);
  last_job_options_ = request.options;
  remember_captures(paths);

  results_->clear(batch);
  enter_running();
  status_->setText(qstring(status));
  jobs_.start(std::move(request));
}

JobRequest MainWindow::job_request(const std::vector<std::string>& paths, bool batch, bool merge) const {
  JobRequest request{paths, {}, {}, json_->isChecked(), batch, merge};
  request.options.verbose = verbose_->isChecked();
  request.options.filter_probing = probing_->isChecked();
  // The thresholds choose what the window lists; the job keeps its defaults, as on the command line.
  request.shown = request.options;
  request.shown.beacon_count = beacon_count_->value();
  request.shown.frame_count = frame_count_->value();
  return request;
}

bool MainWindow::read_keys(std::vector<KeyEntry>& keys) {
  const std::string file = keys_file_->text().trimmed().toStdString();
  try {
    if (!file.empty()) keys = read_key_file(file);
  } catch (const KeyEntryError& e) {
    show_box(QMessageBox::Critical, "Error", qstring(std::string("Keys file: ") + e.what()));
    return false;
  }
  const std::string passphrase = passphrase_->text().toStdString();
  if (!passphrase.empty()) {
    if (passphrase.size() < 8 || passphrase.size() > 63) {
      show_box(QMessageBox::Critical, "Error", "A WPA passphrase has 8 to 63 characters");
      return false;
    }
    const auto passphrases = std::count_if(keys.begin(), keys.end(),
                                           [](const KeyEntry& k) { return k.kind == KeyEntry::Kind::passphrase; });
    keys.push_back({.kind = KeyEntry::Kind::passphrase, .passphrase = passphrase, .ssid = std::nullopt, .key = {},
                    .number = static_cast<int>(passphrases) + 1});
  }
  if (!file.empty() && readable_by_others(file))
    show_box(QMessageBox::Warning, "Keys file", qstring("Others can read " + file + ": keep keys in a file only you can read"));
  return true;
}

void MainWindow::remember_captures(const std::vector<std::string>& paths) {
  QSettings settings = window_settings();
  std::vector<std::string> recent;
  for (const QString& path : settings.value(recent_key).toStringList()) recent.push_back(path.toStdString());
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) recent = remember_recent(recent, absolute(*it), recent_captures_kept);
  QStringList kept;
  for (const auto& path : recent) kept << qstring(path);
  settings.setValue(recent_key, kept);
  fill_recent_menu();
}

void MainWindow::set_launcher_enabled(bool enabled) {
  for (QWidget* control :
       std::initializer_list<QWidget*>{browse_, verbose_, probing_, json_, merge_, beacon_count_, frame_count_, passphrase_,
                                       keys_file_})
    control->setEnabled(enabled);
  if (enabled) fill_recent_menu();  // enabled when it lists a capture
  else recent_->setEnabled(false);
}

void MainWindow::enter_running() {
  set_launcher_enabled(false);
  iteration_ = 0;
  progress_->setValue(0);
  progress_->setFormat("%p%");
  progress_->show();
  processing_ = true;
}

void MainWindow::enter_idle() {
  progress_->hide();
  set_launcher_enabled(true);
  processing_ = false;
}

void MainWindow::advance_progress(const BackgroundJob& job, bool ended) {
  // The analysis is over once the engine has read and post-processed the
  // capture; what is left is the writing.
  if (job.progress.finished.load(std::memory_order_relaxed) && !ended) {
    progress_->setValue(100);
    progress_->setFormat(qstring(writing_workbook));
    return;
  }
  const uint64_t total = job.progress.total.load(std::memory_order_relaxed);
  if (total == 0) iteration_ = next_cycle_position(iteration_);
  const size_t captures = job.capture_count.load(std::memory_order_relaxed);
  progress_->setFormat(captures > 1 ? qstring(batch_progress_format(job.current_capture + 1, captures))
                                    : QString("%p%"));
  progress_->setValue(progress_bar_position(job.progress.done.load(std::memory_order_relaxed), total, iteration_));
}

void MainWindow::job_ended(const BackgroundJob& job) {
  if (job.request.merge) merged_job_ended();
  if (!job.request.batch) return;
  size_t written = 0, captures = 0;
  const CaptureFindings* folder_problem = nullptr;
  for (const CaptureFindings& capture : results_->captures()) {
    if (capture.capture.empty()) {  // a folder that gave no capture
      folder_problem = &capture;
      continue;
    }
    ++captures;
    written += capture.result.written();
  }
  if (captures == 0 && folder_problem) status_->setText(qstring(folder_problem->line));
  else status_->setText(qstring(batch_ended_text(written, captures)));
}

// The set's job messages said how it went; a set that did not reach its
// workbook says why, naming the capture (the messages cannot), and inputs
// that gave no capture at all say so.
void MainWindow::merged_job_ended() {
  const CaptureFindings* set = nullptr;
  const CaptureFindings* problem = nullptr;
  for (const CaptureFindings& capture : results_->captures()) {
    if (!capture.capture.empty()) set = &capture;
    else if (!problem) problem = &capture;
  }
  if (set && !set->result.written()) status_->setText(qstring(set->result.reason));
  else if (!set && problem) status_->setText(qstring(problem->line));
}

void MainWindow::poll_queue() {
  BackgroundJob* job = jobs_.current();
  // Read first: once the worker has said it ended, everything it handed over is there.
  const bool ended = job && job->ended.load(std::memory_order_acquire);
  // A job that has just ended still shows where the bar got to.
  if (job) {
    advance_progress(*job, ended);
    for (const CaptureFindings& capture : job->take_ended_captures()) results_->add_capture(capture);
  }
  // A batch tells each capture's outcome on its line; its status waits for the end.
  const bool batch = job && job->request.batch;
  while (auto message = queue_->try_get()) {
    if (auto status = status_for_message(*message); status && !batch) status_->setText(qstring(*status));
  }
  if (ended) {
    job_ended(*job);
    jobs_.forget();
  }
  if (processing_ && !jobs_.current()) enter_idle();
}

void MainWindow::on_browse() {
  QStringList chosen = choose_files();
  if (chosen.isEmpty()) return;
  std::vector<std::string> paths;
  for (const QString& path : chosen) paths.push_back(path.toStdString());
  file_name_->setText(qstring(field_for_paths(paths)));
}

void MainWindow::on_about() { show_box(QMessageBox::NoIcon, "About", qstring(about_text())); }

void MainWindow::on_licenses() {
  LicenseWindow window(this);
  run_modal(window);
}

void MainWindow::on_status_clicked() {
  const std::string status = status_->text().toStdString();
  for (const ErrorMessage* entry : error_messages) {
    if (status.find(entry->detect) == std::string::npos) continue;
    if (!open_help_page(QUrl(qstring(entry->link)))) shell_logger().error(help_browser_failure);
  }
}

int run_desktop_window(int argc, char** argv, const std::vector<std::string>& captures) {
  // Captures named on the command line are relative to where the user was.
  std::vector<std::string> paths;
  for (const auto& capture : captures) paths.push_back(absolute(capture));
  // Started through a path: work from the program's own directory.
  if (argc > 0) {
    const auto directory = std::filesystem::path(argv[0]).parent_path();
    std::error_code ec;
    if (!directory.empty()) std::filesystem::current_path(directory, ec);
  }
  QApplication app(argc, argv);
  MainWindow window;
  window.show();
  if (!paths.empty()) window.process_captures(paths);
  return run_until_closed(app, window);
}

int run_until_closed(QApplication& app, const MainWindow& window) {
  const int status = app.exec();
  if (window.processing()) {
    // A job is still running: it is abandoned. Its worker must not outlive
    // the objects that static destruction would tear down under it.
    std::fflush(stdout);
    std::_Exit(0);
  }
  return status;
}

}  // namespace tarnwick
