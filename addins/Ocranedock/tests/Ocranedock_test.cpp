// The OCR loader with a fixture wrapper and converter, and with Ocrane, tesseract and pdftoppm.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Ocranedock.h"
#include "OcraneTestUtil.h"
#include "SmallTestHost.h"
#include "testsupport.h"

using namespace smalltest;
namespace fs = std::filesystem;

namespace {

const char kLibrary[] = OCRANEDOCK_PATH;
const char kFixture[] = OCRANEDOCK_FIXTURE_PATH;
const char kOcrane[] = OCRANE_PATH;
const char kPdfToPng[] = PDF_TO_PNG_PATH;
const char kPumaClsid[] = "{6B3E2F10-4C1D-4F7A-9A51-2D770E3C815A}";

struct Arg {
    enum Kind { Text, Int, Empty } kind;
    std::string text;
    int32_t number = 0;
};
Arg text(const std::string& t) { return {Arg::Text, t, 0}; }
Arg number(int32_t n) { return {Arg::Int, std::string(), n}; }

std::string slurp(const std::string& path)
{
    return testsupport::readFile(path);
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> logged(const std::string& log, const std::string& kind)
{
    std::vector<std::string> out;
    for (const auto& line : lines(slurp(log)))
        if (line.compare(0, kind.size() + 1, kind + " ") == 0)
            out.push_back(line.substr(kind.size() + 1));
    return out;
}

// Names in a folder.
std::vector<std::string> listing(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Loader : ::testing::Test {
    std::string dir, tmp, log;
    std::unique_ptr<Library> library;
    std::unique_ptr<Object> object;

    void SetUp() override
    {
        dir = testsupport::tempDir();
        tmp = dir + "/tmp";
        fs::create_directory(tmp);
        log = dir + "/log";
        setenv("TMPDIR", tmp.c_str(), 1);
        setenv("FIXTURE_LOG", log.c_str(), 1);
        unsetenv("FIXTURE_RELAY");
        library.reset(new Library(kLibrary));
        ASSERT_TRUE(library->complete()) << dlerror();
        object.reset(new Object(*library));
    }
    void TearDown() override
    {
        object.reset();
        library.reset();
        unsetenv("TMPDIR");
        unsetenv("FIXTURE_LOG");
        unsetenv("FIXTURE_RELAY");
    }
    std::string file(const std::string& name, const std::string& content)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // RecognizeImage with these parameters; `answer` gets the result value as text.
    bool recognize(const std::vector<Arg>& args, std::string* answer)
    {
        std::deque<addinhost::HostString> texts;
        std::vector<tVariant> params(args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            params[i] = tVariant();
            if (args[i].kind == Arg::Text) {
                texts.push_back(toUtf16(args[i].text));
                params[i].type = TV_PWSTR;
                params[i].value.wstr.ptr = &texts.back()[0];
                params[i].value.wstr.len = static_cast<uint32_t>(texts.back().size());
            } else if (args[i].kind == Arg::Int) {
                params[i].type = TV_I4;
                params[i].value.i32 = args[i].number;
            }
        }
        tVariant result{};
        const long method = (*object)->FindMethod(toUtf16("RecognizeImage").c_str());
        const bool ok = (*object)->CallAsFunc(method, &result, params.data(), static_cast<long>(params.size()));
        if (answer)
            *answer = valueText(result);
        return ok;
    }
    // The usual seven: wrapper, image, result, language 0, time-out, converter, PDF time-out.
    std::string run(const std::string& wrapper, const std::string& image, const std::string& result, int32_t timeout = 20,
                    const std::string& converter = kFixture, int32_t pdfTimeout = 20)
    {
        std::string answer;
        EXPECT_TRUE(recognize({text(wrapper), text(image), text(result), number(0), number(timeout), text(converter),
                               number(pdfTimeout)},
                              &answer));
        return answer;
    }
    std::vector<std::string> tmpFiles() { return listing(tmp); }
};

} // namespace

TEST_F(Loader, EmptyPathsAreReportedInOrder)
{
    // Source: the messages of the parameter checks, code 1000, source "Ocranedock".
    const struct {
        std::vector<Arg> args;
        const char* message;
    } table[] = {
        {{text(""), text(""), text("")}, "No path to application"},
        {{text("w"), text(""), text("")}, "No image path"},
        {{text("w"), text("i.png"), text("")}, "No result path"},
        {{number(3), text("i.png"), text("r.txt")}, "No path to application"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.message);
        std::vector<Arg> args = row.args;
        while (args.size() < 7)
            args.push_back(number(0));
        std::string answer;
        object->host.errors.clear();
        EXPECT_FALSE(recognize(args, &answer));
        EXPECT_EQ(answer, "empty");
        ASSERT_EQ(object->host.errors.size(), 1u);
        EXPECT_EQ(object->host.errors[0].code, 1000);
        EXPECT_EQ(object->host.errors[0].source, "Ocranedock");
        EXPECT_EQ(object->host.errors[0].description, row.message);
    }
    EXPECT_TRUE(logged(log, "wrapper").empty());
}

TEST_F(Loader, SettingsFileInTheTemporaryFolder)
{
    const std::string image = file("pic.png", "ok:words");
    const std::string result = dir + "/out.txt";
    std::string answer;
    ASSERT_TRUE(recognize({text(kFixture), text(image), text(result), number(3), number(20), text(""), number(0)}, &answer));
    EXPECT_EQ(answer, "bool:true");
    EXPECT_EQ(slurp(result), "words");
    const auto runs = logged(log, "wrapper");
    ASSERT_EQ(runs.size(), 1u);
    // Source: the three lines the loader writes, each ended by LF; the name "set" + hex + ".tmp".
    const std::string settings = runs[0].substr(0, runs[0].find(' '));
    EXPECT_EQ(fs::path(settings).parent_path(), fs::path(tmp));
    const std::string name = fs::path(settings).filename().string();
    EXPECT_EQ(name.compare(0, 3, "set"), 0) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    EXPECT_EQ(name.substr(3, name.size() - 7).find_first_not_of("0123456789ABCDEF"), std::string::npos) << name;
    EXPECT_EQ(runs[0].substr(settings.size() + 1), "Image=" + image + "|Result=" + result + "|Language=3|");
    EXPECT_TRUE(tmpFiles().empty()); // the wrapper deleted it
}

TEST_F(Loader, FailuresOfOneFile)
{
    // Source: the failure texts of one wrapper run.
    const struct {
        const char* content;
        int32_t timeout;
        const char* answer;
    } table[] = {
        {"sleep", 0, "str:Error timeout expired when recognizing image"},
        {"sleep", -5, "str:Error timeout expired when recognizing image"},
        {"error:engine says no", 20, "str:engine says no"},
        {"none", 20, "str:Файл с результатом распознавания не найден"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.content);
        fs::remove(dir + "/out.txt");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(run(kFixture, file("pic.png", row.content), dir + "/out.txt", row.timeout), row.answer);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        // No settings file and no error file stay behind.
        EXPECT_TRUE(tmpFiles().empty()) << (tmpFiles().empty() ? "" : tmpFiles()[0]);
    }
}

TEST_F(Loader, WaitIsNotWrappedToAShortOne)
{
    // 4294968 s x 1000 = 4294968000 ms, 704 ms in 32 bits (hand computation); the fixture needs two seconds.
    EXPECT_EQ(run(kFixture, file("pic.png", "sleep2:slow"), dir + "/out.txt", 4294968), "bool:true");
    EXPECT_EQ(slurp(dir + "/out.txt"), "slow");
    EXPECT_EQ(ocranedock::recognitionWait(4294968, 1), 0xFFFFFFFEu);
    EXPECT_EQ(ocranedock::recognitionWait(INT32_MAX, 3), 0xFFFFFFFEu);
    EXPECT_EQ(ocranedock::recognitionWait(20, 3), 60000u);
    EXPECT_EQ(ocranedock::recognitionWait(-1, 3), 0u);
}

TEST_F(Loader, MissingProgram)
{
    std::string answer = run(dir + "/no such wrapper", file("pic.png", "ok:x"), dir + "/out.txt");
    // Source: "CreateProcess failed (%d).\n" with ERROR_FILE_NOT_FOUND, then the command line.
    const std::string head = "str:CreateProcess failed (2).\n\"" + dir + "/no such wrapper\" \"" + tmp + "/set";
    EXPECT_EQ(answer.compare(0, head.size(), head), 0) << answer;
    EXPECT_EQ(answer.substr(answer.size() - 5), ".tmp\"");
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(Loader, PagesOfAPdfFromTheConverter)
{
    // Source: the joining rules: " \r\n" between texts, " <br>" between bodies, errors of
    // failed pages dropped once one page succeeded, both errors joined when none did.
    const struct {
        const char* pages;
        const char* result;
        const char* answer;
        const char* written; // null: no result file
    } table[] = {
        {"pages:ok:one|ok:two|ok:three", "out.txt", "bool:true", "one \r\ntwo \r\nthree"},
        {"pages:ok:one|ok:two|ok:three", "out.html", "bool:true", "<html><body>one <br>two <br>three</body></html>"},
        {"pages:ok:one|ok:two|error:three", "out.txt", "bool:true", "one \r\ntwo"},
        {"pages:error:first|error:second", "out.txt", "str:first \r\nsecond", nullptr},
        {"pages:", "out.txt", "str:", nullptr},
        {"pages:ok:one|ok:two", "out.rtf", "bool:true", "two"}, // the last run's own result
    };
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.pages) + " " + row.result);
        const std::string result = dir + "/" + row.result;
        fs::remove(result);
        fs::remove(log);
        EXPECT_EQ(run(kFixture, file("doc.pdf", row.pages), result), row.answer);
        if (row.written)
            EXPECT_EQ(slurp(result), row.written);
        else
            EXPECT_FALSE(fs::exists(result));
        const auto converts = logged(log, "convert");
        ASSERT_EQ(converts.size(), 1u);
        // Source: the converter's arguments: the fixed options, the PDF, base name + ".png",
        // run in a private folder of the temporary folder.
        const std::string args = converts[0].substr(converts[0].find(' ') + 1);
        const std::string expectedHead = "-density|200|-quality|0|" + dir + "/doc.pdf|r";
        EXPECT_EQ(args.compare(0, expectedHead.size(), expectedHead), 0) << args;
        EXPECT_NE(args.find(" cwd=" + tmp + "/pdf"), std::string::npos) << args;
        EXPECT_TRUE(tmpFiles().empty()); // pages, folder and settings gone
    }
}

