#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "vocabulary/event.h"
#include "vocabulary/event_texts.h"
#include "test_environment.h"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view arrow_to_bytes =
    "\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A\xE1\x90\x8A";
constexpr std::string_view arrow_from_bytes =
    "\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86\xE1\x90\x86";

// Sets TZ for the length of a test and puts the previous value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

Event event_at(double epoch_seconds) {
  return Event(FrameNumber(1), epoch_seconds, "00:11:22:33:44:55", 1, SignalLevel(-40));
}

TEST(EventSeverity, NamesByCodeAndUnknownOutsideTheTable) {
  const struct {
    int code;
    std::string_view name;
  } cases[] = {{Event_Severity::debug, "Debug"},
               {Event_Severity::info, "Info"},
               {Event_Severity::warning, "Warning"},
               {Event_Severity::error, "Error"},
               {Event_Severity::failure, "Failure"},
               {-1, "Unknown"},
               {5, "Unknown"},
               {200, "Unknown"}};
  for (const auto& c : cases) EXPECT_EQ(Event_Severity::get_name(c.code), c.name) << c.code;
}

TEST(EventDirection, ArrowsAndWordsWithDashesForAnyOtherCode) {
  const struct {
    int code;
    std::string_view arrow;
    std::string_view word;
  } cases[] = {{Event_Direction::to_device, arrow_to_bytes, "To"},
               {Event_Direction::from_device, arrow_from_bytes, "From"},
               {Event_Direction::na, "------", "------"},
               {5, "------", "------"},
               {-1, "------", "------"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Event_Direction::print_direction(c.code), c.arrow) << c.code;
    EXPECT_EQ(Event_Direction::direction_string(c.code), c.word) << c.code;
  }
  EXPECT_EQ(Event_Direction::print_direction_to(), arrow_to_bytes);
  EXPECT_EQ(Event_Direction::print_direction_from(), arrow_from_bytes);
}

TEST(NumberOrNA, KeepsAbsentNaAndNumberApart) {
  EXPECT_TRUE(FrameNumber().is_absent());
  EXPECT_TRUE(FrameNumber::na().is_na());
  EXPECT_EQ(FrameNumber(0).number(), 0);  // frame 0 is a number, not "absent"
  EXPECT_EQ(FrameNumber::na().number(), std::nullopt);
  EXPECT_NE(FrameNumber::na(), FrameNumber::absent());
  EXPECT_NE(FrameNumber(7), FrameNumber(8));
  EXPECT_EQ(SignalLevel(-67), SignalLevel(-67));
}

TEST(Event, KeepsWhatItWasBuiltWith) {
  Event event(FrameNumber(42), 10.0, "aa:bb:cc:dd:ee:ff", 57, SignalLevel(-61), "note");
  EXPECT_EQ(event.frame_num(), FrameNumber(42));
  EXPECT_EQ(event.event_id(), 57);
  EXPECT_EQ(event.bssid(), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(event.rssi(), SignalLevel(-61));
  EXPECT_EQ(event.info(), "note");
  EXPECT_FALSE(event.hide());
  event.set_hide(true);
  EXPECT_TRUE(event.hide());
}

// Events of the same text share one copy; each event still reads and
// changes its own text, and outlives the analysis's pool of texts.
TEST(Event, SharedTextsStayEachEventsOwn) {
  std::vector<Event> events;
  {
    EventTexts texts;
    for (const char* text : {"Response from:Corp-WiFi", "", "Response from:Corp-WiFi", "Response from:Lab"})
      events.emplace_back(FrameNumber(1), 10.0, "", 7, SignalLevel(), texts.intern(text));
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(&events[0].info(), &events[2].info());
    EXPECT_EQ(texts.intern(""), nullptr);
  }
  events[2].set_info("revised");
  events[3].revise(8, "");
  EXPECT_EQ(events[0].info(), "Response from:Corp-WiFi");
  EXPECT_EQ(events[1].info(), "");
  EXPECT_EQ(events[2].info(), "revised");
  EXPECT_EQ(events[3].info(), "");
  const std::vector<Event> copies = events;
  EXPECT_EQ(copies[0].info(), "Response from:Corp-WiFi");
}

TEST(Event, MadeUpRowsCarryNaOrNothing) {
  const Event event(FrameNumber::na(), "NA", "NA", 200, SignalLevel::na());
  EXPECT_TRUE(event.frame_num().is_na());
  EXPECT_TRUE(event.rssi().is_na());
  EXPECT_EQ(event.bssid(), "NA");
  EXPECT_EQ(event.info(), "");

  const Event without(FrameNumber::absent(), "NA", "", 48, SignalLevel::absent());
  EXPECT_TRUE(without.frame_num().is_absent());
  EXPECT_TRUE(without.rssi().is_absent());
  EXPECT_EQ(without.bssid(), "");
}

TEST(Event, RejectsABssidTextLongerThanAMacAddress) {
  EXPECT_THROW(Event(FrameNumber(1), 0.0, "aa:bb:cc:dd:ee:ff0", 1, SignalLevel()),
               std::length_error);
}

TEST(EventTimeText, TextIsKeptUnchangedAndLeavesTheTimeStampAtZero) {
  const std::string formatted = "Sun, 13 Sep 2020 12:26:40.250000  ";
  for (const std::string& text : {std::string("NA"), formatted, std::string()}) {
    const Event event(FrameNumber(3), text, "NA", 51, SignalLevel());
    EXPECT_EQ(event.time_source(), Event::TimeSource::text);
    EXPECT_EQ(event.time(), text);
    EXPECT_EQ(event.time_stamp(), std::nullopt);
  }
}

TEST(EventTimeText, CopyingAnEventKeepsItsTimeText) {
  const Event original(FrameNumber(3), "NA", "NA", 51, SignalLevel());
  const Event copy = original;
  EXPECT_EQ(copy.time(), "NA");
}

class EventTimeInUtc : public ::testing::Test {
  ScopedTimeZone zone_{"UTC"};
};

TEST_F(EventTimeInUtc, FormatsEpochSecondsWithMicrosecondsAndTwoTrailingBlanks) {
  const struct {
    double seconds;
    std::string_view text;
  } cases[] = {
      {0.0, "Thu, 01 Jan 1970 00:00:00.000000  "},
      {1600000000.25, "Sun, 13 Sep 2020 12:26:40.250000  "},
      {1589731200.000001, "Sun, 17 May 2020 16:00:00.000001  "},
      {1700000000.123456, "Tue, 14 Nov 2023 22:13:20.123456  "},
      {1000000000.0, "Sun, 09 Sep 2001 01:46:40.000000  "},
      {951782400.5, "Tue, 29 Feb 2000 00:00:00.500000  "},
      // The fraction rounds up to a whole second, which carries.
      {0.9999996, "Thu, 01 Jan 1970 00:00:01.000000  "},
      {-0.25, "Wed, 31 Dec 1969 23:59:59.750000  "},
      {253402300799.0, "Fri, 31 Dec 9999 23:59:59.000000  "},
  };
  for (const auto& c : cases) {
    const Event event = event_at(c.seconds);
    EXPECT_EQ(event.time_source(), Event::TimeSource::epoch) << c.seconds;
    EXPECT_EQ(event.time(), c.text) << c.seconds;
  }
}

TEST_F(EventTimeInUtc, TimeStampsSubtractToTheGapBetweenFrames) {
  const auto first = event_at(1600000000.25).time_stamp();
  const auto second = event_at(1600000000.5).time_stamp();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second - *first, 250000us);
}

