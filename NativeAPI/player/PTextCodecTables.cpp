// The Vietnamese code tables. Every table has the same keys: the no-break space, Đ, đ and
// every Vietnamese vowel letter outside ASCII. TCVN3 codes are those of TCVN 5712:1993 (VN3),
// VISCII those of RFC 1456; VNI and VPS are the font-vendor code pages; VILAT drops every mark.
#include "PTextCodec.h"

namespace {

struct CodeEntry {
    wchar_t key;
    const char* bytes;
};

const CodeEntry kTcvn3[] = {
    {0x00C0, "\x41\xB5"}, // À capital a with grave
    {0x1EA2, "\x41\xB6"}, // Ả capital a with hook above
    {0x00C3, "\x41\xB7"}, // Ã capital a with tilde
    {0x00C1, "\x41\xB8"}, // Á capital a with acute
    {0x1EA0, "\x41\xB9"}, // Ạ capital a with dot below
    {0x00E0, "\xB5"}, // à small a with grave
    {0x1EA3, "\xB6"}, // ả small a with hook above
    {0x00E3, "\xB7"}, // ã small a with tilde
    {0x00E1, "\xB8"}, // á small a with acute
    {0x1EA1, "\xB9"}, // ạ small a with dot below
    {0x0102, "\xA1"}, // Ă capital a with breve
    {0x1EB0, "\xA1\xBB"}, // Ằ capital a with breve and grave
    {0x1EB2, "\xA1\xBC"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\xA1\xBD"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\xA1\xBE"}, // Ắ capital a with breve and acute
    {0x1EB6, "\xA1\xC6"}, // Ặ capital a with breve and dot below
    {0x0103, "\xA8"}, // ă small a with breve
    {0x1EB1, "\xBB"}, // ằ small a with breve and grave
    {0x1EB3, "\xBC"}, // ẳ small a with breve and hook above
    {0x1EB5, "\xBD"}, // ẵ small a with breve and tilde
    {0x1EAF, "\xBE"}, // ắ small a with breve and acute
    {0x1EB7, "\xC6"}, // ặ small a with breve and dot below
    {0x00C2, "\xA2"}, // Â capital a with circumflex
    {0x1EA6, "\xA2\xC7"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\xA2\xC8"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\xA2\xC9"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\xA2\xCA"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\xA2\xCB"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\xA9"}, // â small a with circumflex
    {0x1EA7, "\xC7"}, // ầ small a with circumflex and grave
    {0x1EA9, "\xC8"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\xC9"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\xCA"}, // ấ small a with circumflex and acute
    {0x1EAD, "\xCB"}, // ậ small a with circumflex and dot below
    {0x00C8, "\x45\xCC"}, // È capital e with grave
    {0x1EBA, "\x45\xCE"}, // Ẻ capital e with hook above
    {0x1EBC, "\x45\xCF"}, // Ẽ capital e with tilde
    {0x00C9, "\x45\xD0"}, // É capital e with acute
    {0x1EB8, "\x45\xD1"}, // Ẹ capital e with dot below
    {0x00E8, "\xCC"}, // è small e with grave
    {0x1EBB, "\xCE"}, // ẻ small e with hook above
    {0x1EBD, "\xCF"}, // ẽ small e with tilde
    {0x00E9, "\xD0"}, // é small e with acute
    {0x1EB9, "\xD1"}, // ẹ small e with dot below
    {0x00CA, "\xA3"}, // Ê capital e with circumflex
    {0x1EC0, "\xA3\xD2"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\xA3\xD3"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\xA3\xD4"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\xA3\xD5"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\xA3\xD6"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\xAA"}, // ê small e with circumflex
    {0x1EC1, "\xD2"}, // ề small e with circumflex and grave
    {0x1EC3, "\xD3"}, // ể small e with circumflex and hook above
    {0x1EC5, "\xD4"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\xD5"}, // ế small e with circumflex and acute
    {0x1EC7, "\xD6"}, // ệ small e with circumflex and dot below
    {0x00CC, "\x49\xD7"}, // Ì capital i with grave
    {0x1EC8, "\x49\xD8"}, // Ỉ capital i with hook above
    {0x0128, "\x49\xDC"}, // Ĩ capital i with tilde
    {0x00CD, "\x49\xDD"}, // Í capital i with acute
    {0x1ECA, "\x49\xDE"}, // Ị capital i with dot below
    {0x00EC, "\xD7"}, // ì small i with grave
    {0x1EC9, "\xD8"}, // ỉ small i with hook above
    {0x0129, "\xDC"}, // ĩ small i with tilde
    {0x00ED, "\xDD"}, // í small i with acute
    {0x1ECB, "\xDE"}, // ị small i with dot below
    {0x00D2, "\x4F\xDF"}, // Ò capital o with grave
    {0x1ECE, "\x4F\xE1"}, // Ỏ capital o with hook above
    {0x00D5, "\x4F\xE2"}, // Õ capital o with tilde
    {0x00D3, "\x4F\xE3"}, // Ó capital o with acute
    {0x1ECC, "\x4F\xE4"}, // Ọ capital o with dot below
    {0x00F2, "\xDF"}, // ò small o with grave
    {0x1ECF, "\xE1"}, // ỏ small o with hook above
    {0x00F5, "\xE2"}, // õ small o with tilde
    {0x00F3, "\xE3"}, // ó small o with acute
    {0x1ECD, "\xE4"}, // ọ small o with dot below
    {0x00D4, "\xA4"}, // Ô capital o with circumflex
    {0x1ED2, "\xA4\xE5"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\xA4\xE6"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\xA4\xE7"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\xA4\xE8"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\xA4\xE9"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\xAB"}, // ô small o with circumflex
    {0x1ED3, "\xE5"}, // ồ small o with circumflex and grave
    {0x1ED5, "\xE6"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\xE7"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\xE8"}, // ố small o with circumflex and acute
    {0x1ED9, "\xE9"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xA5"}, // Ơ capital o with horn
    {0x1EDC, "\xA5\xEA"}, // Ờ capital o with horn and grave
    {0x1EDE, "\xA5\xEB"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xA5\xEC"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\xA5\xED"}, // Ớ capital o with horn and acute
    {0x1EE2, "\xA5\xEE"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xAC"}, // ơ small o with horn
    {0x1EDD, "\xEA"}, // ờ small o with horn and grave
    {0x1EDF, "\xEB"}, // ở small o with horn and hook above
    {0x1EE1, "\xEC"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xED"}, // ớ small o with horn and acute
    {0x1EE3, "\xEE"}, // ợ small o with horn and dot below
    {0x00D9, "\x55\xEF"}, // Ù capital u with grave
    {0x1EE6, "\x55\xF1"}, // Ủ capital u with hook above
    {0x0168, "\x55\xF2"}, // Ũ capital u with tilde
    {0x00DA, "\x55\xF3"}, // Ú capital u with acute
    {0x1EE4, "\x55\xF4"}, // Ụ capital u with dot below
    {0x00F9, "\xEF"}, // ù small u with grave
    {0x1EE7, "\xF1"}, // ủ small u with hook above
    {0x0169, "\xF2"}, // ũ small u with tilde
    {0x00FA, "\xF3"}, // ú small u with acute
    {0x1EE5, "\xF4"}, // ụ small u with dot below
    {0x01AF, "\xA6"}, // Ư capital u with horn
    {0x1EEA, "\xA6\xF5"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xA6\xF6"}, // Ử capital u with horn and hook above
    {0x1EEE, "\xA6\xF7"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xA6\xF8"}, // Ứ capital u with horn and acute
    {0x1EF0, "\xA6\xF9"}, // Ự capital u with horn and dot below
    {0x01B0, "\xAD"}, // ư small u with horn
    {0x1EEB, "\xF5"}, // ừ small u with horn and grave
    {0x1EED, "\xF6"}, // ử small u with horn and hook above
    {0x1EEF, "\xF7"}, // ữ small u with horn and tilde
    {0x1EE9, "\xF8"}, // ứ small u with horn and acute
    {0x1EF1, "\xF9"}, // ự small u with horn and dot below
    {0x1EF2, "\x59\xFA"}, // Ỳ capital y with grave
    {0x1EF6, "\x59\xFB"}, // Ỷ capital y with hook above
    {0x1EF8, "\x59\xFC"}, // Ỹ capital y with tilde
    {0x00DD, "\x59\xFD"}, // Ý capital y with acute
    {0x1EF4, "\x59\xFE"}, // Ỵ capital y with dot below
    {0x1EF3, "\xFA"}, // ỳ small y with grave
    {0x1EF7, "\xFB"}, // ỷ small y with hook above
    {0x1EF9, "\xFC"}, // ỹ small y with tilde
    {0x00FD, "\xFD"}, // ý small y with acute
    {0x1EF5, "\xFE"}, // ỵ small y with dot below
    {0x0110, "\xA7"}, // Đ capital d with stroke
    {0x0111, "\xAE"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kTcvn3Short[] = {
    {0x00C0, "\x41"}, // À capital a with grave
    {0x1EA2, "\x41"}, // Ả capital a with hook above
    {0x00C3, "\x41"}, // Ã capital a with tilde
    {0x00C1, "\x41"}, // Á capital a with acute
    {0x1EA0, "\x41"}, // Ạ capital a with dot below
    {0x00E0, "\xB5"}, // à small a with grave
    {0x1EA3, "\xB6"}, // ả small a with hook above
    {0x00E3, "\xB7"}, // ã small a with tilde
    {0x00E1, "\xB8"}, // á small a with acute
    {0x1EA1, "\xB9"}, // ạ small a with dot below
    {0x0102, "\xA1"}, // Ă capital a with breve
    {0x1EB0, "\xA1"}, // Ằ capital a with breve and grave
    {0x1EB2, "\xA1"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\xA1"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\xA1"}, // Ắ capital a with breve and acute
    {0x1EB6, "\xA1"}, // Ặ capital a with breve and dot below
    {0x0103, "\xA8"}, // ă small a with breve
    {0x1EB1, "\xBB"}, // ằ small a with breve and grave
    {0x1EB3, "\xBC"}, // ẳ small a with breve and hook above
    {0x1EB5, "\xBD"}, // ẵ small a with breve and tilde
    {0x1EAF, "\xBE"}, // ắ small a with breve and acute
    {0x1EB7, "\xC6"}, // ặ small a with breve and dot below
    {0x00C2, "\xA2"}, // Â capital a with circumflex
    {0x1EA6, "\xA2"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\xA2"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\xA2"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\xA2"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\xA2"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\xA9"}, // â small a with circumflex
    {0x1EA7, "\xC7"}, // ầ small a with circumflex and grave
    {0x1EA9, "\xC8"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\xC9"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\xCA"}, // ấ small a with circumflex and acute
    {0x1EAD, "\xCB"}, // ậ small a with circumflex and dot below
    {0x00C8, "\x45"}, // È capital e with grave
    {0x1EBA, "\x45"}, // Ẻ capital e with hook above
    {0x1EBC, "\x45"}, // Ẽ capital e with tilde
    {0x00C9, "\x45"}, // É capital e with acute
    {0x1EB8, "\x45"}, // Ẹ capital e with dot below
    {0x00E8, "\xCC"}, // è small e with grave
    {0x1EBB, "\xCE"}, // ẻ small e with hook above
    {0x1EBD, "\xCF"}, // ẽ small e with tilde
    {0x00E9, "\xD0"}, // é small e with acute
    {0x1EB9, "\xD1"}, // ẹ small e with dot below
    {0x00CA, "\xA3"}, // Ê capital e with circumflex
    {0x1EC0, "\xA3"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\xA3"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\xA3"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\xA3"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\xA3"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\xAA"}, // ê small e with circumflex
    {0x1EC1, "\xD2"}, // ề small e with circumflex and grave
    {0x1EC3, "\xD3"}, // ể small e with circumflex and hook above
    {0x1EC5, "\xD4"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\xD5"}, // ế small e with circumflex and acute
    {0x1EC7, "\xD6"}, // ệ small e with circumflex and dot below
    {0x00CC, "\x49"}, // Ì capital i with grave
    {0x1EC8, "\x49"}, // Ỉ capital i with hook above
    {0x0128, "\x49"}, // Ĩ capital i with tilde
    {0x00CD, "\x49"}, // Í capital i with acute
    {0x1ECA, "\x49"}, // Ị capital i with dot below
    {0x00EC, "\xD7"}, // ì small i with grave
    {0x1EC9, "\xD8"}, // ỉ small i with hook above
    {0x0129, "\xDC"}, // ĩ small i with tilde
    {0x00ED, "\xDD"}, // í small i with acute
    {0x1ECB, "\xDE"}, // ị small i with dot below
    {0x00D2, "\x4F"}, // Ò capital o with grave
    {0x1ECE, "\x4F"}, // Ỏ capital o with hook above
    {0x00D5, "\x4F"}, // Õ capital o with tilde
    {0x00D3, "\x4F"}, // Ó capital o with acute
    {0x1ECC, "\x4F"}, // Ọ capital o with dot below
    {0x00F2, "\xDF"}, // ò small o with grave
    {0x1ECF, "\xE1"}, // ỏ small o with hook above
    {0x00F5, "\xE2"}, // õ small o with tilde
    {0x00F3, "\xE3"}, // ó small o with acute
    {0x1ECD, "\xE4"}, // ọ small o with dot below
    {0x00D4, "\xA4"}, // Ô capital o with circumflex
    {0x1ED2, "\xA4"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\xA4"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\xA4"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\xA4"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\xA4"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\xAB"}, // ô small o with circumflex
    {0x1ED3, "\xE5"}, // ồ small o with circumflex and grave
    {0x1ED5, "\xE6"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\xE7"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\xE8"}, // ố small o with circumflex and acute
    {0x1ED9, "\xE9"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xA5"}, // Ơ capital o with horn
    {0x1EDC, "\xA5"}, // Ờ capital o with horn and grave
    {0x1EDE, "\xA5"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xA5"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\xA5"}, // Ớ capital o with horn and acute
    {0x1EE2, "\xA5"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xAC"}, // ơ small o with horn
    {0x1EDD, "\xEA"}, // ờ small o with horn and grave
    {0x1EDF, "\xEB"}, // ở small o with horn and hook above
    {0x1EE1, "\xEC"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xED"}, // ớ small o with horn and acute
    {0x1EE3, "\xEE"}, // ợ small o with horn and dot below
    {0x00D9, "\x55"}, // Ù capital u with grave
    {0x1EE6, "\x55"}, // Ủ capital u with hook above
    {0x0168, "\x55"}, // Ũ capital u with tilde
    {0x00DA, "\x55"}, // Ú capital u with acute
    {0x1EE4, "\x55"}, // Ụ capital u with dot below
    {0x00F9, "\xEF"}, // ù small u with grave
    {0x1EE7, "\xF1"}, // ủ small u with hook above
    {0x0169, "\xF2"}, // ũ small u with tilde
    {0x00FA, "\xF3"}, // ú small u with acute
    {0x1EE5, "\xF4"}, // ụ small u with dot below
    {0x01AF, "\xA6"}, // Ư capital u with horn
    {0x1EEA, "\xA6"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xA6"}, // Ử capital u with horn and hook above
    {0x1EEE, "\xA6"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xA6"}, // Ứ capital u with horn and acute
    {0x1EF0, "\xA6"}, // Ự capital u with horn and dot below
    {0x01B0, "\xAD"}, // ư small u with horn
    {0x1EEB, "\xF5"}, // ừ small u with horn and grave
    {0x1EED, "\xF6"}, // ử small u with horn and hook above
    {0x1EEF, "\xF7"}, // ữ small u with horn and tilde
    {0x1EE9, "\xF8"}, // ứ small u with horn and acute
    {0x1EF1, "\xF9"}, // ự small u with horn and dot below
    {0x1EF2, "\x59"}, // Ỳ capital y with grave
    {0x1EF6, "\x59"}, // Ỷ capital y with hook above
    {0x1EF8, "\x59"}, // Ỹ capital y with tilde
    {0x00DD, "\x59"}, // Ý capital y with acute
    {0x1EF4, "\x59"}, // Ỵ capital y with dot below
    {0x1EF3, "\xFA"}, // ỳ small y with grave
    {0x1EF7, "\xFB"}, // ỷ small y with hook above
    {0x1EF9, "\xFC"}, // ỹ small y with tilde
    {0x00FD, "\xFD"}, // ý small y with acute
    {0x1EF5, "\xFE"}, // ỵ small y with dot below
    {0x0110, "\xA7"}, // Đ capital d with stroke
    {0x0111, "\xAE"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kTcvn3Low[] = {
    {0x00C0, "\xB5"}, // À capital a with grave
    {0x1EA2, "\xB6"}, // Ả capital a with hook above
    {0x00C3, "\xB7"}, // Ã capital a with tilde
    {0x00C1, "\xB8"}, // Á capital a with acute
    {0x1EA0, "\xB9"}, // Ạ capital a with dot below
    {0x00E0, "\xB5"}, // à small a with grave
    {0x1EA3, "\xB6"}, // ả small a with hook above
    {0x00E3, "\xB7"}, // ã small a with tilde
    {0x00E1, "\xB8"}, // á small a with acute
    {0x1EA1, "\xB9"}, // ạ small a with dot below
    {0x0102, "\xA8"}, // Ă capital a with breve
    {0x1EB0, "\xBB"}, // Ằ capital a with breve and grave
    {0x1EB2, "\xBC"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\xBD"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\xBE"}, // Ắ capital a with breve and acute
    {0x1EB6, "\xC6"}, // Ặ capital a with breve and dot below
    {0x0103, "\xA8"}, // ă small a with breve
    {0x1EB1, "\xBB"}, // ằ small a with breve and grave
    {0x1EB3, "\xBC"}, // ẳ small a with breve and hook above
    {0x1EB5, "\xBD"}, // ẵ small a with breve and tilde
    {0x1EAF, "\xBE"}, // ắ small a with breve and acute
    {0x1EB7, "\xC6"}, // ặ small a with breve and dot below
    {0x00C2, "\xA9"}, // Â capital a with circumflex
    {0x1EA6, "\xC7"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\xC8"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\xC9"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\xCA"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\xCB"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\xA9"}, // â small a with circumflex
    {0x1EA7, "\xC7"}, // ầ small a with circumflex and grave
    {0x1EA9, "\xC8"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\xC9"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\xCA"}, // ấ small a with circumflex and acute
    {0x1EAD, "\xCB"}, // ậ small a with circumflex and dot below
    {0x00C8, "\xCC"}, // È capital e with grave
    {0x1EBA, "\xCE"}, // Ẻ capital e with hook above
    {0x1EBC, "\xCF"}, // Ẽ capital e with tilde
    {0x00C9, "\xD0"}, // É capital e with acute
    {0x1EB8, "\xD1"}, // Ẹ capital e with dot below
    {0x00E8, "\xCC"}, // è small e with grave
    {0x1EBB, "\xCE"}, // ẻ small e with hook above
    {0x1EBD, "\xCF"}, // ẽ small e with tilde
    {0x00E9, "\xD0"}, // é small e with acute
    {0x1EB9, "\xD1"}, // ẹ small e with dot below
    {0x00CA, "\xAA"}, // Ê capital e with circumflex
    {0x1EC0, "\xD2"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\xD3"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\xD4"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\xD5"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\xD6"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\xAA"}, // ê small e with circumflex
    {0x1EC1, "\xD2"}, // ề small e with circumflex and grave
    {0x1EC3, "\xD3"}, // ể small e with circumflex and hook above
    {0x1EC5, "\xD4"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\xD5"}, // ế small e with circumflex and acute
    {0x1EC7, "\xD6"}, // ệ small e with circumflex and dot below
    {0x00CC, "\xD7"}, // Ì capital i with grave
    {0x1EC8, "\xD8"}, // Ỉ capital i with hook above
    {0x0128, "\xDC"}, // Ĩ capital i with tilde
    {0x00CD, "\xDD"}, // Í capital i with acute
    {0x1ECA, "\xDE"}, // Ị capital i with dot below
    {0x00EC, "\xD7"}, // ì small i with grave
    {0x1EC9, "\xD8"}, // ỉ small i with hook above
    {0x0129, "\xDC"}, // ĩ small i with tilde
    {0x00ED, "\xDD"}, // í small i with acute
    {0x1ECB, "\xDE"}, // ị small i with dot below
    {0x00D2, "\xDF"}, // Ò capital o with grave
    {0x1ECE, "\xE1"}, // Ỏ capital o with hook above
    {0x00D5, "\xE2"}, // Õ capital o with tilde
    {0x00D3, "\xE3"}, // Ó capital o with acute
    {0x1ECC, "\xE4"}, // Ọ capital o with dot below
    {0x00F2, "\xDF"}, // ò small o with grave
    {0x1ECF, "\xE1"}, // ỏ small o with hook above
    {0x00F5, "\xE2"}, // õ small o with tilde
    {0x00F3, "\xE3"}, // ó small o with acute
    {0x1ECD, "\xE4"}, // ọ small o with dot below
    {0x00D4, "\xAB"}, // Ô capital o with circumflex
    {0x1ED2, "\xE5"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\xE6"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\xE7"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\xE8"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\xE9"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\xAB"}, // ô small o with circumflex
    {0x1ED3, "\xE5"}, // ồ small o with circumflex and grave
    {0x1ED5, "\xE6"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\xE7"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\xE8"}, // ố small o with circumflex and acute
    {0x1ED9, "\xE9"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xAC"}, // Ơ capital o with horn
    {0x1EDC, "\xEA"}, // Ờ capital o with horn and grave
    {0x1EDE, "\xEB"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xEC"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\xED"}, // Ớ capital o with horn and acute
    {0x1EE2, "\xEE"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xAC"}, // ơ small o with horn
    {0x1EDD, "\xEA"}, // ờ small o with horn and grave
    {0x1EDF, "\xEB"}, // ở small o with horn and hook above
    {0x1EE1, "\xEC"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xED"}, // ớ small o with horn and acute
    {0x1EE3, "\xEE"}, // ợ small o with horn and dot below
    {0x00D9, "\xEF"}, // Ù capital u with grave
    {0x1EE6, "\xF1"}, // Ủ capital u with hook above
    {0x0168, "\xF2"}, // Ũ capital u with tilde
    {0x00DA, "\xF3"}, // Ú capital u with acute
    {0x1EE4, "\xF4"}, // Ụ capital u with dot below
    {0x00F9, "\xEF"}, // ù small u with grave
    {0x1EE7, "\xF1"}, // ủ small u with hook above
    {0x0169, "\xF2"}, // ũ small u with tilde
    {0x00FA, "\xF3"}, // ú small u with acute
    {0x1EE5, "\xF4"}, // ụ small u with dot below
    {0x01AF, "\xAD"}, // Ư capital u with horn
    {0x1EEA, "\xF5"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xF6"}, // Ử capital u with horn and hook above
    {0x1EEE, "\xF7"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xF8"}, // Ứ capital u with horn and acute
    {0x1EF0, "\xF9"}, // Ự capital u with horn and dot below
    {0x01B0, "\xAD"}, // ư small u with horn
    {0x1EEB, "\xF5"}, // ừ small u with horn and grave
    {0x1EED, "\xF6"}, // ử small u with horn and hook above
    {0x1EEF, "\xF7"}, // ữ small u with horn and tilde
    {0x1EE9, "\xF8"}, // ứ small u with horn and acute
    {0x1EF1, "\xF9"}, // ự small u with horn and dot below
    {0x1EF2, "\xFA"}, // Ỳ capital y with grave
    {0x1EF6, "\xFB"}, // Ỷ capital y with hook above
    {0x1EF8, "\xFC"}, // Ỹ capital y with tilde
    {0x00DD, "\xFD"}, // Ý capital y with acute
    {0x1EF4, "\xFE"}, // Ỵ capital y with dot below
    {0x1EF3, "\xFA"}, // ỳ small y with grave
    {0x1EF7, "\xFB"}, // ỷ small y with hook above
    {0x1EF9, "\xFC"}, // ỹ small y with tilde
    {0x00FD, "\xFD"}, // ý small y with acute
    {0x1EF5, "\xFE"}, // ỵ small y with dot below
    {0x0110, "\xAE"}, // Đ capital d with stroke
    {0x0111, "\xAE"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kVni[] = {
    {0x00C0, "\x41\xD8"}, // À capital a with grave
    {0x1EA2, "\x41\xDB"}, // Ả capital a with hook above
    {0x00C3, "\x41\xD5"}, // Ã capital a with tilde
    {0x00C1, "\x41\xD9"}, // Á capital a with acute
    {0x1EA0, "\x41\xCF"}, // Ạ capital a with dot below
    {0x00E0, "\x61\xF8"}, // à small a with grave
    {0x1EA3, "\x61\xFB"}, // ả small a with hook above
    {0x00E3, "\x61\xF5"}, // ã small a with tilde
    {0x00E1, "\x61\xF9"}, // á small a with acute
    {0x1EA1, "\x61\xEF"}, // ạ small a with dot below
    {0x0102, "\x41\xCA"}, // Ă capital a with breve
    {0x1EB0, "\x41\xC8"}, // Ằ capital a with breve and grave
    {0x1EB2, "\x41\xDA"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\x41\xDC"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\x41\xC9"}, // Ắ capital a with breve and acute
    {0x1EB6, "\x41\xCB"}, // Ặ capital a with breve and dot below
    {0x0103, "\x61\xEA"}, // ă small a with breve
    {0x1EB1, "\x61\xE8"}, // ằ small a with breve and grave
    {0x1EB3, "\x61\xFA"}, // ẳ small a with breve and hook above
    {0x1EB5, "\x61\xFC"}, // ẵ small a with breve and tilde
    {0x1EAF, "\x61\xE9"}, // ắ small a with breve and acute
    {0x1EB7, "\x61\xEB"}, // ặ small a with breve and dot below
    {0x00C2, "\x41\xC2"}, // Â capital a with circumflex
    {0x1EA6, "\x41\xC0"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\x41\xC5"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\x41\xC3"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\x41\xC1"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\x41\xC4"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\x61\xE2"}, // â small a with circumflex
    {0x1EA7, "\x61\xE0"}, // ầ small a with circumflex and grave
    {0x1EA9, "\x61\xE5"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\x61\xE3"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\x61\xE1"}, // ấ small a with circumflex and acute
    {0x1EAD, "\x61\xE4"}, // ậ small a with circumflex and dot below
    {0x00C8, "\x45\xD8"}, // È capital e with grave
    {0x1EBA, "\x45\xDB"}, // Ẻ capital e with hook above
    {0x1EBC, "\x45\xD5"}, // Ẽ capital e with tilde
    {0x00C9, "\x45\xD9"}, // É capital e with acute
    {0x1EB8, "\x45\xCF"}, // Ẹ capital e with dot below
    {0x00E8, "\x65\xF8"}, // è small e with grave
    {0x1EBB, "\x65\xFB"}, // ẻ small e with hook above
    {0x1EBD, "\x65\xF5"}, // ẽ small e with tilde
    {0x00E9, "\x65\xF9"}, // é small e with acute
    {0x1EB9, "\x65\xEF"}, // ẹ small e with dot below
    {0x00CA, "\x45\xC2"}, // Ê capital e with circumflex
    {0x1EC0, "\x45\xC0"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\x45\xC5"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\x45\xC3"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\x45\xC1"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\x45\xC4"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\x65\xE2"}, // ê small e with circumflex
    {0x1EC1, "\x65\xE0"}, // ề small e with circumflex and grave
    {0x1EC3, "\x65\xE5"}, // ể small e with circumflex and hook above
    {0x1EC5, "\x65\xE3"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\x65\xE1"}, // ế small e with circumflex and acute
    {0x1EC7, "\x65\xE4"}, // ệ small e with circumflex and dot below
    {0x00CC, "\xCC"}, // Ì capital i with grave
    {0x1EC8, "\xC6"}, // Ỉ capital i with hook above
    {0x0128, "\xD3"}, // Ĩ capital i with tilde
    {0x00CD, "\xCD"}, // Í capital i with acute
    {0x1ECA, "\xD2"}, // Ị capital i with dot below
    {0x00EC, "\xEC"}, // ì small i with grave
    {0x1EC9, "\xE6"}, // ỉ small i with hook above
    {0x0129, "\xF3"}, // ĩ small i with tilde
    {0x00ED, "\xED"}, // í small i with acute
    {0x1ECB, "\xF2"}, // ị small i with dot below
    {0x00D2, "\x4F\xD8"}, // Ò capital o with grave
    {0x1ECE, "\x4F\xDB"}, // Ỏ capital o with hook above
    {0x00D5, "\x4F\xD5"}, // Õ capital o with tilde
    {0x00D3, "\x4F\xD9"}, // Ó capital o with acute
    {0x1ECC, "\x4F\xCF"}, // Ọ capital o with dot below
    {0x00F2, "\x6F\xF8"}, // ò small o with grave
    {0x1ECF, "\x6F\xFB"}, // ỏ small o with hook above
    {0x00F5, "\x6F\xF5"}, // õ small o with tilde
    {0x00F3, "\x6F\xF9"}, // ó small o with acute
    {0x1ECD, "\x6F\xEF"}, // ọ small o with dot below
    {0x00D4, "\x4F\xC2"}, // Ô capital o with circumflex
    {0x1ED2, "\x4F\xC0"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\x4F\xC5"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\x4F\xC3"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\x4F\xC1"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\x4F\xC4"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\x6F\xE2"}, // ô small o with circumflex
    {0x1ED3, "\x6F\xE0"}, // ồ small o with circumflex and grave
    {0x1ED5, "\x6F\xE5"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\x6F\xE3"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\x6F\xE1"}, // ố small o with circumflex and acute
    {0x1ED9, "\x6F\xE4"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xD4"}, // Ơ capital o with horn
    {0x1EDC, "\xD4\xD8"}, // Ờ capital o with horn and grave
    {0x1EDE, "\xD4\xDB"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xD4\xD5"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\xD4\xD9"}, // Ớ capital o with horn and acute
    {0x1EE2, "\xD4\xCF"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xF4"}, // ơ small o with horn
    {0x1EDD, "\xF4\xF8"}, // ờ small o with horn and grave
    {0x1EDF, "\xF4\xFB"}, // ở small o with horn and hook above
    {0x1EE1, "\xF4\xF5"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xF4\xF9"}, // ớ small o with horn and acute
    {0x1EE3, "\xF4\xEF"}, // ợ small o with horn and dot below
    {0x00D9, "\x55\xD8"}, // Ù capital u with grave
    {0x1EE6, "\x55\xDB"}, // Ủ capital u with hook above
    {0x0168, "\x55\xD5"}, // Ũ capital u with tilde
    {0x00DA, "\x55\xD9"}, // Ú capital u with acute
    {0x1EE4, "\x55\xCF"}, // Ụ capital u with dot below
    {0x00F9, "\x75\xF8"}, // ù small u with grave
    {0x1EE7, "\x75\xFB"}, // ủ small u with hook above
    {0x0169, "\x75\xF5"}, // ũ small u with tilde
    {0x00FA, "\x75\xF9"}, // ú small u with acute
    {0x1EE5, "\x75\xEF"}, // ụ small u with dot below
    {0x01AF, "\xD6"}, // Ư capital u with horn
    {0x1EEA, "\xD6\xD8"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xD6\xDB"}, // Ử capital u with horn and hook above
    {0x1EEE, "\xD6\xD5"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xD6\xD9"}, // Ứ capital u with horn and acute
    {0x1EF0, "\xD6\xCF"}, // Ự capital u with horn and dot below
    {0x01B0, "\xF6"}, // ư small u with horn
    {0x1EEB, "\xF6\xF8"}, // ừ small u with horn and grave
    {0x1EED, "\xF6\xFB"}, // ử small u with horn and hook above
    {0x1EEF, "\xF6\xF5"}, // ữ small u with horn and tilde
    {0x1EE9, "\xF6\xF9"}, // ứ small u with horn and acute
    {0x1EF1, "\xF6\xEF"}, // ự small u with horn and dot below
    {0x1EF2, "\x59\xD8"}, // Ỳ capital y with grave
    {0x1EF6, "\x59\xDB"}, // Ỷ capital y with hook above
    {0x1EF8, "\x59\xD5"}, // Ỹ capital y with tilde
    {0x00DD, "\x59\xD9"}, // Ý capital y with acute
    {0x1EF4, "\xCE"}, // Ỵ capital y with dot below
    {0x1EF3, "\x79\xF8"}, // ỳ small y with grave
    {0x1EF7, "\x79\xFB"}, // ỷ small y with hook above
    {0x1EF9, "\x79\xF5"}, // ỹ small y with tilde
    {0x00FD, "\x79\xF9"}, // ý small y with acute
    {0x1EF5, "\xEE"}, // ỵ small y with dot below
    {0x0110, "\xD1"}, // Đ capital d with stroke
    {0x0111, "\xF1"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kVniShort[] = {
    {0x00C0, "\xD8"}, // À capital a with grave
    {0x1EA2, "\xDB"}, // Ả capital a with hook above
    {0x00C3, "\xD5"}, // Ã capital a with tilde
    {0x00C1, "\xD9"}, // Á capital a with acute
    {0x1EA0, "\xCF"}, // Ạ capital a with dot below
    {0x00E0, "\xF8"}, // à small a with grave
    {0x1EA3, "\xFB"}, // ả small a with hook above
    {0x00E3, "\xF5"}, // ã small a with tilde
    {0x00E1, "\xF9"}, // á small a with acute
    {0x1EA1, "\xEF"}, // ạ small a with dot below
    {0x0102, "\xCA"}, // Ă capital a with breve
    {0x1EB0, "\xC8"}, // Ằ capital a with breve and grave
    {0x1EB2, "\xDA"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\xDC"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\xC9"}, // Ắ capital a with breve and acute
    {0x1EB6, "\xCB"}, // Ặ capital a with breve and dot below
    {0x0103, "\xEA"}, // ă small a with breve
    {0x1EB1, "\xE8"}, // ằ small a with breve and grave
    {0x1EB3, "\xFA"}, // ẳ small a with breve and hook above
    {0x1EB5, "\xFC"}, // ẵ small a with breve and tilde
    {0x1EAF, "\xE9"}, // ắ small a with breve and acute
    {0x1EB7, "\xEB"}, // ặ small a with breve and dot below
    {0x00C2, "\xC2"}, // Â capital a with circumflex
    {0x1EA6, "\xC0"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\xC5"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\xC3"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\xC1"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\xC4"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\xE2"}, // â small a with circumflex
    {0x1EA7, "\xE0"}, // ầ small a with circumflex and grave
    {0x1EA9, "\xE5"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\xE3"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\xE1"}, // ấ small a with circumflex and acute
    {0x1EAD, "\xE4"}, // ậ small a with circumflex and dot below
    {0x00C8, "\xD8"}, // È capital e with grave
    {0x1EBA, "\xDB"}, // Ẻ capital e with hook above
    {0x1EBC, "\xD5"}, // Ẽ capital e with tilde
    {0x00C9, "\xD9"}, // É capital e with acute
    {0x1EB8, "\xCF"}, // Ẹ capital e with dot below
    {0x00E8, "\xF8"}, // è small e with grave
    {0x1EBB, "\xFB"}, // ẻ small e with hook above
    {0x1EBD, "\xF5"}, // ẽ small e with tilde
    {0x00E9, "\xF9"}, // é small e with acute
    {0x1EB9, "\xEF"}, // ẹ small e with dot below
    {0x00CA, "\xC2"}, // Ê capital e with circumflex
    {0x1EC0, "\xC0"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\xC5"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\xC3"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\xC1"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\xC4"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\xE2"}, // ê small e with circumflex
    {0x1EC1, "\xE0"}, // ề small e with circumflex and grave
    {0x1EC3, "\xE5"}, // ể small e with circumflex and hook above
    {0x1EC5, "\xE3"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\xE1"}, // ế small e with circumflex and acute
    {0x1EC7, "\xE4"}, // ệ small e with circumflex and dot below
    {0x00CC, "\xCC"}, // Ì capital i with grave
    {0x1EC8, "\xC6"}, // Ỉ capital i with hook above
    {0x0128, "\xD3"}, // Ĩ capital i with tilde
    {0x00CD, "\xCD"}, // Í capital i with acute
    {0x1ECA, "\xD2"}, // Ị capital i with dot below
    {0x00EC, "\xEC"}, // ì small i with grave
    {0x1EC9, "\xE6"}, // ỉ small i with hook above
    {0x0129, "\xF3"}, // ĩ small i with tilde
    {0x00ED, "\xED"}, // í small i with acute
    {0x1ECB, "\xF2"}, // ị small i with dot below
    {0x00D2, "\xD8"}, // Ò capital o with grave
    {0x1ECE, "\xDB"}, // Ỏ capital o with hook above
    {0x00D5, "\xD5"}, // Õ capital o with tilde
    {0x00D3, "\xD9"}, // Ó capital o with acute
    {0x1ECC, "\xCF"}, // Ọ capital o with dot below
    {0x00F2, "\xF8"}, // ò small o with grave
    {0x1ECF, "\xFB"}, // ỏ small o with hook above
    {0x00F5, "\xF5"}, // õ small o with tilde
    {0x00F3, "\xF9"}, // ó small o with acute
    {0x1ECD, "\xEF"}, // ọ small o with dot below
    {0x00D4, "\xC2"}, // Ô capital o with circumflex
    {0x1ED2, "\xC0"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\xC5"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\xC3"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\xC1"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\xC4"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\xE2"}, // ô small o with circumflex
    {0x1ED3, "\xE0"}, // ồ small o with circumflex and grave
    {0x1ED5, "\xE5"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\xE3"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\xE1"}, // ố small o with circumflex and acute
    {0x1ED9, "\xE4"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xD4"}, // Ơ capital o with horn
    {0x1EDC, "\xD8"}, // Ờ capital o with horn and grave
    {0x1EDE, "\xDB"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xD5"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\xD9"}, // Ớ capital o with horn and acute
    {0x1EE2, "\xCF"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xF4"}, // ơ small o with horn
    {0x1EDD, "\xF8"}, // ờ small o with horn and grave
    {0x1EDF, "\xFB"}, // ở small o with horn and hook above
    {0x1EE1, "\xF5"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xF9"}, // ớ small o with horn and acute
    {0x1EE3, "\xEF"}, // ợ small o with horn and dot below
    {0x00D9, "\xD8"}, // Ù capital u with grave
    {0x1EE6, "\xDB"}, // Ủ capital u with hook above
    {0x0168, "\xD5"}, // Ũ capital u with tilde
    {0x00DA, "\xD9"}, // Ú capital u with acute
    {0x1EE4, "\xCF"}, // Ụ capital u with dot below
    {0x00F9, "\xF8"}, // ù small u with grave
    {0x1EE7, "\xFB"}, // ủ small u with hook above
    {0x0169, "\xF5"}, // ũ small u with tilde
    {0x00FA, "\xF9"}, // ú small u with acute
    {0x1EE5, "\xEF"}, // ụ small u with dot below
    {0x01AF, "\xD6"}, // Ư capital u with horn
    {0x1EEA, "\xD8"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xDB"}, // Ử capital u with horn and hook above
    {0x1EEE, "\xD5"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xD9"}, // Ứ capital u with horn and acute
    {0x1EF0, "\xCF"}, // Ự capital u with horn and dot below
    {0x01B0, "\xF6"}, // ư small u with horn
    {0x1EEB, "\xF8"}, // ừ small u with horn and grave
    {0x1EED, "\xFB"}, // ử small u with horn and hook above
    {0x1EEF, "\xF5"}, // ữ small u with horn and tilde
    {0x1EE9, "\xF9"}, // ứ small u with horn and acute
    {0x1EF1, "\xEF"}, // ự small u with horn and dot below
    {0x1EF2, "\xD8"}, // Ỳ capital y with grave
    {0x1EF6, "\xDB"}, // Ỷ capital y with hook above
    {0x1EF8, "\xD5"}, // Ỹ capital y with tilde
    {0x00DD, "\xD9"}, // Ý capital y with acute
    {0x1EF4, "\xCE"}, // Ỵ capital y with dot below
    {0x1EF3, "\xF8"}, // ỳ small y with grave
    {0x1EF7, "\xFB"}, // ỷ small y with hook above
    {0x1EF9, "\xF5"}, // ỹ small y with tilde
    {0x00FD, "\xF9"}, // ý small y with acute
    {0x1EF5, "\xEE"}, // ỵ small y with dot below
    {0x0110, "\xD1"}, // Đ capital d with stroke
    {0x0111, "\xF1"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kVps[] = {
    {0x00C0, "\x80"}, // À capital a with grave
    {0x1EA2, "\x81"}, // Ả capital a with hook above
    {0x00C3, "\x82"}, // Ã capital a with tilde
    {0x00C1, "\xC1"}, // Á capital a with acute
    {0x1EA0, "\x02"}, // Ạ capital a with dot below
    {0x00E0, "\xE0"}, // à small a with grave
    {0x1EA3, "\xE4"}, // ả small a with hook above
    {0x00E3, "\xE3"}, // ã small a with tilde
    {0x00E1, "\xE1"}, // á small a with acute
    {0x1EA1, "\xE5"}, // ạ small a with dot below
    {0x0102, "\x88"}, // Ă capital a with breve
    {0x1EB0, "\x8E"}, // Ằ capital a with breve and grave
    {0x1EB2, "\x8F"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\xF0"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\x8D"}, // Ắ capital a with breve and acute
    {0x1EB6, "\x04"}, // Ặ capital a with breve and dot below
    {0x0103, "\xE6"}, // ă small a with breve
    {0x1EB1, "\xA2"}, // ằ small a with breve and grave
    {0x1EB3, "\xA3"}, // ẳ small a with breve and hook above
    {0x1EB5, "\xA4"}, // ẵ small a with breve and tilde
    {0x1EAF, "\xA1"}, // ắ small a with breve and acute
    {0x1EB7, "\xA5"}, // ặ small a with breve and dot below
    {0x00C2, "\xC2"}, // Â capital a with circumflex
    {0x1EA6, "\x84"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\x85"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\x1C"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\x83"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\x03"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\xE2"}, // â small a with circumflex
    {0x1EA7, "\xC0"}, // ầ small a with circumflex and grave
    {0x1EA9, "\xC4"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\xC5"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\xC3"}, // ấ small a with circumflex and acute
    {0x1EAD, "\xC6"}, // ậ small a with circumflex and dot below
    {0x00C8, "\xD7"}, // È capital e with grave
    {0x1EBA, "\xDE"}, // Ẻ capital e with hook above
    {0x1EBC, "\xFE"}, // Ẽ capital e with tilde
    {0x00C9, "\xC9"}, // É capital e with acute
    {0x1EB8, "\x05"}, // Ẹ capital e with dot below
    {0x00E8, "\xE8"}, // è small e with grave
    {0x1EBB, "\xC8"}, // ẻ small e with hook above
    {0x1EBD, "\xEB"}, // ẽ small e with tilde
    {0x00E9, "\xE9"}, // é small e with acute
    {0x1EB9, "\xCB"}, // ẹ small e with dot below
    {0x00CA, "\xCA"}, // Ê capital e with circumflex
    {0x1EC0, "\x93"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\x94"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\x95"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\x90"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\x06"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\xEA"}, // ê small e with circumflex
    {0x1EC1, "\x8A"}, // ề small e with circumflex and grave
    {0x1EC3, "\x8B"}, // ể small e with circumflex and hook above
    {0x1EC5, "\xCD"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\x89"}, // ế small e with circumflex and acute
    {0x1EC7, "\x8C"}, // ệ small e with circumflex and dot below
    {0x00CC, "\xB5"}, // Ì capital i with grave
    {0x1EC8, "\xB7"}, // Ỉ capital i with hook above
    {0x0128, "\xB8"}, // Ĩ capital i with tilde
    {0x00CD, "\xB4"}, // Í capital i with acute
    {0x1ECA, "\x10"}, // Ị capital i with dot below
    {0x00EC, "\xEC"}, // ì small i with grave
    {0x1EC9, "\xCC"}, // ỉ small i with hook above
    {0x0129, "\xEF"}, // ĩ small i with tilde
    {0x00ED, "\xED"}, // í small i with acute
    {0x1ECB, "\xCE"}, // ị small i with dot below
    {0x00D2, "\xBC"}, // Ò capital o with grave
    {0x1ECE, "\xBD"}, // Ỏ capital o with hook above
    {0x00D5, "\xBE"}, // Õ capital o with tilde
    {0x00D3, "\xB9"}, // Ó capital o with acute
    {0x1ECC, "\x11"}, // Ọ capital o with dot below
    {0x00F2, "\xF2"}, // ò small o with grave
    {0x1ECF, "\xD5"}, // ỏ small o with hook above
    {0x00F5, "\xF5"}, // õ small o with tilde
    {0x00F3, "\xF3"}, // ó small o with acute
    {0x1ECD, "\x86"}, // ọ small o with dot below
    {0x00D4, "\xD4"}, // Ô capital o with circumflex
    {0x1ED2, "\x97"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\x98"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\x99"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\x96"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\x12"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\xF4"}, // ô small o with circumflex
    {0x1ED3, "\xD2"}, // ồ small o with circumflex and grave
    {0x1ED5, "\xB0"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\x87"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\xD3"}, // ố small o with circumflex and acute
    {0x1ED9, "\xB6"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xF7"}, // Ơ capital o with horn
    {0x1EDC, "\x9E"}, // Ờ capital o with horn and grave
    {0x1EDE, "\x9F"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xA6"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\x9D"}, // Ớ capital o with horn and acute
    {0x1EE2, "\x13"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xD6"}, // ơ small o with horn
    {0x1EDD, "\xA9"}, // ờ small o with horn and grave
    {0x1EDF, "\xAA"}, // ở small o with horn and hook above
    {0x1EE1, "\xAB"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xA7"}, // ớ small o with horn and acute
    {0x1EE3, "\xAE"}, // ợ small o with horn and dot below
    {0x00D9, "\xA8"}, // Ù capital u with grave
    {0x1EE6, "\xD1"}, // Ủ capital u with hook above
    {0x0168, "\xAC"}, // Ũ capital u with tilde
    {0x00DA, "\xDA"}, // Ú capital u with acute
    {0x1EE4, "\x14"}, // Ụ capital u with dot below
    {0x00F9, "\xF9"}, // ù small u with grave
    {0x1EE7, "\xFB"}, // ủ small u with hook above
    {0x0169, "\xDB"}, // ũ small u with tilde
    {0x00FA, "\xFA"}, // ú small u with acute
    {0x1EE5, "\xF8"}, // ụ small u with dot below
    {0x01AF, "\xD0"}, // Ư capital u with horn
    {0x1EEA, "\xAF"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xB1"}, // Ử capital u with horn and hook above
    {0x1EEE, "\x1D"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xAD"}, // Ứ capital u with horn and acute
    {0x1EF0, "\x15"}, // Ự capital u with horn and dot below
    {0x01B0, "\xDC"}, // ư small u with horn
    {0x1EEB, "\xD8"}, // ừ small u with horn and grave
    {0x1EED, "\xBA"}, // ử small u with horn and hook above
    {0x1EEF, "\xBB"}, // ữ small u with horn and tilde
    {0x1EE9, "\xD9"}, // ứ small u with horn and acute
    {0x1EF1, "\xBF"}, // ự small u with horn and dot below
    {0x1EF2, "\xB2"}, // Ỳ capital y with grave
    {0x1EF6, "\xFD"}, // Ỷ capital y with hook above
    {0x1EF8, "\xB3"}, // Ỹ capital y with tilde
    {0x00DD, "\xDD"}, // Ý capital y with acute
    {0x1EF4, "\x19"}, // Ỵ capital y with dot below
    {0x1EF3, "\xFF"}, // ỳ small y with grave
    {0x1EF7, "\x9B"}, // ỷ small y with hook above
    {0x1EF9, "\xCF"}, // ỹ small y with tilde
    {0x00FD, "\x9A"}, // ý small y with acute
    {0x1EF5, "\x9C"}, // ỵ small y with dot below
    {0x0110, "\xF1"}, // Đ capital d with stroke
    {0x0111, "\xC7"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kViscii[] = {
    {0x00C0, "\xC0"}, // À capital a with grave
    {0x1EA2, "\xC4"}, // Ả capital a with hook above
    {0x00C3, "\xC3"}, // Ã capital a with tilde
    {0x00C1, "\xC1"}, // Á capital a with acute
    {0x1EA0, "\x80"}, // Ạ capital a with dot below
    {0x00E0, "\xE0"}, // à small a with grave
    {0x1EA3, "\xE4"}, // ả small a with hook above
    {0x00E3, "\xE3"}, // ã small a with tilde
    {0x00E1, "\xE1"}, // á small a with acute
    {0x1EA1, "\xD5"}, // ạ small a with dot below
    {0x0102, "\xC5"}, // Ă capital a with breve
    {0x1EB0, "\x82"}, // Ằ capital a with breve and grave
    {0x1EB2, "\x02"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\x05"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\x81"}, // Ắ capital a with breve and acute
    {0x1EB6, "\x83"}, // Ặ capital a with breve and dot below
    {0x0103, "\xE5"}, // ă small a with breve
    {0x1EB1, "\xA2"}, // ằ small a with breve and grave
    {0x1EB3, "\xC6"}, // ẳ small a with breve and hook above
    {0x1EB5, "\xC7"}, // ẵ small a with breve and tilde
    {0x1EAF, "\xA1"}, // ắ small a with breve and acute
    {0x1EB7, "\xA3"}, // ặ small a with breve and dot below
    {0x00C2, "\xC2"}, // Â capital a with circumflex
    {0x1EA6, "\x85"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\x86"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\x06"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\x84"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\x87"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\xE2"}, // â small a with circumflex
    {0x1EA7, "\xA5"}, // ầ small a with circumflex and grave
    {0x1EA9, "\xA6"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\xE7"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\xA4"}, // ấ small a with circumflex and acute
    {0x1EAD, "\xA7"}, // ậ small a with circumflex and dot below
    {0x00C8, "\xC8"}, // È capital e with grave
    {0x1EBA, "\xCB"}, // Ẻ capital e with hook above
    {0x1EBC, "\x88"}, // Ẽ capital e with tilde
    {0x00C9, "\xC9"}, // É capital e with acute
    {0x1EB8, "\x89"}, // Ẹ capital e with dot below
    {0x00E8, "\xE8"}, // è small e with grave
    {0x1EBB, "\xEB"}, // ẻ small e with hook above
    {0x1EBD, "\xA8"}, // ẽ small e with tilde
    {0x00E9, "\xE9"}, // é small e with acute
    {0x1EB9, "\xA9"}, // ẹ small e with dot below
    {0x00CA, "\xCA"}, // Ê capital e with circumflex
    {0x1EC0, "\x8B"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\x8C"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\x8D"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\x8A"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\x8E"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\xEA"}, // ê small e with circumflex
    {0x1EC1, "\xAB"}, // ề small e with circumflex and grave
    {0x1EC3, "\xAC"}, // ể small e with circumflex and hook above
    {0x1EC5, "\xAD"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\xAA"}, // ế small e with circumflex and acute
    {0x1EC7, "\xAE"}, // ệ small e with circumflex and dot below
    {0x00CC, "\xCC"}, // Ì capital i with grave
    {0x1EC8, "\x9B"}, // Ỉ capital i with hook above
    {0x0128, "\xCE"}, // Ĩ capital i with tilde
    {0x00CD, "\xCD"}, // Í capital i with acute
    {0x1ECA, "\x98"}, // Ị capital i with dot below
    {0x00EC, "\xEC"}, // ì small i with grave
    {0x1EC9, "\xEF"}, // ỉ small i with hook above
    {0x0129, "\xEE"}, // ĩ small i with tilde
    {0x00ED, "\xED"}, // í small i with acute
    {0x1ECB, "\xB8"}, // ị small i with dot below
    {0x00D2, "\xD2"}, // Ò capital o with grave
    {0x1ECE, "\x99"}, // Ỏ capital o with hook above
    {0x00D5, "\xA0"}, // Õ capital o with tilde
    {0x00D3, "\xD3"}, // Ó capital o with acute
    {0x1ECC, "\x9A"}, // Ọ capital o with dot below
    {0x00F2, "\xF2"}, // ò small o with grave
    {0x1ECF, "\xF6"}, // ỏ small o with hook above
    {0x00F5, "\xF5"}, // õ small o with tilde
    {0x00F3, "\xF3"}, // ó small o with acute
    {0x1ECD, "\xF7"}, // ọ small o with dot below
    {0x00D4, "\xD4"}, // Ô capital o with circumflex
    {0x1ED2, "\x90"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\x91"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\x92"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\x8F"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\x93"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\xF4"}, // ô small o with circumflex
    {0x1ED3, "\xB0"}, // ồ small o with circumflex and grave
    {0x1ED5, "\xB1"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\xB2"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\xAF"}, // ố small o with circumflex and acute
    {0x1ED9, "\xB5"}, // ộ small o with circumflex and dot below
    {0x01A0, "\xB4"}, // Ơ capital o with horn
    {0x1EDC, "\x96"}, // Ờ capital o with horn and grave
    {0x1EDE, "\x97"}, // Ở capital o with horn and hook above
    {0x1EE0, "\xB3"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\x95"}, // Ớ capital o with horn and acute
    {0x1EE2, "\x94"}, // Ợ capital o with horn and dot below
    {0x01A1, "\xBD"}, // ơ small o with horn
    {0x1EDD, "\xB6"}, // ờ small o with horn and grave
    {0x1EDF, "\xB7"}, // ở small o with horn and hook above
    {0x1EE1, "\xDE"}, // ỡ small o with horn and tilde
    {0x1EDB, "\xBE"}, // ớ small o with horn and acute
    {0x1EE3, "\xFE"}, // ợ small o with horn and dot below
    {0x00D9, "\xD9"}, // Ù capital u with grave
    {0x1EE6, "\x9C"}, // Ủ capital u with hook above
    {0x0168, "\x9D"}, // Ũ capital u with tilde
    {0x00DA, "\xDA"}, // Ú capital u with acute
    {0x1EE4, "\x9E"}, // Ụ capital u with dot below
    {0x00F9, "\xF9"}, // ù small u with grave
    {0x1EE7, "\xFC"}, // ủ small u with hook above
    {0x0169, "\xFB"}, // ũ small u with tilde
    {0x00FA, "\xFA"}, // ú small u with acute
    {0x1EE5, "\xF8"}, // ụ small u with dot below
    {0x01AF, "\xBF"}, // Ư capital u with horn
    {0x1EEA, "\xBB"}, // Ừ capital u with horn and grave
    {0x1EEC, "\xBC"}, // Ử capital u with horn and hook above
    {0x1EEE, "\xFF"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\xBA"}, // Ứ capital u with horn and acute
    {0x1EF0, "\xB9"}, // Ự capital u with horn and dot below
    {0x01B0, "\xDF"}, // ư small u with horn
    {0x1EEB, "\xD7"}, // ừ small u with horn and grave
    {0x1EED, "\xD8"}, // ử small u with horn and hook above
    {0x1EEF, "\xE6"}, // ữ small u with horn and tilde
    {0x1EE9, "\xD1"}, // ứ small u with horn and acute
    {0x1EF1, "\xF1"}, // ự small u with horn and dot below
    {0x1EF2, "\x9F"}, // Ỳ capital y with grave
    {0x1EF6, "\x14"}, // Ỷ capital y with hook above
    {0x1EF8, "\x19"}, // Ỹ capital y with tilde
    {0x00DD, "\xDD"}, // Ý capital y with acute
    {0x1EF4, "\x1E"}, // Ỵ capital y with dot below
    {0x1EF3, "\xCF"}, // ỳ small y with grave
    {0x1EF7, "\xD6"}, // ỷ small y with hook above
    {0x1EF9, "\xDB"}, // ỹ small y with tilde
    {0x00FD, "\xFD"}, // ý small y with acute
    {0x1EF5, "\xDC"}, // ỵ small y with dot below
    {0x0110, "\xD0"}, // Đ capital d with stroke
    {0x0111, "\xF0"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

const CodeEntry kVilat[] = {
    {0x00C0, "\x41"}, // À capital a with grave
    {0x1EA2, "\x41"}, // Ả capital a with hook above
    {0x00C3, "\x41"}, // Ã capital a with tilde
    {0x00C1, "\x41"}, // Á capital a with acute
    {0x1EA0, "\x41"}, // Ạ capital a with dot below
    {0x00E0, "\x61"}, // à small a with grave
    {0x1EA3, "\x61"}, // ả small a with hook above
    {0x00E3, "\x61"}, // ã small a with tilde
    {0x00E1, "\x61"}, // á small a with acute
    {0x1EA1, "\x61"}, // ạ small a with dot below
    {0x0102, "\x41"}, // Ă capital a with breve
    {0x1EB0, "\x41"}, // Ằ capital a with breve and grave
    {0x1EB2, "\x41"}, // Ẳ capital a with breve and hook above
    {0x1EB4, "\x41"}, // Ẵ capital a with breve and tilde
    {0x1EAE, "\x41"}, // Ắ capital a with breve and acute
    {0x1EB6, "\x41"}, // Ặ capital a with breve and dot below
    {0x0103, "\x61"}, // ă small a with breve
    {0x1EB1, "\x61"}, // ằ small a with breve and grave
    {0x1EB3, "\x61"}, // ẳ small a with breve and hook above
    {0x1EB5, "\x61"}, // ẵ small a with breve and tilde
    {0x1EAF, "\x61"}, // ắ small a with breve and acute
    {0x1EB7, "\x61"}, // ặ small a with breve and dot below
    {0x00C2, "\x41"}, // Â capital a with circumflex
    {0x1EA6, "\x41"}, // Ầ capital a with circumflex and grave
    {0x1EA8, "\x41"}, // Ẩ capital a with circumflex and hook above
    {0x1EAA, "\x41"}, // Ẫ capital a with circumflex and tilde
    {0x1EA4, "\x41"}, // Ấ capital a with circumflex and acute
    {0x1EAC, "\x41"}, // Ậ capital a with circumflex and dot below
    {0x00E2, "\x61"}, // â small a with circumflex
    {0x1EA7, "\x61"}, // ầ small a with circumflex and grave
    {0x1EA9, "\x61"}, // ẩ small a with circumflex and hook above
    {0x1EAB, "\x61"}, // ẫ small a with circumflex and tilde
    {0x1EA5, "\x61"}, // ấ small a with circumflex and acute
    {0x1EAD, "\x61"}, // ậ small a with circumflex and dot below
    {0x00C8, "\x45"}, // È capital e with grave
    {0x1EBA, "\x45"}, // Ẻ capital e with hook above
    {0x1EBC, "\x45"}, // Ẽ capital e with tilde
    {0x00C9, "\x45"}, // É capital e with acute
    {0x1EB8, "\x45"}, // Ẹ capital e with dot below
    {0x00E8, "\x65"}, // è small e with grave
    {0x1EBB, "\x65"}, // ẻ small e with hook above
    {0x1EBD, "\x65"}, // ẽ small e with tilde
    {0x00E9, "\x65"}, // é small e with acute
    {0x1EB9, "\x65"}, // ẹ small e with dot below
    {0x00CA, "\x45"}, // Ê capital e with circumflex
    {0x1EC0, "\x45"}, // Ề capital e with circumflex and grave
    {0x1EC2, "\x45"}, // Ể capital e with circumflex and hook above
    {0x1EC4, "\x45"}, // Ễ capital e with circumflex and tilde
    {0x1EBE, "\x45"}, // Ế capital e with circumflex and acute
    {0x1EC6, "\x45"}, // Ệ capital e with circumflex and dot below
    {0x00EA, "\x65"}, // ê small e with circumflex
    {0x1EC1, "\x65"}, // ề small e with circumflex and grave
    {0x1EC3, "\x65"}, // ể small e with circumflex and hook above
    {0x1EC5, "\x65"}, // ễ small e with circumflex and tilde
    {0x1EBF, "\x65"}, // ế small e with circumflex and acute
    {0x1EC7, "\x65"}, // ệ small e with circumflex and dot below
    {0x00CC, "\x49"}, // Ì capital i with grave
    {0x1EC8, "\x49"}, // Ỉ capital i with hook above
    {0x0128, "\x49"}, // Ĩ capital i with tilde
    {0x00CD, "\x49"}, // Í capital i with acute
    {0x1ECA, "\x49"}, // Ị capital i with dot below
    {0x00EC, "\x69"}, // ì small i with grave
    {0x1EC9, "\x69"}, // ỉ small i with hook above
    {0x0129, "\x69"}, // ĩ small i with tilde
    {0x00ED, "\x69"}, // í small i with acute
    {0x1ECB, "\x69"}, // ị small i with dot below
    {0x00D2, "\x4F"}, // Ò capital o with grave
    {0x1ECE, "\x4F"}, // Ỏ capital o with hook above
    {0x00D5, "\x4F"}, // Õ capital o with tilde
    {0x00D3, "\x4F"}, // Ó capital o with acute
    {0x1ECC, "\x4F"}, // Ọ capital o with dot below
    {0x00F2, "\x6F"}, // ò small o with grave
    {0x1ECF, "\x6F"}, // ỏ small o with hook above
    {0x00F5, "\x6F"}, // õ small o with tilde
    {0x00F3, "\x6F"}, // ó small o with acute
    {0x1ECD, "\x6F"}, // ọ small o with dot below
    {0x00D4, "\x4F"}, // Ô capital o with circumflex
    {0x1ED2, "\x4F"}, // Ồ capital o with circumflex and grave
    {0x1ED4, "\x4F"}, // Ổ capital o with circumflex and hook above
    {0x1ED6, "\x4F"}, // Ỗ capital o with circumflex and tilde
    {0x1ED0, "\x4F"}, // Ố capital o with circumflex and acute
    {0x1ED8, "\x4F"}, // Ộ capital o with circumflex and dot below
    {0x00F4, "\x6F"}, // ô small o with circumflex
    {0x1ED3, "\x6F"}, // ồ small o with circumflex and grave
    {0x1ED5, "\x6F"}, // ổ small o with circumflex and hook above
    {0x1ED7, "\x6F"}, // ỗ small o with circumflex and tilde
    {0x1ED1, "\x6F"}, // ố small o with circumflex and acute
    {0x1ED9, "\x6F"}, // ộ small o with circumflex and dot below
    {0x01A0, "\x4F"}, // Ơ capital o with horn
    {0x1EDC, "\x4F"}, // Ờ capital o with horn and grave
    {0x1EDE, "\x4F"}, // Ở capital o with horn and hook above
    {0x1EE0, "\x4F"}, // Ỡ capital o with horn and tilde
    {0x1EDA, "\x4F"}, // Ớ capital o with horn and acute
    {0x1EE2, "\x4F"}, // Ợ capital o with horn and dot below
    {0x01A1, "\x6F"}, // ơ small o with horn
    {0x1EDD, "\x6F"}, // ờ small o with horn and grave
    {0x1EDF, "\x6F"}, // ở small o with horn and hook above
    {0x1EE1, "\x6F"}, // ỡ small o with horn and tilde
    {0x1EDB, "\x6F"}, // ớ small o with horn and acute
    {0x1EE3, "\x6F"}, // ợ small o with horn and dot below
    {0x00D9, "\x55"}, // Ù capital u with grave
    {0x1EE6, "\x55"}, // Ủ capital u with hook above
    {0x0168, "\x55"}, // Ũ capital u with tilde
    {0x00DA, "\x55"}, // Ú capital u with acute
    {0x1EE4, "\x55"}, // Ụ capital u with dot below
    {0x00F9, "\x75"}, // ù small u with grave
    {0x1EE7, "\x75"}, // ủ small u with hook above
    {0x0169, "\x75"}, // ũ small u with tilde
    {0x00FA, "\x75"}, // ú small u with acute
    {0x1EE5, "\x75"}, // ụ small u with dot below
    {0x01AF, "\x55"}, // Ư capital u with horn
    {0x1EEA, "\x55"}, // Ừ capital u with horn and grave
    {0x1EEC, "\x55"}, // Ử capital u with horn and hook above
    {0x1EEE, "\x55"}, // Ữ capital u with horn and tilde
    {0x1EE8, "\x55"}, // Ứ capital u with horn and acute
    {0x1EF0, "\x55"}, // Ự capital u with horn and dot below
    {0x01B0, "\x75"}, // ư small u with horn
    {0x1EEB, "\x75"}, // ừ small u with horn and grave
    {0x1EED, "\x75"}, // ử small u with horn and hook above
    {0x1EEF, "\x75"}, // ữ small u with horn and tilde
    {0x1EE9, "\x75"}, // ứ small u with horn and acute
    {0x1EF1, "\x75"}, // ự small u with horn and dot below
    {0x1EF2, "\x59"}, // Ỳ capital y with grave
    {0x1EF6, "\x59"}, // Ỷ capital y with hook above
    {0x1EF8, "\x59"}, // Ỹ capital y with tilde
    {0x00DD, "\x59"}, // Ý capital y with acute
    {0x1EF4, "\x59"}, // Ỵ capital y with dot below
    {0x1EF3, "\x79"}, // ỳ small y with grave
    {0x1EF7, "\x79"}, // ỷ small y with hook above
    {0x1EF9, "\x79"}, // ỹ small y with tilde
    {0x00FD, "\x79"}, // ý small y with acute
    {0x1EF5, "\x79"}, // ỵ small y with dot below
    {0x0110, "\x44"}, // Đ capital d with stroke
    {0x0111, "\x64"}, // đ small d with stroke
    {0x00A0, "\xA0"}, //   no-break space
};

template <std::size_t N>
PCodeTable buildTable(const CodeEntry (&entries)[N])
{
    PCodeTable table;
    for (const CodeEntry& e : entries)
        table.emplace(e.key, std::string(e.bytes));
    return table;
}

// Built while the library loads and read-only afterwards.
const PCodeTable gTcvn3 = buildTable(kTcvn3);
const PCodeTable gTcvn3Short = buildTable(kTcvn3Short);
const PCodeTable gTcvn3Low = buildTable(kTcvn3Low);
const PCodeTable gVni = buildTable(kVni);
const PCodeTable gVniShort = buildTable(kVniShort);
const PCodeTable gVps = buildTable(kVps);
const PCodeTable gViscii = buildTable(kViscii);
const PCodeTable gVilat = buildTable(kVilat);

} // namespace

const PCodeTable& tcvn3Table() { return gTcvn3; }
const PCodeTable& tcvn3ShortTable() { return gTcvn3Short; }
const PCodeTable& tcvn3LowTable() { return gTcvn3Low; }
const PCodeTable& vniTable() { return gVni; }
const PCodeTable& vniShortTable() { return gVniShort; }
const PCodeTable& vpsTable() { return gVps; }
const PCodeTable& visciiTable() { return gViscii; }
const PCodeTable& vilatTable() { return gVilat; }
