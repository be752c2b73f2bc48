// The desktop window: its states, the job's outcome on the status text and
// its answer in the results (clients, verdicts, attempts, timeline), the way
// from a finding to its frames, the help links, the progress bar, the launcher
// (typed, dropped and chosen paths, batches, recent captures, remembered
// size), the refusal of a second job, the About box and the licence window.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "app/batch_run.h"
#include "app/gui/background_jobs.h"
#include "app/gui/capture_paths.h"
#include "app/gui/license_window.h"
#include "app/gui/results_text.h"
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

// The window with its modal parts and its desktop actions recorded instead
// of shown or started.
class RecordingWindow : public MainWindow {
 public:
  std::vector<ShownBox> boxes;
  int license_windows = 0;
  QStringList files_to_choose;
  std::vector<QUrl> opened;
  bool browser_works = true;
  QString wireshark;  // where "wireshark" is found; empty: not on PATH
  std::vector<QStringList> started;
  std::vector<QString> files_opened;

  QString find_program(const QString& name) override { return name == "wireshark" ? wireshark : QString(); }
  bool start_program(const QString& program, const QStringList& arguments) override {
    started.push_back(QStringList{program} + arguments);
    return true;
  }
  bool open_file(const QString& path) override {
    files_opened.push_back(path);
    return true;
  }

 protected:
  void run_modal(QDialog& dialog) override {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) boxes.push_back({box->icon(), box->text()});
    if (qobject_cast<LicenseWindow*>(&dialog)) ++license_windows;
  }
  QStringList choose_files() override { return files_to_choose; }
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

// A station that only probes: two frames and no join attempt, so the frame
// threshold alone decides whether it is listed.
std::filesystem::path write_probing_capture(const std::filesystem::path& path) {
  const MacAddress ap = mac("00:11:22:33:44:50");
  const MacAddress sta = mac("a4:5e:60:01:02:03");
  const MacAddress everyone = mac("ff:ff:ff:ff:ff:ff");
  const RadioInfo radio{.rate = 12, .frequency = 2437, .signal_dbm = -45};
  std::vector<Bytes> frames;
  for (uint16_t i = 0; i < 40; ++i) frames.push_back(radiotap(beacon(ap, "lab", i), radio));
  frames.push_back(radiotap(management_frame(4, everyone, sta, everyone, ssid_element("lab"), 0, 1), radio));
  frames.push_back(radiotap(management_frame(4, everyone, sta, everyone, ssid_element("lab"), 0, 2), radio));
  write_pcap(path, linktype_radiotap, frames);
  return path;
}

std::filesystem::path write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text;
  return path;
}

}  // namespace

