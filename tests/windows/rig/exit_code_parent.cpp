// A Windows parent for the tests: runs the rest of its command line as a
// child on the same console, waits for it and prints the child's exit code
// as a parent program sees it ("exit code 0x%08lX"). Ctrl+C on the console
// is the child's to take: this program only lets it pass.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

namespace {

BOOL WINAPI LetItPass(DWORD) { return TRUE; }

// The command line past this program's own name.
wchar_t* Rest(wchar_t* line) {
  if (*line == L'"') {
    for (++line; *line != 0 && *line != L'"'; ++line) {
    }
    if (*line == L'"') ++line;
  } else {
    while (*line != 0 && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

}  // namespace

int main() {
  SetConsoleCtrlHandler(LetItPass, TRUE);
  wchar_t* command = Rest(GetCommandLineW());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("cannot start the child: error %lu\n", GetLastError());
    return 2;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  std::printf("exit code 0x%08lX\n", code);
  std::fflush(stdout);
  return 0;
}