TEST_F(Loader, PagesRunInPageOrder)
{
    std::vector<std::u16string> names = {u"rabcd-10.png", u"rabcd-2.png", u"rabcd-1.png", u"rabcd-03.png"};
    ocranedock::sortPages(names);
    // Source: page numbers 1, 2, 3, 10.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"rabcd-1.png", u"rabcd-2.png", u"rabcd-03.png", u"rabcd-10.png"}));
    // The fixture writes the last page first.
    run(kFixture, file("doc.pdf", "pages:ok:a|ok:b|ok:c|ok:d"), dir + "/out.txt");
    EXPECT_EQ(slurp(dir + "/out.txt"), "a \r\nb \r\nc \r\nd");
}

TEST_F(Loader, SlowConverterIsEnded)
{
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(kFixture, file("doc.pdf", "sleep"), dir + "/out.txt", 20, kFixture, 1),
              "str:Error timeout expired when converting from PDF to PNG");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const auto converts = logged(log, "convert");
    ASSERT_EQ(converts.size(), 1u);
    const pid_t pid = std::stoi(converts[0]);
    EXPECT_NE(::kill(pid, 0), 0); // gone, and reaped
    EXPECT_TRUE(logged(log, "wrapper").empty());
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(Loader, MissingConverterAnswersWhyItDidNotStart)
{
    const std::string answer = run(kFixture, file("doc.pdf", "pages:ok:a"), dir + "/out.txt", 20, dir + "/no converter");
    // Source: "CreateProcess failed (%d).\n" with ERROR_FILE_NOT_FOUND, then the command line.
    const std::string head = "str:CreateProcess failed (2).\n\"" + dir +
                             "/no converter\" \"-density\" \"200\" \"-quality\" \"0\" \"" + dir + "/doc.pdf\" \"r";
    EXPECT_EQ(answer.compare(0, head.size(), head), 0) << answer;
    EXPECT_TRUE(logged(log, "wrapper").empty());
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(Loader, AResultLeftByAnEarlierRunIsNotNew)
{
    // Source: only a result file the run writes counts; one left from before stays as it was.
    const struct {
        const char* image;  // fixture content, or null for an image that does not exist
        const char* answer;
        const char* after;  // the result file afterwards
    } table[] = {
        {"none", "str:Файл с результатом распознавания не найден", "earlier text"},
        {"error:engine says no", "str:engine says no", "earlier text"},
        {"ok:new text", "bool:true", "new text"},
        {"ok:earlier text", "bool:true", "earlier text"},  // the same words, written anew
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.image);
        const std::string result = file("out.txt", "earlier text");
        EXPECT_EQ(run(kFixture, file("pic.png", row.image), result), row.answer);
        EXPECT_EQ(slurp(result), row.after);
        EXPECT_EQ(listing(dir), (std::vector<std::string>{"log", "out.txt", "pic.png", "tmp"})) << "nothing put aside stays";
        EXPECT_TRUE(tmpFiles().empty());
    }
    // The last page of a PDF writing nothing: the earlier page's own result stays (other
    // extensions merge nothing).
    const std::string rtf = file("out.rtf", "from before");
    EXPECT_EQ(run(kFixture, file("doc.pdf", "pages:ok:one|none"), rtf), "bool:true");
    EXPECT_EQ(slurp(rtf), "one");
}

