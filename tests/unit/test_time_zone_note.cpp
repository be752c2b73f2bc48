// The contents sheet's note on the zone of the workbook's times: the offset
// of local time at the capture's first and last frame, and the zone's name,
// whatever zone the process runs in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "report/xls_export.h"

namespace tarnwick {
namespace {

// Sets TZ for the test's length, then puts back the one before.
class ZoneOfTheProcess {
 public:
  explicit ZoneOfTheProcess(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneOfTheProcess() {
    if (before_)
      setenv("TZ", before_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> before_;
};

constexpr double january_2024 = 1705320000;  // 2024-01-15 12:00 UTC
constexpr double july_2024 = 1721044800;     // 2024-07-15 12:00 UTC

TEST(TimeZoneNote, OffsetsAndNameOfTheProcessZone) {
  struct Case {
    const char* tz;
    std::optional<double> first, last;
    const char* zone;  // what the note says in its parenthesis
  };
  const Case cases[] = {
      {"UTC", january_2024, january_2024, "UTC+00:00, UTC"},
      {"Europe/Paris", january_2024, january_2024, "UTC+01:00, Europe/Paris"},
      {"Europe/Paris", july_2024, july_2024, "UTC+02:00, Europe/Paris"},
      // A capture across a change to summer time names both offsets.
      {"Europe/Paris", january_2024, july_2024, "UTC+01:00 to UTC+02:00, Europe/Paris"},
      // The POSIX form with a leading colon; half-hour offsets west and east.
      {":America/St_Johns", january_2024, january_2024, "UTC-03:30, America/St_Johns"},
      {"Asia/Kolkata", january_2024, std::nullopt, "UTC+05:30, Asia/Kolkata"},
  };
  for (const auto& c : cases) {
    ZoneOfTheProcess zone(c.tz);
    EXPECT_EQ(time_zone_note(c.first, c.last),
              std::string("Times are local time (") + c.zone +
                  ") of the machine that wrote this workbook; the JSON document's times are UTC.")
        << c.tz;
  }
}

TEST(TimeZoneNote, CaptureWithoutFrameTimesTakesTheOffsetOfNow) {
  ZoneOfTheProcess zone("Asia/Tokyo");  // no summer time
  EXPECT_EQ(time_zone_note(std::nullopt, std::nullopt),
            "Times are local time (UTC+09:00, Asia/Tokyo) of the machine that wrote this workbook; the JSON "
            "document's times are UTC.");
}

}  // namespace
}  // namespace tarnwick
