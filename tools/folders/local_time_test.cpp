/*
 * Pins the local time parser and formatter to known Unix seconds, and lists the texts the parser
 * must refuse. Each test runs in a fixture that sets the process-wide time zone first, since both
 * functions read it.
 */
#include "local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::folders {
namespace {

// Runs the test in a zone with daylight saving time, and puts the old zone back.
class LocalTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv() below, which may invalidate the pointer getenv()
    // returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The date alone means midnight, hence 12 h 30 min 15 s less.
TEST_F(LocalTime, ReadsTheThreeFormsInLocalTime) {
  // 2024-05-01 12:30:15 in Berlin (summer time, UTC+2).
  constexpr std::int64_t kAt = 1'714'559'415;
  const struct {
    std::string_view text;
    std::int64_t seconds;
  } cases[] = {
      {"2024-05-01 12:30:15", kAt},
      {"2024-05-01T12:30:15", kAt},
      {"2024-05-01 12:30", kAt - 15},
      {"2024-05-01", kAt - (12 * 3600 + 30 * 60 + 15)},
      {"2024-01-15 08:00", 1'705'302'000},  // winter time, UTC+1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseLocalTime(c.text), c.seconds) << c.text;
  }
  EXPECT_EQ(FormatLocalTime(kAt), "2024-05-01 12:30:15");
}

TEST_F(LocalTime, RefusesTimesThatDoNotExistOrAreWrittenOtherwise) {
  // Some fail by shape, others because mktime() would shift them: 12:30:61 becomes 12:31:01.
  for (const std::string_view text :
       {"", "yesterday", "2024-5-1", "01.05.2024", "2024-05-01 12", "2024-05-01 12:30:15.5",
        "2024-05-01_12:30", "2024-02-30", "2023-02-29", "2024-13-01", "2024-05-01 24:00",
        "2024-05-01 12:60", "2024-05-01 12:30:61", "2024-03-31 02:30", "-024-05-01"}) {
    EXPECT_EQ(ParseLocalTime(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace velmora::folders
