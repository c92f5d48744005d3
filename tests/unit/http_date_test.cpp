// The Date of every answer, against the C library's own calendar.
#include <time.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "http/response_head.hpp"

namespace kestrane::http::detail {
namespace {

std::string c_library_date(std::int64_t seconds) {
    const time_t value = static_cast<time_t>(seconds);
    tm parts{};
    gmtime_r(&value, &parts);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

TEST(HttpDate, MatchesTheCalendarAcrossLeapDaysAndCenturies) {
    EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 1 March 2000 and the days around it, 28 February 2100 (no leap day), and a stride through
    // the years that lands on every hour, weekday and month.
    for (std::int64_t seconds :
         {951782399LL, 951782400LL, 951868799LL, 4107542399LL, 4107542400LL, 253402300799LL}) {
        EXPECT_EQ(http_date(seconds), c_library_date(seconds)) << seconds;
    }
    for (std::int64_t seconds = 0; seconds < 4102444800LL; seconds += 7777777) {
        ASSERT_EQ(http_date(seconds), c_library_date(seconds)) << seconds;
    }
}

}  // namespace
}  // namespace kestrane::http::detail
