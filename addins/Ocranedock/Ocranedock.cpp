#include "Ocranedock.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>

#include <unistd.h>

#include <gdiplus.h>
#include <windows.h>
#include <winfile.h>

namespace ocranedock {

namespace {

enum Method { Version, RecognizeImage };

const small::MethodInfo methods[] = {
    {{u"Version", u"Версия"}, 0, true},
    {{u"RecognizeImage", u"РаспознатьКартинку"}, 7, true},
};

const small::ParamDefault defaults[] = {
    {RecognizeImage, 6, 600},
};

const char16_t kTimeoutRecognizing[] = u"Error timeout expired when recognizing image";
const char16_t kTimeoutConverting[] = u"Error timeout expired when converting from PDF to PNG";
const char16_t kNoResult[] = u"Файл с результатом распознавания не найден";

std::u16string ascii(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::u16string nameOf(const std::u16string& path)
{
    const size_t slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

// Up to `limit` bytes of a file; false when it cannot be opened.
bool readFile(const std::u16string& path, std::string& bytes, size_t limit = SIZE_MAX)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char buffer[65536];
    DWORD got = 0;
    while (bytes.size() < limit &&
           ReadFile(file, buffer, static_cast<DWORD>(std::min<size_t>(sizeof buffer, limit - bytes.size())), &got, nullptr) &&
           got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return true;
}

bool writeFile(const std::u16string& path, const std::string& bytes, DWORD disposition)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
    CloseHandle(file);
    return ok;
}

bool exists(const std::u16string& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string utf16le(const std::u16string& text)
{
    std::string bytes;
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::u16string fromUtf16le(const std::string& bytes)
{
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
    return text;
}

std::u16string lastErrorText(const char* call, const std::u16string& commandLine)
{
    return ascii(std::string(call) + " failed (" + std::to_string(GetLastError()) + ").\n") + commandLine;
}

uint32_t pageCount(const std::u16string& image)
{
    const std::u16string ext = extensionOf(image);
    if (ext != u".tif" && ext != u".tiff")
        return 1;
    uintptr_t token = 0;
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok)
        return 1;
    uint32_t count = 0;
    {
        Gdiplus::Bitmap bitmap(image.c_str());
        count = bitmap.GetFrameCount(&Gdiplus::FrameDimensionPage);
    }
    Gdiplus::GdiplusShutdown(token);
    return count == 0 ? 1 : count;
}

// A result file left by an earlier run is put aside while the wrapper runs, so that only a
// file this run writes counts; it is put back when the run writes none.
class EarlierResult {
public:
    explicit EarlierResult(const std::u16string& result) : m_result(result)
    {
        if (!exists(result))
            return;
        const size_t slash = result.rfind(u'/');
        const std::u16string folder = slash == std::u16string::npos ? u"./" : result.substr(0, slash + 1);
        WCHAR name[MAX_PATH];
        if (GetTempFileNameW(folder.c_str(), u"old", 0, name) != 0) {
            if (MoveFileExW(result.c_str(), name, MOVEFILE_REPLACE_EXISTING)) {
                m_aside = name;
                return;
            }
            DeleteFileW(name);
        }
        // It cannot be moved: what it holds now tells it from a new one.
        m_kept = readFile(result, m_before);
    }
    ~EarlierResult()
    {
        if (m_aside.empty())
            return;
        if (exists(m_result))
            DeleteFileW(m_aside.c_str());
        else
            MoveFileExW(m_aside.c_str(), m_result.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
    EarlierResult(const EarlierResult&) = delete;
    EarlierResult& operator=(const EarlierResult&) = delete;

    // Whether the run left a result file of its own.
    bool written() const
    {
        if (!exists(m_result))
            return false;
        std::string now;
        return !m_kept || (readFile(m_result, now) && now != m_before);
    }

private:
    std::u16string m_result;
    std::u16string m_aside;
    bool m_kept = false;
    std::string m_before;
};

struct FileOutcome {
    bool ok = false;
    std::string text;
    std::u16string error;
};

// One wrapper run for one image file.
FileOutcome recognizeFile(const RecognizeRequest& request, const std::u16string& image, size_t fileCount)
{
    FileOutcome outcome;
    const uint32_t pages = pageCount(image);
    WCHAR folder[MAX_PATH];
    WCHAR settings[MAX_PATH];
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, u"set", 0, settings) == 0) {
        outcome.error = lastErrorText("GetTempFileName", std::u16string());
        return outcome;
    }
    const std::u16string settingsPath(settings);
    const std::u16string text = u"Image=" + image + u"\nResult=" + request.result + u"\nLanguage=" +
                                ascii(std::to_string(request.language)) + u"\n";
    writeFile(settingsPath, utf16le(text), TRUNCATE_EXISTING);

    std::u16string commandLine = winstandin::joinCommandLine({request.program, settingsPath});
    const EarlierResult earlier(request.result);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(request.program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        outcome.error = lastErrorText("CreateProcess", commandLine);
        DeleteFileW(settingsPath.c_str()); // nobody will read it
        return outcome;
    }
    const DWORD waited = WaitForSingleObject(process.hProcess, recognitionWait(request.pageTimeout, pages));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (waited != WAIT_OBJECT_0) {
        HANDLE running = OpenProcess(PROCESS_TERMINATE, FALSE, process.dwProcessId);
        if (running) {
            TerminateProcess(running, 0);
            CloseHandle(running);
            outcome.error = kTimeoutRecognizing;
        } else {
            outcome.error = u"OpenProcess failed";
        }
        DeleteFileW(settingsPath.c_str()); // the terminated wrapper did not get to it
        return outcome;
    }
    const std::u16string errorPath = settingsPath + u".err";
    std::string bytes;
    if (readFile(errorPath, bytes, 1024)) {
        outcome.error = fromUtf16le(bytes);
        DeleteFileW(errorPath.c_str());
        return outcome;
    }
    if (!earlier.written()) {
        outcome.error = kNoResult;
        return outcome;
    }
    outcome.ok = true;
    if (fileCount > 1) {
        const std::u16string ext = extensionOf(request.result);
        if ((ext == u".txt" || ext == u".htm" || ext == u".html") && readFile(request.result, bytes)) {
            if (ext == u".txt")
                outcome.text = bytes.substr(0, bytes.find('\0'));
            else
                outcome.text = htmlBody(bytes);
        }
    }
    return outcome;
}

std::u16string absolute(const std::u16string& path)
{
    if (!path.empty() && path[0] == u'/')
        return path;
    char* cwd = ::getcwd(nullptr, 0); // the converter runs in a folder of its own
    if (!cwd)
        return path;
    // File names are UTF-8 here: the folder is decoded, not widened byte by byte.
    const int units = MultiByteToWideChar(CP_UTF8, 0, cwd, -1, nullptr, 0);
    std::u16string folder(units > 0 ? static_cast<size_t>(units) : 0, u'\0');
    if (units <= 0 || MultiByteToWideChar(CP_UTF8, 0, cwd, -1, &folder[0], units) != units) {
        std::free(cwd);
        return path;
    }
    std::free(cwd);
    folder.resize(static_cast<size_t>(units) - 1); // without the terminator
    return folder + u"/" + path;
}

// A new folder that only the user can enter, in the temporary folder.
std::u16string privateFolder()
{
    WCHAR temp[MAX_PATH];
    if (GetTempPathW(MAX_PATH, temp) == 0)
        return std::u16string();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::u16string folder = std::u16string(temp) + u"pdf" + ascii(std::to_string(random())) + u"/";
        if (CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    return std::u16string();
}

void removeFolder(const std::u16string& folder)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + u"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::u16string name(found.cFileName);
            if (name != u"." && name != u".." && !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileW((folder + name).c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

// The converter in a private folder; answers the page images in page order.
std::vector<std::u16string> convertPdf(const RecognizeRequest& request, const std::u16string& folder,
                                       std::u16string& errors)
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::u16string base = u"r";
    for (int i = 0; i < 4; ++i)
        base += static_cast<char16_t>(u'a' + std::rand() % 26);
    const std::u16string converter = request.converter.empty() ? u"convert.exe" : request.converter;
    std::u16string commandLine = winstandin::joinCommandLine(
        {converter, u"-density", u"200", u"-quality", u"0", absolute(request.image), base + u".png"});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(converter.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process)) {
        errors = lastErrorText("CreateProcess", commandLine);
        return {};
    }
    CloseHandle(process.hThread);
    const int64_t limit = request.pdfTimeout < 1 ? 600 : request.pdfTimeout;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (WaitForSingleObject(process.hProcess, 50) != WAIT_TIMEOUT)
            break;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        if (seconds.count() >= limit) {
            TerminateProcess(process.hProcess, 0);
            CloseHandle(process.hProcess);
            errors = kTimeoutConverting;
            return {};
        }
    }
    CloseHandle(process.hProcess);
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + base + u"*.png").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    sortPages(names);
    for (auto& name : names)
        name = folder + name;
    return names;
}

int64_t intValue(const tVariant& v)
{
    switch (v.type) {
    case TV_I1: return v.value.i8;
    case TV_I2: return v.value.i16;
    case TV_I4:
    case TV_INT:
    case TV_ERROR: return v.value.i32;
    case TV_UI1: return v.value.u8;
    case TV_UI2: return v.value.u16;
    case TV_UI4:
    case TV_UINT: return v.value.u32;
    case TV_I8: return v.value.i64;
    case TV_R4: return static_cast<int64_t>(v.value.r4);
    case TV_R8: return v.value.r8 >= 9.2e18 ? INT64_MAX : v.value.r8 <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(v.value.r8);
    default: return 0;
    }
}

std::u16string textValue(const tVariant& v)
{
    std::u16string text;
    small::stringValue(v, text);
    return text;
}

} // namespace

const small::AddInTable kOcranedockTable = {
    u"COcranedockAddInNative", u"AddInNativeExtension", methods, 2, nullptr, 0, small::Language::Russian,
    small::Language::Russian, defaults, 1, nullptr,
};

std::u16string extensionOf(const std::u16string& path)
{
    const std::u16string name = nameOf(path);
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos)
        return std::u16string();
    std::u16string ext = name.substr(dot);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return ext;
}

std::string htmlBody(const std::string& page)
{
    size_t open = page.find("<body>");
    if (open == std::string::npos)
        open = page.find("<BODY>");
    if (open == std::string::npos)
        return std::string();
    open += 6;
    size_t close = page.find("</body>", open);
    if (close == std::string::npos)
        close = page.find("</BODY>", open);
    if (close == std::string::npos)
        return std::string();
    return page.substr(open, close - open);
}

void sortPages(std::vector<std::u16string>& names)
{
    auto number = [](const std::u16string& name) {
        size_t end = name.size();
        const size_t dot = name.rfind(u'.');
        if (dot != std::u16string::npos)
            end = dot;
        size_t begin = end;
        while (begin > 0 && name[begin - 1] >= u'0' && name[begin - 1] <= u'9')
            --begin;
        uint64_t n = 0;
        for (size_t i = begin; i < end && n < (UINT64_MAX - 9) / 10; ++i)
            n = n * 10 + (name[i] - u'0');
        return n;
    };
    std::stable_sort(names.begin(), names.end(), [&](const std::u16string& a, const std::u16string& b) {
        const uint64_t na = number(a), nb = number(b);
        return na != nb ? na < nb : a < b;
    });
}

uint32_t recognitionWait(int64_t seconds, uint32_t pages)
{
    if (seconds <= 0)
        return 0;
    const uint64_t limit = INFINITE - 1;
    const uint64_t perPage = static_cast<uint64_t>(seconds) > limit ? limit : static_cast<uint64_t>(seconds);
    // At most about 2^32 x 2^32: no overflow in 64 bits before the cap.
    const long double ms = static_cast<long double>(perPage) * pages * 1000;
    return ms >= limit ? static_cast<uint32_t>(limit) : static_cast<uint32_t>(ms);
}

RecognizeAnswer recognize(const RecognizeRequest& request)
{
    RecognizeAnswer answer;
    const bool pdf = extensionOf(request.image) == u".pdf";
    std::vector<std::u16string> files;
    std::u16string folder;
    if (pdf) {
        folder = privateFolder();
        if (!folder.empty())
            files = convertPdf(request, folder, answer.errors);
    } else {
        files.push_back(request.image);
    }
    const std::u16string resultExt = extensionOf(request.result);
    const bool text = resultExt == u".txt", html = resultExt == u".htm" || resultExt == u".html";
    std::string merged;
    for (const std::u16string& file : files) {
        FileOutcome outcome = recognizeFile(request, file, files.size());
        if (outcome.ok) {
            if (files.size() > 1 && (text || html)) {
                if (!merged.empty())
                    merged += text ? " \r\n" : " <br>";
                merged += outcome.text;
            }
            answer.succeeded = true;
        } else {
            if (!answer.errors.empty())
                answer.errors += u" \r\n";
            answer.errors += outcome.error;
        }
        if (pdf)
            DeleteFileW(file.c_str());
    }
    if (!folder.empty())
        removeFolder(folder);
    if (answer.succeeded && files.size() > 1 && (text || html))
        writeFile(request.result, text ? merged : "<html><body>" + merged + "</body></html>", CREATE_ALWAYS);
    return answer;
}

COcranedockAddInNative::COcranedockAddInNative() : SmallAddIn(kOcranedockTable) {}

bool COcranedockAddInNative::callFunc(long num, tVariant* result, tVariant* params, long count)
{
    switch (num) {
    case Version:
        return !result || putText(result, u"1.8");
    case RecognizeImage: {
        if (!params || count < 7)
            return false;
        RecognizeRequest request;
        request.program = textValue(params[0]);
        request.image = textValue(params[1]);
        request.result = textValue(params[2]);
        const char16_t* missing = request.program.empty() ? u"No path to application"
                                  : request.image.empty() ? u"No image path"
                                  : request.result.empty() ? u"No result path"
                                                           : nullptr;
        if (missing) {
            if (IAddInDefBase* host = connection())
                host->AddError(1000, reinterpret_cast<const WCHAR_T*>(u"Ocranedock"),
                               reinterpret_cast<const WCHAR_T*>(missing), 0);
            return false;
        }
        request.language = intValue(params[3]);
        request.pageTimeout = intValue(params[4]);
        request.converter = textValue(params[5]);
        request.pdfTimeout = params[6].type == TV_EMPTY ? 600 : intValue(params[6]);
        const RecognizeAnswer answer = recognize(request);
        if (!result)
            return true;
        if (answer.succeeded) {
            *result = tVariant();
            result->type = TV_BOOL;
            result->value.b = true;
            return true;
        }
        return putText(result, answer.errors);
    }
    default:
        return false;
    }
}

} // namespace ocranedock
