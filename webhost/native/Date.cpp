/*
 * Converts a date between the C library's broken-down time and the page's JSON, field by field,
 * with no range check or normalising. The year and month offsets are applied only at the struct tm
 * border, so the fields and the JSON carry the same numbers.
 */
#include "Date.h"

#include <cstring>

namespace webhost {

namespace {

// Offsets wrap instead of overflowing, so that any value travels both ways unchanged.
int32_t shifted(int32_t value, int32_t by)
{
    // Unsigned addition wraps by definition where signed overflow is undefined; tm_year 124
    // becomes 2024, and -1900 brings it back.
    return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(by));
}

} // namespace

Date::Date(const struct tm& time)
    : year(shifted(time.tm_year, 1900)),
      month(shifted(time.tm_mon, 1)),
      day(time.tm_mday),
      hour(time.tm_hour),
      minute(time.tm_min),
      second(time.tm_sec)
{
}

struct tm Date::to_struct_tm() const
{
    struct tm time;
    // Members without a counterpart here, such as tm_isdst and tm_wday, stay 0.
    std::memset(&time, 0, sizeof(time));
    time.tm_year = shifted(year, -1900);
    time.tm_mon = shifted(month, -1);
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

Json::Value Date::toJson() const
{
    Json::Value inner(Json::objectValue);
    inner["year"] = year;
    inner["month"] = month;
    inner["day"] = day;
    inner["hour"] = hour;
    inner["minute"] = minute;
    inner["second"] = second;
    Json::Value outer(Json::objectValue);
    outer["date"] = inner;
    return outer;
}

void Date::fromJSON(const Json::Value& object)
{
    const struct {
        const char* name;
        int32_t Date::*field;
    } members[] = {
        {"year", &Date::year},     {"month", &Date::month},   {"day", &Date::day},
        {"hour", &Date::hour},     {"minute", &Date::minute}, {"second", &Date::second},
    };
    for (const auto& member : members) {
        // An absent member leaves its field alone, so a reused Date keeps the earlier value.
        if (object.isMember(member.name))
            this->*member.field = object[member.name].asInt();
    }
}

} // namespace webhost