TEST_F(Loader, EmptyConverterIsConvertExeOnThePath)
{
    const std::string bin = dir + "/bin";
    fs::create_directory(bin);
    fs::create_symlink(kFixture, bin + "/convert.exe");
    const std::string wrapper = bin + "/wrapper";
    fs::copy_file(kFixture, wrapper);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    const std::string answer = run(wrapper, file("doc.pdf", "pages:ok:a|ok:b"), dir + "/out.txt", 20, "");
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(answer, "bool:true");
    EXPECT_EQ(slurp(dir + "/out.txt"), "a \r\nb");
    EXPECT_EQ(logged(log, "convert").size(), 1u);
    EXPECT_TRUE(fs::exists(wrapper)); // the wrapper named by parameter 0 is kept
}

TEST_F(Loader, VersionAndDefaults)
{
    tVariant v{};
    EXPECT_TRUE((*object)->CallAsFunc(0, &v, nullptr, 0));
    // Source: the loader's version text, 8 bytes with its terminator.
    EXPECT_EQ(valueText(v), "str:1.8");
    EXPECT_EQ(object->memory.sizes.back(), 8u);
    object->memory.refuse = true;
    EXPECT_FALSE((*object)->CallAsFunc(0, &v, nullptr, 0));
    EXPECT_TRUE((*object)->CallAsFunc(0, nullptr, nullptr, 0));
}

