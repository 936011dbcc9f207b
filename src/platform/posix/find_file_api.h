// Off Windows: the directory search the kit stage is written against.
// Matches like the Windows search does for "*.ext" patterns, letter case
// ignored, and yields entries in one fixed order (names compared with
// letters folded), so the same entry comes first on every run.
#pragma once

constexpr int MAX_PATH = 260;

using HANDLE = void*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(-1);

struct WIN32_FIND_DATAA {
  char cFileName[MAX_PATH];
};

HANDLE FindFirstFileA(const char* pattern, WIN32_FIND_DATAA* found);
// The next entry of the search; 0 when there is none.
int FindNextFileA(HANDLE search, WIN32_FIND_DATAA* found);
int FindClose(HANDLE search);
