// Draws the desktop window into PNG files so its look can be checked by eye:
//   gui_screenshot OUTDIR [CAPTURE] [--close-while-running]
// idle.png before anything happens, running-N.png while the job on CAPTURE
// runs (a generated capture of beacons when none is given), done.png after
// with the first client selected, and licenses.png of the licence window.
// Each comes with a *-screen.png of the whole screen, which under xvfb-run
// is what the X server really shows. With --close-while-running the window
// is closed during the job, and the process must end at once with status 0.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "app/gui/license_window.h"
#include "app/gui/main_window.h"
#include "fixtures/capture_builder.h"

using namespace tarnwick;
using namespace tarnwick::fixtures;

namespace {

void shoot(MainWindow& window, const std::filesystem::path& dir, const std::string& name) {
  window.grab().save(QString::fromStdString((dir / (name + ".png")).string()));
  if (QScreen* screen = QGuiApplication::primaryScreen())
    screen->grabWindow(0).save(QString::fromStdString((dir / (name + "-screen.png")).string()));
  std::printf("shot %s\n", name.c_str());
}

std::filesystem::path generated_capture(const std::filesystem::path& dir) {
  const MacAddress ap = mac("00:11:22:33:44:50");
  std::vector<Bytes> frames;
  for (int i = 0; i < 400'000; ++i)
    frames.push_back(radiotap(beacon(ap, "lab", uint16_t(i % 4096)), {.rate = 12, .frequency = 2437}));
  const auto path = dir / "generated.pcap";
  write_pcap(path, 127, frames);
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [CAPTURE] [--close-while-running]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out_dir = argv[1];
  std::filesystem::create_directories(out_dir);
  bool close_while_running = false;
  std::filesystem::path capture;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--close-while-running") close_while_running = true;
    else capture = argv[i];
  }
  if (capture.empty()) capture = generated_capture(out_dir);

  QApplication app(argc, argv);
  // The window's remembered size and recent captures stay in OUTDIR.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(out_dir.string()));
  MainWindow window;
  window.show();

  int turn = 0;
  QTimer script;
  script.setInterval(250);
  QObject::connect(&script, &QTimer::timeout, [&] {
    ++turn;
    if (turn == 1) {
      LicenseWindow licenses(&window);
      licenses.show();
      licenses.grab().save(QString::fromStdString((out_dir / "licenses.png").string()));
      return;
    }
    if (turn == 2) {
      shoot(window, out_dir, "idle");
      window.findChild<QLineEdit*>("FileName")->setText(QString::fromStdString(capture.string()));
      window.findChild<QPushButton*>("Process File")->click();
      return;
    }
    if (turn < 3) return;
    if (window.processing()) {
      if (close_while_running) {
        std::printf("closing while running\n");
        std::fflush(stdout);
        window.close();
        return;
      }
      if (turn <= 8) shoot(window, out_dir, "running-" + std::to_string(turn - 2));
      return;
    }
    if (auto* clients = window.findChild<QTableWidget*>("clients"); clients && clients->rowCount() > 0)
      clients->selectRow(0);
    shoot(window, out_dir, "done");
    if (auto* details = window.findChild<QTabWidget*>("details")) {
      details->setCurrentIndex(1);
      shoot(window, out_dir, "done-timeline");
    }
    script.stop();  // no turn after the last shot
    window.close();
  });
  script.start();
  return run_until_closed(app, window);
}
