#pragma once
// The page's form of a calendar date: {"date":{"year","month","day","hour","minute","second"}}
// with the full year and months 1 to 12.
#include <json/json.h>

#include <cstdint>
#include <ctime>

namespace webhost {

class Date {
public:
    Date() = default;
    explicit Date(const struct tm& time);

    struct tm to_struct_tm() const;
    Json::Value toJson() const;
    // Reads the members present in the object; missing ones stay 0.
    void fromJSON(const Json::Value& object);

    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

} // namespace webhost
