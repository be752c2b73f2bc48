// The desktop window: its states, the job's outcome on the status text, the
// help links, the progress bar, the refusal of a second job on a report in
// use, the About box and the licence window.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "app/gui/background_jobs.h"
#include "app/gui/license_window.h"
#include "app/gui/main_window.h"
#include "app/gui/window_texts.h"
#include "app/processing_job.h"
#include "fixtures/capture_builder.h"
#include "log_gate.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;
using tarnwick::testing::LogGate;

namespace {

constexpr uint32_t linktype_radiotap = 127;
constexpr const char* checking_line = "INFO - Checking file type...";
constexpr const char* postprocessing_line = "INFO - Postprocessing...";
constexpr int job_timeout_ms = 120'000;

struct ShownBox {
  QMessageBox::Icon icon;
  QString text;
};

// The window with its modal parts recorded instead of shown.
class RecordingWindow : public MainWindow {
 public:
  std::vector<ShownBox> boxes;
  int license_windows = 0;
  QString file_to_choose;
  std::vector<QUrl> opened;
  bool browser_works = true;

 protected:
  void run_modal(QDialog& dialog) override {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) boxes.push_back({box->icon(), box->text()});
    if (qobject_cast<LicenseWindow*>(&dialog)) ++license_windows;
  }
  QString choose_file() override { return file_to_choose; }
  bool open_help_page(const QUrl& url) override {
    opened.push_back(url);
    return browser_works;
  }
};

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// A small over-the-air capture: an AP's beacons and a station joining it.
std::filesystem::path write_capture(const std::filesystem::path& path) {
  const MacAddress ap = mac("00:11:22:33:44:50");
  const MacAddress sta = mac("a4:5e:60:01:02:03");
  const RadioInfo radio{.rate = 12, .frequency = 2437, .signal_dbm = -45};
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 40; ++i) frames.push_back(radiotap(beacon(ap, "lab", i), radio));
  frames.push_back(radiotap(auth_frame(ap, sta, ap, 1), radio));
  frames.push_back(radiotap(auth_frame(sta, ap, ap, 41, 0, 0, 2), radio));
  write_pcap(path, linktype_radiotap, frames);
  return path;
}