TEST_F(EventTimeInUtc, UnconvertibleTimesLeaveNoTimeButKeepTheEvent) {
  const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          1e300,
                          253402300800.0,   // first second of year 10000
                          -62135596801.0};  // last second of year 0
  for (double seconds : cases) {
    const Event event = event_at(seconds);
    EXPECT_EQ(event.time_source(), Event::TimeSource::unconvertible) << seconds;
    EXPECT_EQ(event.time(), std::nullopt) << seconds;
    EXPECT_EQ(event.time_stamp(), std::nullopt) << seconds;
    EXPECT_EQ(event.event_id(), 1);
  }
}

TEST(EventTimeLocalZone, ShowsTheWallClockOfTheMachinesZone) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(event_at(1600000000.25).time(), "Sun, 13 Sep 2020 14:26:40.250000  ");
}

TEST(EventTimeLocalZone, DifferencesAreWallClockDifferencesAcrossADaylightSavingChange) {
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // Half an hour before and after the switch to summer time on 31 March 2024.
  const Event before = event_at(1711845000.0);
  const Event after = event_at(1711848600.0);
  EXPECT_EQ(before.time(), "Sun, 31 Mar 2024 01:30:00.000000  ");
  EXPECT_EQ(after.time(), "Sun, 31 Mar 2024 03:30:00.000000  ");
  EXPECT_EQ(*after.time_stamp() - *before.time_stamp(), 2h);
}

bool select_german_from(const std::filesystem::path& dir) {
  ::setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Finds a German or French locale, or builds a German one from the system's
// locale sources when none is installed. The built locale is kept in the
// temporary directory for later runs; it is built aside and renamed into place
// so that a concurrent run never reads a half-written one.
std::optional<std::string> select_non_english_locale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, name) != nullptr) return name;

  const auto cache = std::filesystem::temp_directory_path() / "tarnwick-test-locales";
  if (select_german_from(cache)) return "de_DE.UTF-8";

  const auto aside = cache.string() + "." + std::to_string(::getpid());
  std::filesystem::create_directories(aside);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + aside + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  // The C library remembers that the locale was missing from `cache`, so this
  // run loads it from where it was built; the files stay readable after the move.
  const bool selected = select_german_from(aside);
  std::error_code taken;
  std::filesystem::rename(aside, cache, taken);
  if (taken) std::filesystem::remove_all(aside, taken);
  if (selected) return "de_DE.UTF-8";
  return std::nullopt;
}

std::string strftime_day_and_month(std::time_t when) {
  std::tm broken{};
  ::gmtime_r(&when, &broken);
  char buffer[64];
  const auto size = std::strftime(buffer, sizeof buffer, "%a %b", &broken);
  return std::string(buffer, size);
}

TEST_F(EventTimeInUtc, DayAndMonthNamesStayEnglishUnderAnotherLocale) {
  const auto name = select_non_english_locale();
  TARNWICK_REQUIRE_INSTALLED(name, "a German or French locale, or localedef and the sources to build one (Debian package locales)");
  // Only meaningful if the C library really speaks another language now.
  const std::string localized = strftime_day_and_month(1589731200);

  const auto text = event_at(1589731200.000001).time();

  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  ASSERT_NE(localized, "Sun May") << "locale " << *name << " still names days in English";
  EXPECT_EQ(text, "Sun, 17 May 2020 16:00:00.000001  ");
}

}  // namespace
}  // namespace tarnwick
