// UTF-8 names and the system's wide ones, paths of any length.
#pragma once

#include <string>

// The UTF-8 text as UTF-16.
std::wstring Widen(const char* utf8);
// The UTF-16 text as UTF-8.
std::string Narrow(const wchar_t* wide);
// A path for the wide file calls: as given while it is short; a long one
// made absolute and marked \\?\ so that no call cuts it at 260 characters.
std::wstring WidePath(const char* utf8);
