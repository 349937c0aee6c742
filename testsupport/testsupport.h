#pragma once
// Helpers for tests: outside programs (barcode readers, zint, pngcheck, xmllint) are run
// directly with an argument vector, never through a shell, and always with a time limit.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int exitCode = -1;     // -1 when the program could not be started or was killed
    bool timedOut = false;
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs argv[0] (looked up in PATH) with the given arguments and standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& input = std::string(),
              int timeoutSeconds = 60);

// True when a program of that name is found in PATH.
bool haveTool(const std::string& name);

// A fresh folder under the system temporary folder, removed when the test program ends.
std::string tempDir();

// Writes a binary PGM picture of a module pattern: each string of `rows` is one row of modules,
// '1' dark and anything else light. Every module becomes moduleW x moduleH pixels and the
// picture gets `quiet` light modules on every side.
bool writePgm(const std::string& path, const std::vector<std::string>& rows,
              int moduleW = 3, int moduleH = 3, int quiet = 10);

// Pattern rows of a linear symbol, repeated `height` times, for writePgm.
std::vector<std::string> repeatRow(const std::string& row, int height);

// Decoded texts of the symbols that a reader finds in a picture, one entry per symbol
// (empty when nothing was found or the reader is missing).
std::vector<std::string> readZXing(const std::string& path, const std::string& format = std::string());
std::vector<std::string> readZbar(const std::string& path);
std::vector<std::string> readDmtx(const std::string& path);

// ZXingReader's full report for one picture ("Text:", "Format:", "Identifier:" ... lines).
std::string zxingReport(const std::string& path, const std::string& format = std::string());

// Reads a whole file as bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// The bytes content of the symbols that ZXingReader finds (its -bytes output, all symbols
// one after another; empty when nothing was found or the reader is missing).
std::string readZXingBytes(const std::string& path, const std::string& format = std::string());

// The names in an `nm` listing: the last word of every line that has a space.
std::set<std::string> nmNames(const std::string& listing);

// How far `call` raises the peak of the process's virtual memory, in bytes, run in a child
// (the child's peak starts at its size when forked, so earlier peaks hide nothing). An
// allocation counts even when its pages are never touched. -1 when the child fails.
int64_t peakMemoryGrowth(const std::function<void()>& call);

} // namespace testsupport