std::filesystem::path write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

  std::unique_ptr<LogGate> log_;
  std::unique_ptr<RecordingWindow> window_;
  std::unique_ptr<TempDir> dir_;

  template <class T>
  T* element(const char* key) {
    return window_->findChild<T*>(key);
  }
  QProgressBar* bar() { return element<QProgressBar>("+PROGRESS+"); }
  QString status() { return element<QLabel>("_OUTPUT_")->text(); }
  void process(const std::filesystem::path& path) {
    element<QLineEdit>("FileName")->setText(QString::fromStdString(path.string()));
    element<QPushButton>("Process File")->click();
  }
  // Replaces the log collector with one that holds the job at these lines.
  void hold_at(std::vector<std::string> lines) {
    log_.reset();
    log_ = std::make_unique<LogGate>(std::move(lines));
  }
  bool controls_enabled() {
    return element<QPushButton>("Browse")->isEnabled() && element<QCheckBox>("options_verbose")->isEnabled() &&
           element<QCheckBox>("options_probing")->isEnabled();
  }
  bool controls_disabled() {
    return !element<QPushButton>("Browse")->isEnabled() && !element<QCheckBox>("options_verbose")->isEnabled() &&
           !element<QCheckBox>("options_probing")->isEnabled();
  }

 private slots:
  void init() {
    log_ = std::make_unique<LogGate>();
    dir_ = std::make_unique<TempDir>();
    window_ = std::make_unique<RecordingWindow>();
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanup() {
    log_.reset();  // lets any held job go on
    for (int waited = 0; window_->processing() && waited < job_timeout_ms; waited += 50) QTest::qWait(50);
    window_.reset();
    dir_.reset();
  }

  void idle_at_start() {
    QCOMPARE(window_->windowTitle(), QString("Tarnwick GUI Wrapper"));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());  // not resizable
    QVERIFY(element<QLineEdit>("FileName")->isReadOnly());
    QVERIFY(element<QLineEdit>("FileName")->text().isEmpty());
    QVERIFY(!element<QCheckBox>("options_verbose")->isChecked());
    QVERIFY(!element<QCheckBox>("options_probing")->isChecked());
    QVERIFY(status().isEmpty());
    QVERIFY(bar()->isHidden());
    QCOMPARE(bar()->maximum(), 100);
    QVERIFY(controls_enabled());
    QVERIFY(!window_->processing());
  }

  void missing_file_is_refused_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("empty") << QString();
    QTest::newRow("missing") << QString("/nonexistent/capture.pcap");
    QTest::newRow("directory") << QString("/tmp");
  }
  void missing_file_is_refused() {
    QFETCH(QString, path);
    element<QLineEdit>("FileName")->setText(path);
    element<QPushButton>("Process File")->click();
    QCOMPARE(window_->boxes.size(), size_t(1));
    QCOMPARE(window_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(window_->boxes[0].text, QString("File Not Found"));
    QVERIFY(!window_->processing());
    QVERIFY(bar()->isHidden());
  }

  void return_key_presses_process_file_data() {
    QTest::addColumn<QString>("target");
    QTest::newRow("window") << QString();
    QTest::newRow("checkbox") << QString("options_verbose");
    QTest::newRow("file name") << QString("FileName");
  }
  void return_key_presses_process_file() {
    QFETCH(QString, target);
    QWidget* widget = target.isEmpty() ? window_.get() : window_->findChild<QWidget*>(target);
    QTest::keyClick(widget, Qt::Key_Return);
    QCOMPARE(window_->boxes.size(), size_t(1));
    QCOMPARE(window_->boxes[0].text, QString("File Not Found"));
    QVERIFY(!element<QCheckBox>("options_verbose")->isChecked());
  }

  void browse_puts_the_chosen_path() {
    window_->file_to_choose = "/captures/lab.pcapng";
    element<QPushButton>("Browse")->click();
    QCOMPARE(element<QLineEdit>("FileName")->text(), QString("/captures/lab.pcapng"));
    window_->file_to_choose.clear();  // chooser cancelled
    element<QPushButton>("Browse")->click();
    QCOMPARE(element<QLineEdit>("FileName")->text(), QString("/captures/lab.pcapng"));
  }

  void capture_job_runs_and_completes() {
    const auto capture = write_capture(*dir_ / "lab.pcap");
    element<QCheckBox>("options_verbose")->setChecked(true);
    QSignalSpy positions(bar(), &QProgressBar::valueChanged);
    process(capture);

    QVERIFY(window_->processing());
    QVERIFY(!bar()->isHidden());
    QVERIFY(controls_disabled());
    QCOMPARE(status(), QString("Starting File Processing, please wait. Aproximated Time: Less than a minute"));
    QVERIFY(window_->last_job_options().debug);
    QVERIFY(window_->last_job_options().verbose);
    QVERIFY(!window_->last_job_options().filter_probing);

    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
    QCOMPARE(status(), QString("Excel file completed, at same location as processed file"));
    QVERIFY(bar()->isHidden());
    QVERIFY(controls_enabled());
    QVERIFY(std::filesystem::exists(report_path_for(capture.string())));
    QVERIFY(!positions.isEmpty());
    QCOMPARE(positions.last().at(0).toInt(), 100);  // where the bar stood when the job ended
  }

  void text_file_job_ends_in_error() {
    process(write_text(*dir_ / "notes.txt", "not a capture\n"));
    QVERIFY(window_->processing());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
    QCOMPARE(status(), QString("Critical Error while processing file\nUnrecognized file format. Please check file "
                               "type. Click here for more information"));
    QVERIFY(bar()->isHidden());
    QVERIFY(controls_enabled());
    QVERIFY(!std::filesystem::exists(report_path_for((*dir_ / "notes.txt").string())));

    QTest::mouseClick(element<QLabel>("_OUTPUT_"), Qt::LeftButton);
    QCOMPARE(window_->opened.size(), size_t(1));
    QCOMPARE(window_->opened[0], QUrl(qs(wrong_file.link)));
  }

  void estimate_for_a_six_and_a_half_gigabyte_file() {
    const auto big = *dir_ / "big.pcap";
    std::ofstream(big).close();
    std::filesystem::resize_file(big, 6500ull * 1000 * 1000);  // sparse
    process(big);
    QCOMPARE(status(), QString("Starting File Processing, please wait. Aproximated Time: 2 Minutes"));
  }

  void status_click_opens_the_matching_help_page_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("browser_works");
    QTest::addColumn<QString>("expected_link");
    const QString error = QString("0") + qs(job_error_tail);
    QTest::newRow("wrong file") << error + qs(wrong_file.text) << true << qs(wrong_file.link);
    QTest::newRow("unknown error") << error + qs(unknown_error.text) << true << qs(unknown_error.link);
    QTest::newRow("browser fails") << error + qs(wrong_file.text) << false << qs(wrong_file.link);
    QTest::newRow("done") << QString("0") + qs(job_done_tail) << true << QString();
  }
  void status_click_opens_the_matching_help_page() {
    QFETCH(QString, message);
    QFETCH(bool, browser_works);
    QFETCH(QString, expected_link);
    window_->browser_works = browser_works;
    window_->queue().put(message.toStdString());
    window_->poll_queue();
    QTest::mouseClick(element<QLabel>("_OUTPUT_"), Qt::LeftButton);

    const std::vector<QUrl> expected = expected_link.isEmpty() ? std::vector<QUrl>{} : std::vector{QUrl(expected_link)};
    QCOMPARE(window_->opened, expected);
    const size_t failures = log_->count("ERROR - Error opening help browser for uknown file format");
    QCOMPARE(failures, size_t(expected_link.isEmpty() || browser_works ? 0 : 1));
  }

  void progress_cycles_until_the_size_is_known_then_follows_the_file() {
    hold_at({checking_line, postprocessing_line});
    process(write_capture(*dir_ / "lab.pcap"));
    QVERIFY(log_->wait_reached(0));
    // Still tasting: no size yet, so the bar only says "busy".
    for (int expected = 1; expected <= 3; ++expected) {
      window_->poll_queue();
      QCOMPARE(bar()->value(), expected);
    }
    log_->release(0);
    QVERIFY(log_->wait_reached(1));
    // The whole file has been read; the bar stays at the real share.
    for (int turn = 0; turn < 3; ++turn) {
      window_->poll_queue();
      QCOMPARE(bar()->value(), 100);
      QVERIFY(!bar()->isHidden());
    }
    log_->release(1);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
  }

  void a_report_being_written_is_not_started_again() {
    const auto first = write_capture(*dir_ / "first.pcap");
    const auto second = write_capture(*dir_ / "second.pcap");
    hold_at({checking_line});
    process(first);
    QVERIFY(log_->wait_reached(0));

    // The same report, under two spellings of its capture's path.
    for (const auto& path : {first, dir_->path() / "." / "first.pcap"}) {
      process(path);
      QCOMPARE(window_->boxes.back().icon, QMessageBox::Warning);
      QCOMPARE(window_->boxes.back().text, qs(report_busy_text(path.string())));
    }
    QCOMPARE(window_->boxes.size(), size_t(2));

    process(second);  // another report: runs beside the held job
    QCOMPARE(window_->boxes.size(), size_t(2));
    log_->release(0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
    QCOMPARE(log_->count(checking_line), size_t(2));
    QVERIFY(std::filesystem::exists(report_path_for(first.string())));
    QVERIFY(std::filesystem::exists(report_path_for(second.string())));

    process(first);  // its report is free again
    QCOMPARE(window_->boxes.size(), size_t(2));
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
  }

  void about_box() {
    element<QPushButton>("About")->click();
    QCOMPARE(window_->boxes.size(), size_t(1));
    QCOMPARE(window_->boxes[0].text, QString("Tarnwick\n\nVersion:0.18\n\nSupport:" TARNWICK_SUPPORT_CONTACT "\n"));
  }

  void licenses_button_opens_the_license_window() {
    element<QPushButton>("Licenses")->click();
    QCOMPARE(window_->license_windows, 1);
  }

  void status_for_message_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("done") << "0 ::: done | " << "Excel file completed, at same location as processed file";
    QTest::newRow("error trimmed") << "0 ::: error | \t Bad thing \r\n"
                                   << "Critical Error while processing file\nBad thing";
    QTest::newRow("error without bar") << "0 ::: error" << "Critical Error while processing file\n";
    QTest::newRow("text after first bar") << "3 ::: error | a | b" << "Critical Error while processing file\na | b";
    QTest::newRow("error wins over done") << "0 ::: done | error" << "Critical Error while processing file\nerror";
    QTest::newRow("neither") << "0 ::: started" << QString();
  }
  void status_for_message() {
    QFETCH(QString, message);
    QFETCH(QString, expected);
    const auto status = tarnwick::status_for_message(message.toStdString());
    QCOMPARE(status ? qs(*status) : QString(), expected);
  }

  void progress_position_data() {
    QTest::addColumn<qulonglong>("done");
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<int>("cycle");
    QTest::addColumn<int>("expected");
    QTest::newRow("size unknown: cycle") << 5000ull << 0ull << 42 << 42;
    QTest::newRow("a quarter") << 50ull << 200ull << 42 << 25;
    QTest::newRow("rounded down") << 199ull << 200ull << 0 << 99;
    QTest::newRow("all read") << 200ull << 200ull << 0 << 100;
    QTest::newRow("beyond the size") << 300ull << 200ull << 0 << 100;
    QTest::newRow("large file") << 3'000'000'000'000ull << 4'000'000'000'000ull << 0 << 75;
  }
  void progress_position() {
    QFETCH(qulonglong, done);
    QFETCH(qulonglong, total);
    QFETCH(int, cycle);
    QFETCH(int, expected);
    QCOMPARE(progress_bar_position(done, total, cycle), expected);
  }

  void cycle_wraps_after_one_hundred() {
    QCOMPARE(next_cycle_position(0), 1);
    QCOMPARE(next_cycle_position(99), 100);
    QCOMPARE(next_cycle_position(100), 0);
  }
};