// A real capture copied where its workbook may be written; the test skips
// when the shared captures are absent (and fails under CI, where they must be).
#define REQUIRE_SHARED_CAPTURE(target, relative, into)                                               \
  const std::filesystem::path target##_source = shared_capture(relative);                          \
  if (!std::filesystem::exists(target##_source)) {                                                 \
    if (std::getenv("CI") && *std::getenv("CI")) QFAIL("the shared captures are missing under CI"); \
    QSKIP("../shared/captures not available");                                                     \
  }                                                                                                \
  const std::filesystem::path target = (into) / target##_source.filename();                        \
  std::filesystem::copy_file(target##_source, target);                                             \
  std::filesystem::permissions(target, std::filesystem::perms::owner_write, std::filesystem::perm_options::add)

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
  QTableWidget* table(const char* name) { return element<QTableWidget>(name); }
  void process(const std::filesystem::path& path) {
    element<QLineEdit>("FileName")->setText(QString::fromStdString(path.string()));
    element<QPushButton>("Process File")->click();
  }
  void process_and_wait(const std::filesystem::path& path) {
    process(path);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
  }
  // Replaces the log collector with one that holds the job at these lines.
  void hold_at(std::vector<std::string> lines) {
    log_.reset();
    log_ = std::make_unique<LogGate>(std::move(lines));
  }
  std::vector<QWidget*> launcher_controls() {
    return {element<QPushButton>("Browse"),        element<QCheckBox>("options_verbose"),
            element<QCheckBox>("options_probing"), element<QCheckBox>("options_json"),
            element<QCheckBox>("options_merge"), element<QSpinBox>("options_beacon_count"),
            element<QSpinBox>("options_frame_count")};
  }
  bool controls_enabled() {
    const auto controls = launcher_controls();
    return std::all_of(controls.begin(), controls.end(), [](QWidget* w) { return w->isEnabled(); });
  }
  bool controls_disabled() {
    const auto controls = launcher_controls();
    return std::none_of(controls.begin(), controls.end(), [](QWidget* w) { return w->isEnabled(); });
  }
  // The visible rows of a table, as the text of one column.
  QStringList column(const char* name, int col) {
    QStringList texts;
    QTableWidget* t = table(name);
    for (int row = 0; row < t->rowCount(); ++row)
      if (!t->isRowHidden(row)) texts << (t->item(row, col) ? t->item(row, col)->text() : QString());
    return texts;
  }
  void drop(const std::vector<std::filesystem::path>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &dropped);
  }
  // Starts the job on the folder as typed, or on its captures dropped together.
  void process_folder_or_captures(bool as_folder, const std::filesystem::path& folder,
                                  const std::vector<std::filesystem::path>& captures) {
    if (as_folder) process(folder);
    else {
      drop(captures);
      element<QPushButton>("Process File")->click();
    }
  }
  QStringList recent_in_menu(MainWindow& window) {
    QStringList texts;
    for (QAction* action : window.findChild<QToolButton*>("recent")->menu()->actions()) texts << action->text();
    return texts;
  }

 private slots:
  void init() {
    QSettings(QSettings::IniFormat, QSettings::UserScope, "Tarnwick", "tarnwick-gui").clear();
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
    QVERIFY(window_->minimumSize() != window_->maximumSize());  // resizable: the results need the room
    QVERIFY(!element<QLineEdit>("FileName")->isReadOnly());
    QVERIFY(element<QLineEdit>("FileName")->text().isEmpty());
    QVERIFY(!element<QCheckBox>("options_verbose")->isChecked());
    QVERIFY(!element<QCheckBox>("options_probing")->isChecked());
    QVERIFY(!element<QCheckBox>("options_json")->isChecked());
    QVERIFY(!element<QCheckBox>("options_merge")->isChecked());
    QCOMPARE(element<QSpinBox>("options_beacon_count")->value(), Options{}.beacon_count);
    QCOMPARE(element<QSpinBox>("options_frame_count")->value(), Options{}.frame_count);
    QVERIFY(status().isEmpty());
    QVERIFY(bar()->isHidden());
    QCOMPARE(bar()->maximum(), 100);
    QVERIFY(controls_enabled());
    QVERIFY(!window_->processing());
    QCOMPARE(table("clients")->rowCount(), 0);
    QVERIFY(!element<QToolButton>("recent")->isEnabled());  // nothing run yet
  }

  void missing_file_is_refused_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QString("   ");
    QTest::newRow("missing") << QString("/nonexistent/capture.pcap");
    QTest::newRow("missing folder") << QString("/nonexistent/captures/");
    QTest::newRow("one of several missing") << QString("\"/tmp\" \"/nonexistent/capture.pcap\"");
  }
  void missing_file_is_refused() {
    QFETCH(QString, field);
    element<QLineEdit>("FileName")->setText(field);
    element<QPushButton>("Process File")->click();
    QCOMPARE(window_->boxes.size(), size_t(1));
    QCOMPARE(window_->boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(window_->boxes[0].text, QString("File Not Found"));
    QVERIFY(!window_->processing());
    QVERIFY(bar()->isHidden());
  }

  void return_key_presses_process_file_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("presses");
    QTest::newRow("window") << QString() << true;
    QTest::newRow("checkbox") << QString("options_verbose") << true;
    QTest::newRow("file name") << QString("FileName") << true;
    QTest::newRow("threshold") << QString("options_frame_count") << true;
    QTest::newRow("results filter: not the launcher's") << QString("client_filter") << false;
  }
  void return_key_presses_process_file() {
    QFETCH(QString, target);
    QFETCH(bool, presses);
    QWidget* widget = target.isEmpty() ? window_.get() : window_->findChild<QWidget*>(target);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Return);
    QCOMPARE(window_->boxes.size(), size_t(presses ? 1 : 0));
    if (presses) QCOMPARE(window_->boxes[0].text, QString("File Not Found"));
    QVERIFY(!element<QCheckBox>("options_verbose")->isChecked());
  }

  void browse_puts_the_chosen_paths_data() {
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QString>("field");
    QTest::newRow("one") << QStringList{"/captures/lab.pcapng"} << "/captures/lab.pcapng";
    QTest::newRow("two, quoted") << QStringList{"/c/a.pcap", "/c/b c.pcap"} << "\"/c/a.pcap\" \"/c/b c.pcap\"";
    QTest::newRow("cancelled: unchanged") << QStringList{} << "typed.pcap";
  }
  void browse_puts_the_chosen_paths() {
    QFETCH(QStringList, chosen);
    QFETCH(QString, field);
    element<QLineEdit>("FileName")->setText("typed.pcap");
    window_->files_to_choose = chosen;
    element<QPushButton>("Browse")->click();
    QCOMPARE(element<QLineEdit>("FileName")->text(), field);
  }

  void dropped_files_fill_the_path() {
    const auto one = write_capture(*dir_ / "one.pcap");
    const auto two = write_capture(*dir_ / "two words.pcap");
    drop({one});
    QCOMPARE(element<QLineEdit>("FileName")->text(), QString::fromStdString(one.string()));
    drop({one, two});
    const auto paths = paths_in_field(element<QLineEdit>("FileName")->text().toStdString());
    QCOMPARE(paths, (std::vector<std::string>{one.string(), two.string()}));
    QVERIFY(!window_->processing());  // a drop only fills the field
  }

  void capture_job_runs_and_completes() {
    const auto capture = write_capture(*dir_ / "lab.pcap");
    element<QCheckBox>("options_verbose")->setChecked(true);
    element<QSpinBox>("options_frame_count")->setValue(1);  // the station sends one frame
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
    QVERIFY(!std::filesystem::exists(json_path_for(capture.string())));
    QVERIFY(!positions.isEmpty());
    QCOMPARE(positions.last().at(0).toInt(), 100);  // where the bar stood when the job ended
    QCOMPARE(column("clients", 0), QStringList{"a4:5e:60:01:02:03"});
    QVERIFY(element<QListWidget>("capture_lines")->isHidden());  // one capture: no batch lines
  }

  void json_option_writes_the_document_beside_the_capture() {
    const auto capture = write_capture(*dir_ / "lab.pcap");
    element<QCheckBox>("options_json")->setChecked(true);
    process_and_wait(capture);
    QVERIFY(std::filesystem::exists(json_path_for(capture.string())));
    QCOMPARE(QString::fromStdString(json_path_for(capture.string())),
             QString::fromStdString((*dir_ / "lab.pcap.json").string()));
  }

  void frame_threshold_decides_the_clients_listed() {
    const auto capture = write_probing_capture(*dir_ / "lab.pcap");
    element<QSpinBox>("options_frame_count")->setValue(50);
    process_and_wait(capture);
    QCOMPARE(table("clients")->rowCount(), 0);
    element<QSpinBox>("options_frame_count")->setValue(1);
    process_and_wait(capture);
    QCOMPARE(table("clients")->rowCount(), 1);
    QCOMPARE(window_->last_job_options().frame_count, Options{}.frame_count);  // the job itself keeps its default
  }

  // The passphrase field and the keys file reach the job as keys; a
  // passphrase WPA cannot have, or a keys file with a bad line, starts no job.
  void keys_reach_the_job_and_bad_ones_start_none() {
    const auto capture = write_capture(*dir_ / "lab.pcap");
    element<QLineEdit>("options_passphrase")->setText("short");
    element<QLineEdit>("FileName")->setText(QString::fromStdString(capture.string()));
    element<QPushButton>("Process File")->click();
    QCOMPARE(window_->boxes.size(), size_t(1));
    QCOMPARE(window_->boxes[0].text, QString("A WPA passphrase has 8 to 63 characters"));
    QVERIFY(!window_->processing());

    const auto keys = write_text(*dir_ / "keys.txt", "# site keys\nwpa-pwd:harbourlights:Harbour\nwpa-psk:00\n");
    ::chmod(keys.c_str(), 0600);
    element<QLineEdit>("options_passphrase")->setText("correct horse");
    element<QLineEdit>("options_keys_file")->setText(QString::fromStdString(keys.string()));
    element<QPushButton>("Process File")->click();
    QCOMPARE(window_->boxes.size(), size_t(2));
    QVERIFY2(window_->boxes[1].text.contains("line 3"), qPrintable(window_->boxes[1].text));
    QVERIFY(!window_->processing());

    write_text(keys, "# site keys\nwpa-pwd:harbourlights:Harbour\n");
    process_and_wait(capture);
    const std::vector<KeyEntry>& given = window_->last_job_options().keys;
    QCOMPARE(given.size(), size_t(2));
    QCOMPARE(QString::fromStdString(given[0].label()), QString("passphrase 1"));
    QCOMPARE(QString::fromStdString(given[1].passphrase), QString("correct horse"));
    QCOMPARE(QString::fromStdString(given[1].label()), QString("passphrase 2"));
    QCOMPARE(window_->boxes.size(), size_t(2));  // a file only its owner reads: no warning
  }

  void failed_join_shows_its_answer() {
    REQUIRE_SHARED_CAPTURE(capture, "chrissanders-packets/3e80211_wpaauthfail.pcapng", dir_->path());
    process_and_wait(capture);

    // The Apple station that gave the wrong passphrase, first and red.
    QCOMPARE(column("clients", 1).value(0), QString("failed"));
    QCOMPARE(column("clients", 2).value(0), QString("wrong_passphrase_likely"));
    QVERIFY(column("clients", 4).value(0).contains("Apple"));
    QCOMPARE(column("clients", 5).value(0), QString("DENVEROFFICE"));
    QCOMPARE(table("clients")->item(0, 0)->background().color(), QColor(QString::fromLatin1(outcome_colour("failed").data(), 7)));
    // tshark counts 16 frames and one BSSID, which sends a single beacon: below the threshold of 10.
    const QString summary = element<QLabel>("summary")->text();
    QVERIFY2(summary.startsWith("Frames 16 · BSSIDs 1 (0 with 10 beacons or more) · "), qPrintable(summary));
    QVERIFY2(summary.contains("Clients failed 1"), qPrintable(summary));

    // The filter narrows the list by maker, MAC, SSID or cause; blanks and case do not matter.
    auto* filter = element<QLineEdit>("client_filter");
    for (const char* text : {"apple", " WRONG_passphrase ", "denver", ""}) {
      filter->setText(text);
      QCOMPARE(column("clients", 2), QStringList{"wrong_passphrase_likely"});
    }
    filter->setText("no such client");
    QVERIFY(column("clients", 0).isEmpty());
    filter->clear();

    // Its timeline: the rows of its sheet with their frames, the final deauthentication at frame 16.
    table("clients")->selectRow(0);
    QVERIFY(table("attempts")->rowCount() >= 1);
    const QString attempt_text = table("attempts")->item(table("attempts")->rowCount() - 1, 6)->text();
    QVERIFY(element<QLabel>("verdict")->text().endsWith(attempt_text));  // whole, where the column cuts it
    const QStringList frames = column("timeline", 0);
    QVERIFY2(frames.contains("16"), qPrintable(frames.join(',')));
    QVERIFY(frames.contains("9"));  // the first message 2 of 4

    // Open in Wireshark without Wireshark: the filter of the row picked goes to the clipboard.
    window_->wireshark.clear();
    element<QPushButton>("Open in Wireshark")->click();
    const QString attempt_frames = table("attempts")->item(table("attempts")->rowCount() - 1, 5)->text();
    QVERIFY(attempt_frames.startsWith("frame.number"));
    QCOMPARE(QApplication::clipboard()->text(), attempt_frames);
    QCOMPARE(element<QLabel>("action_status")->text(), qs(filter_copied_text(attempt_frames.toStdString())));
    element<QTabWidget>("details")->setCurrentIndex(1);
    table("timeline")->selectRow(int(frames.indexOf("16")));
    element<QPushButton>("Open in Wireshark")->click();
    QCOMPARE(QApplication::clipboard()->text(), QString("frame.number == 16"));

    // With Wireshark on PATH it opens the capture on that filter.
    window_->wireshark = "/usr/bin/wireshark";
    element<QPushButton>("Open in Wireshark")->click();
    QCOMPARE(window_->started.size(), size_t(1));
    QCOMPARE(window_->started[0], (QStringList{"/usr/bin/wireshark", "-r", QString::fromStdString(capture.string()), "-Y",
                                               "frame.number == 16"}));

    element<QPushButton>("Open workbook")->click();
    QCOMPARE(window_->files_opened, std::vector<QString>{QString::fromStdString(report_path_for(capture.string()))});

    element<QPushButton>("Copy verdict")->click();
    const QString ticket = QApplication::clipboard()->text();
    QVERIFY2(ticket.contains("failed (wrong_passphrase_likely, confidence "), qPrintable(ticket));
    QVERIFY(ticket.contains(QString::fromStdString(capture.string())));
  }

  void clients_needing_a_look_come_first() {
    // Two stations that never try to join are met before the one that joins.
    REQUIRE_SHARED_CAPTURE(capture, "wifite2/handshake_has_1234.cap", dir_->path());
    process_and_wait(capture);
    const QStringList outcomes = column("clients", 1);
    QCOMPARE(outcomes.value(0), QString("joined"));
    QVERIFY(outcomes.contains("no_attempt"));
    for (int i = 1; i < outcomes.size(); ++i)
      QVERIFY2(outcome_rank(outcomes[i - 1].toStdString()) <= outcome_rank(outcomes[i].toStdString()),
               qPrintable(outcomes.join(',')));
    QCOMPARE(table("clients")->item(0, 0)->background().color(),
             QColor(QString::fromLatin1(outcome_colour("joined").data(), 7)));
    QCOMPARE(table("clients")->item(outcomes.indexOf("no_attempt"), 0)->background().style(), Qt::NoBrush);
  }

  void severity_colours_the_timeline() {
    REQUIRE_SHARED_CAPTURE(capture, "chrissanders-packets/3e80211_wpaauthfail.pcapng", dir_->path());
    process_and_wait(capture);
    table("clients")->selectRow(0);
    QTableWidget* timeline = table("timeline");
    int errors = 0;
    for (int row = 0; row < timeline->rowCount(); ++row) {
      const QString severity = timeline->item(row, 4)->text();
      const std::string_view expected = severity_colour(severity.toStdString());
      const QBrush brush = timeline->item(row, 4)->background();
      if (expected.empty()) QCOMPARE(brush.style(), Qt::NoBrush);
      else QCOMPARE(brush.color(), QColor(QString::fromLatin1(expected.data(), qsizetype(expected.size()))));
      errors += severity == "Error";
    }
    QVERIFY(errors > 0);  // the failed handshake is an error on the timeline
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
    QCOMPARE(table("clients")->rowCount(), 0);

    QTest::mouseClick(element<QLabel>("_OUTPUT_"), Qt::LeftButton);
    QCOMPARE(window_->opened.size(), size_t(1));
    QCOMPARE(window_->opened[0], QUrl(qs(wrong_file.link)));
  }

  void several_captures_run_as_a_batch_data() {
    QTest::addColumn<bool>("as_folder");
    QTest::newRow("dropped together") << false;
    QTest::newRow("a folder") << true;
  }
  void several_captures_run_as_a_batch() {
    QFETCH(bool, as_folder);
    const auto folder = *dir_ / "captures";
    std::filesystem::create_directory(folder);
    const auto good = write_capture(folder / "a.pcap");
    const auto bad = write_text(folder / "b.pcap", "not a capture\n");
    element<QSpinBox>("options_frame_count")->setValue(1);  // the station sends one frame
    process_folder_or_captures(as_folder, folder, {good, bad});
    QVERIFY(window_->processing());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);

    auto* lines = element<QListWidget>("capture_lines");
    QVERIFY(!lines->isHidden());
    QCOMPARE(lines->count(), 2);
    QVERIFY(lines->item(0)->text().startsWith(QString::fromStdString(good.string()) + ": written in "));
    QVERIFY(lines->item(1)->text().startsWith(QString::fromStdString(bad.string()) + ": "));
    QVERIFY(!lines->item(1)->text().contains("written"));
    QCOMPARE(status(), qs(batch_ended_text(1, 2)));
    QCOMPARE(column("clients", 0), QStringList{"a4:5e:60:01:02:03"});  // the analysed capture's
    lines->setCurrentRow(1);
    QCOMPARE(table("clients")->rowCount(), 0);
    lines->setCurrentRow(0);
    QCOMPARE(table("clients")->rowCount(), 1);
  }

  // Two adapters that heard the same frames: with "Merge into one site" the
  // set is one job (as --merge), one workbook and JSON document beside the
  // first capture, each frame once, no line per capture.
  void several_captures_merge_into_one_site_data() { several_captures_run_as_a_batch_data(); }
  void several_captures_merge_into_one_site() {
    QFETCH(bool, as_folder);
    const auto folder = *dir_ / "site";
    std::filesystem::create_directory(folder);
    const auto first = write_capture(folder / "a.pcap");
    const auto second = write_capture(folder / "b.pcap");
    element<QSpinBox>("options_frame_count")->setValue(1);  // the station sends one frame
    element<QCheckBox>("options_json")->setChecked(true);
    element<QCheckBox>("options_merge")->setChecked(true);
    process_folder_or_captures(as_folder, folder, {first, second});
    QVERIFY(window_->processing());
    QCOMPARE(status(), qs(merge_starting_text(as_folder ? 1 : 2)));
    QVERIFY(controls_disabled());
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);

    QCOMPARE(status(), QString("Excel file completed, at same location as processed file"));
    QVERIFY(std::filesystem::exists(merged_report_path_for(first.string())));
    for (const auto& capture : {first, second}) QVERIFY(!std::filesystem::exists(report_path_for(capture.string())));
    std::ifstream json(merged_json_path_for(first.string()));
    QVERIFY(json.good());
    const auto document = nlohmann::json::parse(json);
    QCOMPARE(document["sources"].size(), size_t(2));
    QCOMPARE(document["file"]["frames"].get<int>(), 42);  // each frame once, though both heard it
    QVERIFY(element<QListWidget>("capture_lines")->isHidden());
    QCOMPARE(column("clients", 0), QStringList{"a4:5e:60:01:02:03"});
  }

  // A set stops at a capture it cannot read, and the status names it.
  void a_merged_set_stops_at_a_capture_it_cannot_read() {
    const auto good = write_capture(*dir_ / "a.pcap");
    const auto bad = write_text(*dir_ / "b.pcap", "not a capture\n");
    element<QCheckBox>("options_merge")->setChecked(true);
    drop({good, bad});
    element<QPushButton>("Process File")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
    QVERIFY2(status().contains(QString::fromStdString(bad.string())), qPrintable(status()));
    QVERIFY(!std::filesystem::exists(merged_report_path_for(good.string())));
    QCOMPARE(table("clients")->rowCount(), 0);
  }

  void a_folder_without_captures_says_so() {
    const auto folder = *dir_ / "empty";
    std::filesystem::create_directory(folder);
    write_text(folder / "notes.txt", "not a capture\n");
    process_and_wait(folder);
    const CaptureList expected = collect_captures({folder.string()});
    QCOMPARE(expected.problems.size(), size_t(1));
    QCOMPARE(status(), qs(expected.problems.front()));
    QCOMPARE(element<QListWidget>("capture_lines")->count(), 1);
    QCOMPARE(table("clients")->rowCount(), 0);
  }

  void progress_cycles_until_the_size_is_known_then_follows_the_file() {
    const auto capture = write_capture(*dir_ / "lab.pcap");
    const std::string writing_line = "INFO -  - Writing XLS  output to file: " + report_path_for(capture.string());
    hold_at({checking_line, postprocessing_line, writing_line});
    process(capture);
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
      QCOMPARE(bar()->format(), QString("%p%"));
      QVERIFY(!bar()->isHidden());
    }
    log_->release(1);
    QVERIFY(log_->wait_reached(2));
    window_->poll_queue();
    QCOMPARE(bar()->format(), QString("Writing workbook…"));
    log_->release(2);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
  }

  void a_second_job_is_refused_while_one_runs() {
    const auto first = write_capture(*dir_ / "first.pcap");
    const auto second = write_capture(*dir_ / "second.pcap");
    hold_at({checking_line});
    process(first);
    QVERIFY(log_->wait_reached(0));

    // Another capture, the same one, or Return: refused with a message, nothing started.
    process(second);
    process(first);
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QCOMPARE(window_->boxes.size(), size_t(3));
    for (const ShownBox& box : window_->boxes) {
      QCOMPARE(box.icon, QMessageBox::Warning);
      QCOMPARE(box.text, qs(job_running_text));
    }
    log_->release(0);
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
    QCOMPARE(log_->count(checking_line), size_t(1));
    QVERIFY(!std::filesystem::exists(report_path_for(second.string())));

    process(second);  // free again
    QTRY_VERIFY_WITH_TIMEOUT(!window_->processing(), job_timeout_ms);
    QCOMPARE(window_->boxes.size(), size_t(3));
    QVERIFY(std::filesystem::exists(report_path_for(second.string())));
  }

  void recent_captures_and_size_are_remembered() {
    const auto first = write_capture(*dir_ / "first.pcap");
    const auto second = write_capture(*dir_ / "second.pcap");
    process_and_wait(first);
    process_and_wait(second);
    process_and_wait(first);
    window_->resize(1000, 640);
    window_->close();

    RecordingWindow again;
    const QStringList expected{QString::fromStdString(first.string()), QString::fromStdString(second.string())};
    QCOMPARE(recent_in_menu(again), expected);  // latest first, each once
    QCOMPARE(again.size(), QSize(1000, 640));
    again.findChild<QToolButton*>("recent")->menu()->actions().at(1)->trigger();
    QCOMPARE(again.findChild<QLineEdit*>("FileName")->text(), expected[1]);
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

  void path_field_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("paths");
    QTest::newRow("one, typed") << "/c/lab.pcap" << QStringList{"/c/lab.pcap"};
    QTest::newRow("blanks around") << "  /c/my lab.pcap \n" << QStringList{"/c/my lab.pcap"};
    QTest::newRow("several quoted") << "\"/c/a.pcap\" \"/c/b c.pcap\"" << QStringList{"/c/a.pcap", "/c/b c.pcap"};
    QTest::newRow("unclosed quote") << "\"/c/a.pcap\" \"/c/b" << QStringList{"/c/a.pcap", "/c/b"};
    QTest::newRow("empty quotes skipped") << "\"\" \"/c/a.pcap\"" << QStringList{"/c/a.pcap"};
    QTest::newRow("empty") << "" << QStringList{};
  }
  void path_field() {
    QFETCH(QString, field);
    QFETCH(QStringList, paths);
    std::vector<std::string> expected;
    for (const QString& path : paths) expected.push_back(path.toStdString());
    const auto parsed = paths_in_field(field.toStdString());
    QCOMPARE(parsed, expected);
    if (!parsed.empty()) QCOMPARE(paths_in_field(field_for_paths(parsed)), parsed);  // and back
  }

  void recent_list_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("run");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("first") << QStringList{} << "a" << QStringList{"a"};
    QTest::newRow("new comes first") << QStringList{"a", "b"} << "c" << QStringList{"c", "a", "b"};
    QTest::newRow("again: moved up, once") << QStringList{"a", "b", "c"} << "c" << QStringList{"c", "a", "b"};
    QStringList full;
    for (int i = 0; i < int(recent_captures_kept); ++i) full << QString::number(i);
    QStringList after = QStringList{"new"} + full.mid(0, int(recent_captures_kept) - 1);
    QTest::newRow("full: the oldest goes") << full << "new" << after;
  }
  void recent_list() {
    QFETCH(QStringList, before);
    QFETCH(QString, run);
    QFETCH(QStringList, after);
    std::vector<std::string> list;
    for (const QString& path : before) list.push_back(path.toStdString());
    QStringList result;
    for (const auto& path : remember_recent(list, run.toStdString(), recent_captures_kept)) result << qs(path);
    QCOMPARE(result, after);
  }

  void client_filter_matches_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("matches");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("MAC part") << "60:01" << true;
    QTest::newRow("MAC upper case") << "A4:5E" << true;
    QTest::newRow("maker") << "apple" << true;
    QTest::newRow("SSID") << "Office" << true;
    QTest::newRow("BSSID") << "00:11:22" << true;
    QTest::newRow("cause") << "passphrase" << true;
    QTest::newRow("verdict text is not searched") << "handshake" << false;
    QTest::newRow("other") << "samsung" << false;
  }
  void client_filter_matches() {
    QFETCH(QString, filter);
    QFETCH(bool, matches);
    ClientFinding client;
    client.address = "a4:5e:60:01:02:03";
    client.manufacturer = "Apple, Inc.";
    client.ssid = "DENVEROFFICE";
    client.bssid = "00:11:22:33:44:50";
    client.verdict.cause = "wrong_passphrase_likely";
    client.verdict.text = "The 4-way handshake stopped after message 2";
    QCOMPARE(client_matches(client, filter.toStdString()), matches);
  }

  void client_row_filter_falls_back_to_its_address() {
    ClientFinding client;
    client.address = "a4:5e:60:01:02:03";
    QCOMPARE(qs(client_display_filter(client)), QString("wlan.addr == a4:5e:60:01:02:03"));
    client.verdict.display_filter = "frame.number >= 4 && frame.number <= 16";
    QCOMPARE(qs(client_display_filter(client)), QString("frame.number >= 4 && frame.number <= 16"));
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
  // The window's settings go to a folder of the test's own, never the user's.
  QTemporaryDir settings;
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
  TestMainWindow main_window;
  TestLicenseWindow license_window;
  return QTest::qExec(&main_window, argc, argv) | QTest::qExec(&license_window, argc, argv);
}

#include "test_main_window.moc"
