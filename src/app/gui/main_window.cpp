#include "app/gui/main_window.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QUrl>
#include <QVBoxLayout>

#include "app/gui/license_window.h"
#include "app/gui/window_texts.h"
#include "app/processing_job.h"
#include "capture/capture_type.h"

namespace tarnwick {
namespace {

constexpr int poll_interval_ms = 100;
constexpr int file_name_columns = 50;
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

bool is_existing_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

}  // namespace

void StatusText::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit clicked();
  QLabel::mousePressEvent(event);
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent), queue_(std::make_shared<JobQueue>()), jobs_(queue_) {
  setWindowTitle(qstring(window_title));
  build_layout();
  poll_timer_.setInterval(poll_interval_ms);
  connect(&poll_timer_, &QTimer::timeout, this, &MainWindow::poll_queue);
  poll_timer_.start();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_layout() {
  auto* rows = new QVBoxLayout(this);
  // Fixed to the size of its contents: the user cannot resize the window.
  rows->setSizeConstraint(QLayout::SetFixedSize);

  auto* heading = new QLabel(qstring(window_heading), this);
  heading->setFont(QFont("Helvetica", 22));
  rows->addWidget(heading);
  rows->addWidget(new QLabel(" ", this));

  auto* file_row = new QHBoxLayout;
  file_row->addWidget(new QLabel("File to process", this));
  file_name_ = new QLineEdit(this);
  file_name_->setObjectName("FileName");
  file_name_->setReadOnly(true);
  file_name_->setFixedWidth(char_width(*file_name_) * file_name_columns + 12);
  file_row->addWidget(file_name_);
  browse_ = make_button("Browse", this, false);
  file_row->addWidget(browse_);
  rows->addLayout(file_row);

  auto* options = new QGroupBox("Options", this);
  options->setObjectName("options");
  QFont title_font = options->font();
  title_font.setPointSize(12);
  options->setFont(title_font);
  options->setStyleSheet("QGroupBox#options::title { color: blue; }");
  auto* option_rows = new QVBoxLayout(options);
  verbose_ = new QCheckBox("Verbose Mode", options);
  verbose_->setObjectName("options_verbose");
  probing_ = new QCheckBox("Filter Probing Clients", options);
  probing_->setObjectName("options_probing");
  for (QCheckBox* box : {verbose_, probing_}) {
    box->setFont(QApplication::font());  // the larger font is the frame title's only
    option_rows->addWidget(box);
  }
  rows->addWidget(options);

  status_ = new StatusText(this);
  status_->setObjectName("_OUTPUT_");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status_->setFixedSize(char_width(*status_) * status_columns, status_->fontMetrics().lineSpacing() * status_lines);
  rows->addWidget(status_);

  progress_ = new QProgressBar(this);
  progress_->setObjectName("+PROGRESS+");
  progress_->setOrientation(Qt::Horizontal);
  progress_->setRange(0, 100);
  if (QStyle* flat = QStyleFactory::create("Fusion")) {
    flat->setParent(progress_);
    progress_->setStyle(flat);
  }
  // The window keeps the bar's place, so showing it does not resize the window.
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

  connect(process_, &QPushButton::clicked, this, &MainWindow::on_process_file);
  connect(browse_, &QPushButton::clicked, this, &MainWindow::on_browse);
  connect(about, &QPushButton::clicked, this, &MainWindow::on_about);
  connect(licenses, &QPushButton::clicked, this, &MainWindow::on_licenses);
  connect(exit, &QPushButton::clicked, this, &QWidget::close);
  connect(status_, &StatusText::clicked, this, &MainWindow::on_status_clicked);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Return anywhere in the window presses "Process File" (buttons outside a
  // dialog leave Return to their parent).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    process_->click();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::run_modal(QDialog& dialog) { dialog.exec(); }

QString MainWindow::choose_file() { return QFileDialog::getOpenFileName(this); }

bool MainWindow::open_help_page(const QUrl& url) { return QDesktopServices::openUrl(url); }

void MainWindow::show_box(int icon, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Icon(icon), title, text, QMessageBox::Ok, this);
  run_modal(box);
}

void MainWindow::on_process_file() {
  const std::string path = file_name_->text().toStdString();
  if (!is_existing_file(path)) {
    show_box(QMessageBox::Critical, "Error", qstring(file_not_found));
    return;
  }
  if (jobs_.writing_report_of(path)) {
    show_box(QMessageBox::Warning, "Report in use", qstring(report_busy_text(path)));
    return;
  }
  std::string estimate;
  try {
    estimate = file_time_estimate(path);
  } catch (const std::exception&) {  // the file went away since the check above
    show_box(QMessageBox::Critical, "Error", qstring(file_not_found));
    return;
  }
  Options options;
  options.verbose = verbose_->isChecked();
  options.filter_probing = probing_->isChecked();
  last_job_options_ = options;

  enter_running();
  status_->setText(qstring(std::string(starting_status) + estimate));
  jobs_.start(path, options);
}

void MainWindow::enter_running() {
  browse_->setEnabled(false);
  verbose_->setEnabled(false);
  probing_->setEnabled(false);
  iteration_ = 0;
  progress_->setValue(0);
  progress_->show();
  processing_ = true;
}

void MainWindow::enter_idle() {
  progress_->hide();
  browse_->setEnabled(true);
  verbose_->setEnabled(true);
  probing_->setEnabled(true);
  processing_ = false;
}

void MainWindow::advance_progress(const BackgroundJob& job) {
  const uint64_t total = job.progress.total.load(std::memory_order_relaxed);
  if (total == 0) iteration_ = next_cycle_position(iteration_);
  progress_->setValue(progress_bar_position(job.progress.done.load(std::memory_order_relaxed), total, iteration_));
}

void MainWindow::poll_queue() {
  // A job that has just ended is still listed here, so the bar shows where
  // it got to before the window goes back to idle.
  if (const BackgroundJob* job = jobs_.most_recent()) advance_progress(*job);
  if (auto message = queue_->try_get()) {
    if (auto status = status_for_message(*message)) status_->setText(qstring(*status));
  }
  jobs_.forget_ended();
  if (processing_ && jobs_.empty()) enter_idle();
}

void MainWindow::on_browse() {
  const QString chosen = choose_file();
  if (!chosen.isEmpty()) file_name_->setText(chosen);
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

int run_desktop_window(int argc, char** argv) {
  // Started through a path: work from the program's own directory.
  if (argc > 0) {
    const auto directory = std::filesystem::path(argv[0]).parent_path();
    std::error_code ec;
    if (!directory.empty()) std::filesystem::current_path(directory, ec);
  }
  QApplication app(argc, argv);
  MainWindow window;
  window.show();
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
