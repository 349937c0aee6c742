#ifndef ANDROIDLOG_RECORDS_H
#define ANDROIDLOG_RECORDS_H

// What this machine's log library kept of the records written to it, for tests.

#include <string>
#include <vector>

namespace androidlog {

struct Record {
    int priority;
    std::string tag;
    std::string text;
};

std::vector<Record> records();
void clear();

} // namespace androidlog

#endif