// Per page: tesseract beside a busy test suite takes its time.
constexpr int32_t kOcrSeconds = 120;

struct LoaderWithTesseract : Loader {
    void SetUp() override
    {
        Loader::SetUp();
        if (!testsupport::haveTool("tesseract"))
            GTEST_SKIP() << "tesseract is missing";
        const std::string table = dir + "/com-registry.txt";
        std::ofstream(table) << "Cognitive.Puma " << kPumaClsid << " " << OCRENGINE_PATH << "\n";
        setenv("TESSARY_COM_REGISTRY", table.c_str(), 1);
        setenv("FIXTURE_RELAY", kOcrane, 1);
    }
    void TearDown() override
    {
        unsetenv("TESSARY_COM_REGISTRY");
        Loader::TearDown();
    }
};

namespace {

// A PDF of Letter pages, one line of 36-point Helvetica on each (PDF 1.4, hand-built xref).
std::string makePdf(const std::vector<std::string>& pages)
{
    std::vector<std::string> objects;
    std::string kids;
    const size_t n = pages.size();
    for (size_t i = 0; i < n; ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    for (size_t i = 0; i < n; ++i) {
        const std::string stream = "BT /F1 36 Tf 72 650 Td (" + pages[i] + ") Tj ET";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                          "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Source: the words drawn or typeset into the pictures.
void expectInOrder(const std::string& text, const std::vector<std::string>& words)
{
    size_t at = 0;
    for (const auto& w : words) {
        const size_t found = text.find(w, at);
        ASSERT_NE(found, std::string::npos) << w << " after " << at << " in: " << text;
        at = found + w.size();
    }
}

} // namespace

TEST_F(LoaderWithTesseract, PngGivesItsWords)
{
    ASSERT_TRUE(ocranetest::writePng(dir + "/line.png", ocranetest::drawText("The quick brown fox jumps")));
    EXPECT_EQ(run(kFixture, dir + "/line.png", dir + "/out.txt", kOcrSeconds), "bool:true");
    expectInOrder(slurp(dir + "/out.txt"), {"quick", "brown", "fox", "jumps"});
    EXPECT_EQ(logged(log, "wrapper").size(), 1u);
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(LoaderWithTesseract, AnImageThatDoesNotExistIsNoSuccess)
{
    // An earlier run's result must not answer for an image that is not there.
    ASSERT_TRUE(ocranetest::writePng(dir + "/line.png", ocranetest::drawText("The quick brown fox jumps")));
    EXPECT_EQ(run(kFixture, dir + "/line.png", dir + "/out.txt", kOcrSeconds), "bool:true");
    const std::string earlier = slurp(dir + "/out.txt");
    const std::string answer = run(kFixture, dir + "/no such picture.png", dir + "/out.txt", kOcrSeconds);
    EXPECT_NE(answer, "bool:true");
    EXPECT_EQ(answer.compare(0, 4, "str:"), 0) << answer;
    EXPECT_GT(answer.size(), 4u) << "the failure has a text";
    EXPECT_EQ(slurp(dir + "/out.txt"), earlier);
}

TEST_F(LoaderWithTesseract, TwoPageTiffIsOneRun)
{
    ASSERT_TRUE(ocranetest::writeTiff(dir + "/two.tif", {ocranetest::drawText("first page words"),
                                                         ocranetest::drawText("second page words")}));
    EXPECT_EQ(run(kFixture, dir + "/two.tif", dir + "/out.txt", kOcrSeconds), "bool:true");
    EXPECT_EQ(logged(log, "wrapper").size(), 1u);
    // Ocrane merged the pages itself.
    const std::string result = slurp(dir + "/out.txt");
    expectInOrder(result, {"first", " \r\n", "second"});
}

TEST_F(LoaderWithTesseract, ThreePagePdf)
{
    if (!testsupport::haveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is missing";
    const std::string pdf = file("three.pdf", makePdf({"First page words", "Second page words", "Third page words"}));
    const struct {
        const char* result;
        std::vector<std::string> order;
        const char* head;
    } table[] = {
        {"out.txt", {"First", " \r\n", "Second", " \r\n", "Third"}, ""},
        {"out.html", {"<html><body>", "First", " <br>", "Second", " <br>", "Third", "</body></html>"}, "<html><body>"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.result);
        fs::remove(log);
        EXPECT_EQ(run(kFixture, pdf, dir + "/" + row.result, kOcrSeconds, kPdfToPng, 120), "bool:true");
        EXPECT_EQ(logged(log, "wrapper").size(), 3u);
        const std::string result = slurp(dir + "/" + row.result);
        EXPECT_EQ(result.compare(0, std::strlen(row.head), row.head), 0);
        expectInOrder(result, row.order);
        EXPECT_TRUE(tmpFiles().empty()); // no page image, folder or settings file left
    }
}

TEST_F(Loader, PdfNameIsNeverACommand)
{
    if (!testsupport::haveTool("pdftoppm"))
        GTEST_SKIP() << "pdftoppm is missing";
    const std::string pdf = file("a&touch x;.pdf", makePdf({"Page"}));
    EXPECT_EQ(run(kFixture, pdf, dir + "/out.txt", 20, kPdfToPng, 60), "bool:true");
    EXPECT_EQ(slurp(dir + "/out.txt"), "png"); // the page image reached the wrapper
    EXPECT_FALSE(fs::exists(dir + "/x"));
    EXPECT_FALSE(fs::exists("x"));
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"a&touch x;.pdf", "log", "out.txt", "tmp"}));
    EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(Loader, RelativePdfInAFolderWithCyrillicName)
{
    // A relative PDF path is taken from the current folder, whatever letters its name has.
    const struct {
        const char* folder;
    } table[] = {{"plain"}, {"папка"}, {"dossier é"}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.folder);
        const std::string here = dir + "/" + row.folder;
        fs::create_directory(here);
        std::ofstream(here + "/doc.pdf", std::ios::binary) << "pages:ok:one|ok:two";
        const std::string previous = fs::current_path().string();
        fs::current_path(here);
        const std::string answer = run(kFixture, "doc.pdf", dir + "/out.txt");
        fs::current_path(previous);
        // Source: the two page texts joined by " \r\n" (the text merge rule).
        EXPECT_EQ(answer, "bool:true");
        EXPECT_EQ(slurp(dir + "/out.txt"), "one \r\ntwo");
        const auto converts = logged(log, "convert");
        ASSERT_FALSE(converts.empty());
        EXPECT_NE(converts.back().find("|" + here + "/doc.pdf|"), std::string::npos) << converts.back();
        fs::remove(dir + "/out.txt");
        EXPECT_TRUE(tmpFiles().empty());
    }
}