// The licence window on its own.
class TestLicenseWindow : public QObject {
  Q_OBJECT

 private slots:
  void each_button_shows_only_its_pane_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("pane");
    QTest::newRow("Tarnwick") << "Tarnwick" << int(LicenseWindow::tarnwick_pane);
    QTest::newRow("Libraries") << "Libraries" << int(LicenseWindow::libraries_pane);
    QTest::newRow("Qt") << "Qt" << int(LicenseWindow::qt_pane);
  }
  void each_button_shows_only_its_pane() {
    QFETCH(QString, button);
    QFETCH(int, pane);
    LicenseWindow window;
    window.show_pane(LicenseWindow::Pane((pane + 1) % 3));
    window.findChild<QPushButton*>(button)->click();
    for (int i = 0; i < 3; ++i) QCOMPARE(window.pane(LicenseWindow::Pane(i))->isHidden(), i != pane);
  }

  void notices_open_at_their_top() {
    LicenseWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPushButton*>("Libraries")->click();
    QScrollBar* scroll = window.pane(LicenseWindow::libraries_pane)->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);  // the notices are longer than the pane
    scroll->setValue(scroll->maximum());
    window.findChild<QPushButton*>("Tarnwick")->click();
    window.findChild<QPushButton*>("Libraries")->click();
    QCOMPARE(scroll->value(), 0);
  }

  void starts_on_the_first_pane_at_its_top() {
    LicenseWindow window;
    QCOMPARE(window.windowTitle(), QString("License"));
    QVERIFY(window.isModal());
    QVERIFY(!window.pane(LicenseWindow::tarnwick_pane)->isHidden());
    QVERIFY(window.pane(LicenseWindow::libraries_pane)->isHidden());
    QVERIFY(window.pane(LicenseWindow::qt_pane)->isHidden());
    QCOMPARE(window.pane(LicenseWindow::tarnwick_pane)->verticalScrollBar()->value(), 0);
  }

  void close_ends_it() {
    LicenseWindow window;
    window.show();
    window.findChild<QPushButton*>("Close")->click();
    QVERIFY(!window.isVisible());
    QCOMPARE(window.result(), int(QDialog::Rejected));
  }

  void first_pane_is_the_license_file() {
    const char* source = std::getenv("TARNWICK_SOURCE_DIR");
    QVERIFY2(source, "TARNWICK_SOURCE_DIR not set (ctest sets it)");
    std::ifstream in(std::filesystem::path(source) / "LICENSE");
    std::stringstream text;
    text << in.rdbuf();
    LicenseWindow window;
    QCOMPARE(window.pane(LicenseWindow::tarnwick_pane)->toPlainText(), QString::fromStdString(text.str()));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TestMainWindow main_window;
  TestLicenseWindow license_window;
  return QTest::qExec(&main_window, argc, argv) | QTest::qExec(&license_window, argc, argv);
}

#include "test_main_window.moc"
